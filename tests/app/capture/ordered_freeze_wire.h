#pragma once
// A freeze wire that watches the ledger while it passes requests on: it notes a fault when two
// freeze-screen requests are in flight at once, when freezes leave generation order, or when a release
// goes out for a generation whose freeze was never attempted.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/context/generation_ledger.h"

namespace kestrova::test {

class OrderedFreezeWire {
 public:
  OrderedFreezeWire(std::shared_ptr<GenerationLedger> ledger, FreezeWire real)
      : ledger_(std::move(ledger)), real_(std::move(real)) {}

  // The checking wire; valid while this object lives.
  [[nodiscard]] FreezeWire wire() {
    return FreezeWire{
        .freeze = [this]() -> std::expected<void, std::string> {
          const auto s = ledger_->snapshot();
          {
            std::lock_guard g(lock_);
            if (!freezes_.empty() && freezes_.back() >= s.last_attempt + 1)
              faults_.push_back("freeze out of order");
            freezes_.push_back(s.last_attempt + 1);
          }
          enter();
          auto result = real_.freeze();
          --in_flight_;
          return result;
        },
        .release =
            [this] {
              const auto s = ledger_->snapshot();
              {
                std::lock_guard g(lock_);
                if (!s.releasing ||
                    std::find(freezes_.begin(), freezes_.end(), *s.releasing) == freezes_.end()) {
                  faults_.push_back("release before its freeze attempt");
                }
              }
              enter();
              const bool ok = real_.release();
              --in_flight_;
              return ok;
            },
    };
  }

  [[nodiscard]] std::vector<std::string> faults() {
    std::lock_guard g(lock_);
    return faults_;
  }
  [[nodiscard]] std::size_t freezes() {
    std::lock_guard g(lock_);
    return freezes_.size();
  }

 private:
  void enter() {
    if (++in_flight_ > 1) {
      std::lock_guard g(lock_);
      faults_.push_back("two requests in flight");
    }
  }

  std::shared_ptr<GenerationLedger> ledger_;
  FreezeWire real_;
  std::mutex lock_;
  std::vector<CaptureGeneration> freezes_;  // guarded by lock_: generations in the order they froze
  std::vector<std::string> faults_;         // guarded by lock_
  std::atomic<int> in_flight_{0};
};

}  // namespace kestrova::test
