#pragma once
// A registered module whose capability is not built on this platform yet: it answers every method with
// METHOD_NOT_FOUND, never a made-up success.

#include <string>

#include "common/router/router.h"

namespace kestrova {

class UnavailableModule final : public DaemonModule {
 public:
  explicit UnavailableModule(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  HandlerOutcome handle(const Request& request) override { return unknown_method_error(request.method); }

 private:
  std::string name_;
};

}  // namespace kestrova
