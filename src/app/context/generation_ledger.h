#pragma once
// Capture generations: every freeze of the screen belongs to a number handed out in increasing order, and
// the ledger below orders the daemon's "freeze-screen" requests by it. Freezes and releases reach the
// daemon in generation order, at most one at a time, and never pull the frozen frames away from a capture
// that still reads them (it holds a `FrozenFramesReservation`).
//
// Threads: any. The state lock guards every field and is held only for short reads, writes and condition
// waits, never during a daemon request. The release lock is held around each freeze or release request,
// so that at most one is on its way; it is always taken before the state lock.
//
// Everything that holds a generation's turn is RAII: a reservation is given back by its destructor and a
// freeze task dropped without running gives up its turn, so a lost holder never blocks later freezes.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/sync/one_slot_channel.h"

namespace kestrova {

class DaemonClient;

using CaptureGeneration = std::uint64_t;  // 0: none; the first handed out is 1

// The two daemon requests the ledger orders. Any thread; each blocks for its request.
struct FreezeWire {
  // "freeze-screen" / "freeze": no error when the answer's "frozen" is true.
  std::function<std::expected<void, std::string>()> freeze;
  // "freeze-screen" / "release": true when answered, or when no daemon runs (a gone daemon holds no freeze).
  std::function<bool()> release;
};

// The wire through the application's daemon client.
[[nodiscard]] FreezeWire daemon_freeze_wire(std::shared_ptr<DaemonClient> daemon);

// What the icon-hiding step tells a waiting freeze: no message, an empty message or the channel closing
// means go ahead; a reason text means do not freeze, for that reason.
using IconSignal = OneSlotChannel<std::optional<std::string>>;

// The result of a freeze task.
struct FreezeOutcome {
  std::optional<std::string> error;   // none: the screen is frozen for the generation
  bool consistent = true;             // false: a release that had to happen failed
  std::optional<std::string> reason;  // the reason received on the icon signal, if any
};

class GenerationLedger;

// Holds the frozen frames of one generation for a capture that reads them. Given back exactly once: by
// `reset` or the destructor. Move-only.
class [[nodiscard]] FrozenFramesReservation {
 public:
  FrozenFramesReservation() = default;
  FrozenFramesReservation(FrozenFramesReservation&& other) noexcept;
  FrozenFramesReservation& operator=(FrozenFramesReservation&& other) noexcept;
  FrozenFramesReservation(const FrozenFramesReservation&) = delete;
  FrozenFramesReservation& operator=(const FrozenFramesReservation&) = delete;
  ~FrozenFramesReservation() { reset(); }

  [[nodiscard]] CaptureGeneration generation() const { return generation_; }
  [[nodiscard]] bool held() const { return ledger_ != nullptr; }
  // Waits until the generation's freeze attempt is recorded and no release of it is in flight; true when
  // the screen is frozen for it (the capture then reads the frozen frames).
  [[nodiscard]] bool frozen_for_generation() const;
  void reset();

 private:
  friend class GenerationLedger;
  FrozenFramesReservation(std::shared_ptr<GenerationLedger> ledger, CaptureGeneration generation)
      : ledger_(std::move(ledger)), generation_(generation) {}
  std::shared_ptr<GenerationLedger> ledger_;
  CaptureGeneration generation_ = 0;
};

class GenerationLedger : public std::enable_shared_from_this<GenerationLedger> {
 public:
  [[nodiscard]] static std::shared_ptr<GenerationLedger> create();

  // `latest` + 1, stored and returned.
  [[nodiscard]] CaptureGeneration next_capture_generation();
  // A reservation of `latest` (the newest generation handed out).
  [[nodiscard]] FrozenFramesReservation reserve_frozen_frames();

  // The freeze task of generation `g`: waits for its turn (every older generation attempted, no older one
  // reserved), then for `signal`'s first message when one is given; releases `previous` first when
  // `previous_found`; then freezes, or releases `g` again when it must not or could not freeze.
  // Background thread: blocks for the daemon.
  [[nodiscard]] FreezeOutcome freeze_for_generation(const FreezeWire& wire, bool previous_found,
                                                    CaptureGeneration previous, CaptureGeneration g,
                                                    IconSignal::Receiver* signal);
  // Gives up the turn of `g` when its freeze task will never run, so later freezes are not held up.
  void abandon_generation(CaptureGeneration g);

  // The ordered release of `g` (0: true at once). Waits until `g` was attempted and nothing up to `g` is
  // reserved; true without a request when a newer generation was handed out (it owns the frozen screen).
  // Background thread: blocks for the daemon.
  [[nodiscard]] bool release_freeze_for_generation(const FreezeWire& wire, CaptureGeneration g);

  // For tests and diagnostics: the fields at one moment.
  struct Snapshot {
    std::optional<CaptureGeneration> frozen;
    std::optional<CaptureGeneration> releasing;
    CaptureGeneration latest = 0;
    CaptureGeneration last_attempt = 0;
    CaptureGeneration released_upto = 0;
    std::uint64_t reservations = 0;  // summed over generations
  };
  [[nodiscard]] Snapshot snapshot() const;

 private:
  friend class FrozenFramesReservation;
  GenerationLedger() = default;

  void give_back(CaptureGeneration g);
  [[nodiscard]] bool frozen_for(CaptureGeneration g);
  // Release lock held by the caller, state lock not.
  [[nodiscard]] bool release_generation_now(const FreezeWire& wire, CaptureGeneration g);
  // State lock held: the release of `g` under both locks (`state` is the held state lock).
  [[nodiscard]] bool release_locked(const FreezeWire& wire, CaptureGeneration g,
                                    std::unique_lock<std::mutex>& state);
  // State lock held: moves `last_attempt` past abandoned generations.
  void skip_abandoned();
  [[nodiscard]] bool reserved_below(CaptureGeneration g, bool inclusive) const;

  mutable std::mutex state_lock_;
  std::condition_variable changed_;                          // notified after every change
  std::optional<CaptureGeneration> frozen_;                  // guarded by state_lock_
  std::optional<CaptureGeneration> releasing_;               // guarded by state_lock_
  std::map<CaptureGeneration, std::uint64_t> reservations_;  // guarded by state_lock_
  std::set<CaptureGeneration> abandoned_;                    // guarded by state_lock_
  CaptureGeneration latest_ = 0;                             // guarded by state_lock_
  CaptureGeneration last_attempt_ = 0;                       // guarded by state_lock_
  CaptureGeneration released_upto_ = 0;                      // guarded by state_lock_
  std::mutex release_lock_;  // serialises the daemon requests; taken before state_lock_
};

// A freeze task that has not run yet: running it once records the attempt, and dropping it unrun gives up
// the generation's turn (`abandon_generation`). Move-only; runs on a background thread.
class [[nodiscard]] FreezeTask {
 public:
  FreezeTask(std::shared_ptr<GenerationLedger> ledger, FreezeWire wire, bool previous_found,
             CaptureGeneration previous, CaptureGeneration generation,
             std::optional<IconSignal::Receiver> signal);
  FreezeTask(FreezeTask&&) noexcept = default;
  FreezeTask& operator=(FreezeTask&&) = delete;
  FreezeTask(const FreezeTask&) = delete;
  ~FreezeTask();

  // Once; a second run is a programming error (aborts).
  [[nodiscard]] FreezeOutcome run();

 private:
  std::shared_ptr<GenerationLedger> ledger_;  // null once run or moved from
  FreezeWire wire_;
  bool previous_found_;
  CaptureGeneration previous_;
  CaptureGeneration generation_;
  std::optional<IconSignal::Receiver> signal_;
};

}  // namespace kestrova
