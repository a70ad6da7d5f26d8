#pragma once
// Why a cancellable job (an export) ended without its result: the caller cancelled it, or it failed with
// one short text. Cancelled is not failed: a cancel carries no text, and each job says it in its own words.
// A value; any thread.

#include <string>
#include <utility>

namespace kestrova {

class JobStop {
 public:
  // A failure. Implicit, so that a step's error text converts where a stop is expected.
  JobStop(std::string failure) : failure_(std::move(failure)) {}  // NOLINT: a failure text is a stop

  [[nodiscard]] static JobStop cancelled() { return JobStop(); }

  [[nodiscard]] bool is_cancelled() const { return cancelled_; }
  // The failure's text; empty when cancelled.
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  JobStop() : cancelled_(true) {}

  bool cancelled_ = false;
  std::string failure_;
};

}  // namespace kestrova
