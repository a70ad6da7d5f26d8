/*
 * Orders screen freezes and releases by capture generation, with shared counters under one lock
 * and one condition variable that every waiter sleeps on. A capture takes a number, its freeze
 * task waits until the older numbers are settled and then asks the daemon, and reservations hold
 * back later freezes and the release while frames are read. Each number handed out has to end as
 * attempted or abandoned, because later freezes wait for it.
 */
#include "app/context/generation_ledger.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "app/daemon/daemon_client.h"

namespace kestrova {

inline constexpr std::string_view kCouldNotRelease = "Could not release the frozen screen";

// Both callables hold their own reference to the client, so the wire may outlive the caller's
// pointer.
FreezeWire daemon_freeze_wire(std::shared_ptr<DaemonClient> daemon) {
  return FreezeWire{
      .freeze = [daemon]() -> std::expected<void, std::string> {
        if (auto running = daemon->ensure_running(); !running) {
          return std::unexpected(fmt::format("{}", running.error()));
        }
        auto answer = daemon->request("freeze-screen", "freeze", Json::object());
        if (!answer) return std::unexpected(fmt::format("{}", answer.error()));
        const Json& result = *answer;
        // The type and key checks come before the lookup. Any answer without a true "frozen"
        // counts as a failure, which makes the caller release again.
        if (!result.is_object() || !result.contains("frozen") || result["frozen"] != true) {
          return std::unexpected(std::string("Screen freezing is unavailable"));
        }
        return {};
      },
      .release =
          [daemon] {
            if (!daemon->child_alive()) return true;
            auto answer = daemon->request("freeze-screen", "release", Json::object());
            if (!answer) {
              fmt::print(stderr, "[freeze] failed to release the frozen displays: {}\n", answer.error());
              return false;
            }
            return true;
          },
  };
}

// ---- reservations

FrozenFramesReservation::FrozenFramesReservation(FrozenFramesReservation&& other) noexcept
    : ledger_(std::move(other.ledger_)), generation_(std::exchange(other.generation_, 0)) {}

FrozenFramesReservation& FrozenFramesReservation::operator=(FrozenFramesReservation&& other) noexcept {
  if (this != &other) {
    // The held reservation goes back first; overwriting it would leave its count in the ledger and
    // block later freezes for good.
    reset();
    ledger_ = std::move(other.ledger_);
    generation_ = std::exchange(other.generation_, 0);
  }
  return *this;
}

bool FrozenFramesReservation::frozen_for_generation() const {
  return ledger_ && ledger_->frozen_for(generation_);
}

void FrozenFramesReservation::reset() {
  // Emptying the pointer before giving back makes a second reset do nothing, so the count drops
  // once.
  if (auto ledger = std::move(ledger_)) ledger->give_back(generation_);
  ledger_.reset();
}

// ---- ledger

std::shared_ptr<GenerationLedger> GenerationLedger::create() {
  return std::shared_ptr<GenerationLedger>(new GenerationLedger());
}

CaptureGeneration GenerationLedger::next_capture_generation() {
  std::lock_guard g(state_lock_);
  return ++latest_;
}

FrozenFramesReservation GenerationLedger::reserve_frozen_frames() {
  std::lock_guard g(state_lock_);
  // Reading the newest number and counting it happen under one lock, so no newer generation can
  // slip in between.
  ++reservations_[latest_];
  return FrozenFramesReservation(shared_from_this(), latest_);
}

void GenerationLedger::give_back(CaptureGeneration g) {
  std::lock_guard guard(state_lock_);
  auto entry = reservations_.find(g);
  if (entry == reservations_.end()) {
    // Only a reservation given back twice gets here, which the RAII handle rules out.
    fmt::print(stderr, "reserved capture generation\n");
    std::abort();
  }
  // Entries at zero must go, since `reserved_below` looks only at the keys and would take an empty
  // entry for a live reservation.
  if (--entry->second == 0) reservations_.erase(entry);
  changed_.notify_all();
}

bool GenerationLedger::reserved_below(CaptureGeneration g, bool inclusive) const {
  if (reservations_.empty()) return false;
  // The map is sorted, so its first key decides. With the lowest reservation at 3 and g = 3, the
  // inclusive test is true and the exclusive one false.
  const CaptureGeneration lowest = reservations_.begin()->first;
  return inclusive ? lowest <= g : lowest < g;
}

void GenerationLedger::skip_abandoned() {
  // With `last_attempt_` 3 and 4, 5 and 7 abandoned, this moves to 4, then 5, and stops: 7 stays
  // until 6 is attempted or abandoned.
  while (!abandoned_.empty() && *abandoned_.begin() <= last_attempt_ + 1) {
    last_attempt_ = std::max(last_attempt_, *abandoned_.begin());
    abandoned_.erase(abandoned_.begin());
  }
}

void GenerationLedger::abandon_generation(CaptureGeneration g) {
  std::lock_guard guard(state_lock_);
  if (g <= last_attempt_) return;
  abandoned_.insert(g);
  skip_abandoned();
  changed_.notify_all();
}

bool GenerationLedger::frozen_for(CaptureGeneration g) {
  std::unique_lock guard(state_lock_);
  // During a release `frozen_` still names the generation although its frames are going, so the
  // answer waits for the outcome.
  changed_.wait(guard, [&] { return last_attempt_ >= g && releasing_ != g; });
  return frozen_ == g;
}

bool GenerationLedger::release_locked(const FreezeWire& wire, CaptureGeneration g,
                                      std::unique_lock<std::mutex>& state) {
  // Once 6 is released, a release of 4 or 6 succeeds here without another request.
  if (released_upto_ >= g) return true;
  releasing_ = g;
  // The daemon call blocks, so the state lock is dropped for it; `releasing_` tells waiters
  // meanwhile, and fields read before this point may have changed afterwards.
  state.unlock();
  const bool released = wire.release();
  state.lock();
  if (released) {
    released_upto_ = std::max(released_upto_, g);
    // The daemon's release lets go of every frozen frame, so an older freeze is gone too.
    if (frozen_ && *frozen_ <= g) frozen_.reset();
  }
  releasing_.reset();
  changed_.notify_all();
  return released;
}

bool GenerationLedger::release_generation_now(const FreezeWire& wire, CaptureGeneration g) {
  std::unique_lock state(state_lock_);
  return release_locked(wire, g, state);
}

FreezeOutcome GenerationLedger::freeze_for_generation(const FreezeWire& wire, bool previous_found,
                                                      CaptureGeneration previous, CaptureGeneration g,
                                                      IconSignal::Receiver* signal) {
  {
    std::unique_lock state(state_lock_);
    // Generation 5 waits until 4 is settled and nothing below 5 is reserved. Reservations of 5
    // itself must not count: their holders wait in `frozen_for` for this very attempt.
    changed_.wait(state, [&] { return last_attempt_ + 1 >= g && !reserved_below(g, false); });
  }
  FreezeOutcome outcome;
  // Waiting for the signal before taking the release lock keeps a slow sender from holding up
  // other daemon requests.
  if (signal) {
    if (auto message = signal->receive_until(std::nullopt); message && *message && !(*message)->empty()) {
      outcome.reason = **message;
    }
  }

  std::lock_guard release(release_lock_);
  bool previous_released = true;
  if (previous_found && !release_generation_now(wire, previous)) {
    outcome.error = std::string(kCouldNotRelease);
    outcome.consistent = false;
    previous_released = false;
  }
  if (previous_released) {
    if (outcome.reason) {
      outcome.error = outcome.reason;
      // Releasing here also raises `released_upto_` to g, so a later ordered release of g needs no
      // request.
      outcome.consistent = release_generation_now(wire, g);
    } else if (auto frozen = wire.freeze(); !frozen) {
      outcome.error = frozen.error();
      outcome.consistent = release_generation_now(wire, g);  // undoes a partial freeze
    }
  }

  std::lock_guard state(state_lock_);
  // Failed attempts are recorded too, otherwise the next generation would never get its turn.
  last_attempt_ = std::max(last_attempt_, g);
  if (outcome.error) {
    if (frozen_ == g) frozen_.reset();
  } else {
    frozen_ = g;
  }
  skip_abandoned();
  changed_.notify_all();
  return outcome;
}

bool GenerationLedger::release_freeze_for_generation(const FreezeWire& wire, CaptureGeneration g) {
  if (g == 0) return true;
  for (;;) {
    {
      std::unique_lock state(state_lock_);
      changed_.wait(state, [&] { return last_attempt_ >= g && !reserved_below(g, true); });
      if (latest_ > g) return true;  // a newer capture owns the frozen screen and releases it
    }
    std::lock_guard release(release_lock_);
    std::unique_lock state(state_lock_);
    if (latest_ > g) return true;
    // Starting over drops both locks, so the wait for the new holder does not block other
    // requests.
    if (reserved_below(g, true)) continue;  // a reservation arrived between the two locks
    return release_locked(wire, g, state);
  }
}

GenerationLedger::Snapshot GenerationLedger::snapshot() const {
  std::lock_guard g(state_lock_);
  Snapshot s{.frozen = frozen_,
             .releasing = releasing_,
             .latest = latest_,
             .last_attempt = last_attempt_,
             .released_upto = released_upto_};
  for (const auto& [generation, count] : reservations_) s.reservations += count;
  return s;
}

// ---- freeze task

FreezeTask::FreezeTask(std::shared_ptr<GenerationLedger> ledger, FreezeWire wire, bool previous_found,
                       CaptureGeneration previous, CaptureGeneration generation,
                       std::optional<IconSignal::Receiver> signal)
    : ledger_(std::move(ledger)),
      wire_(std::move(wire)),
      previous_found_(previous_found),
      previous_(previous),
      generation_(generation),
      signal_(std::move(signal)) {}

FreezeTask::~FreezeTask() {
  // A task that ran or was moved from has no ledger left, so only an unrun one gives up its turn.
  if (ledger_) ledger_->abandon_generation(generation_);
}

FreezeOutcome FreezeTask::run() {
  if (!ledger_) {
    fmt::print(stderr, "a freeze task ran twice\n");
    std::abort();
  }
  auto ledger = std::move(ledger_);
  ledger_.reset();
  FreezeOutcome outcome = ledger->freeze_for_generation(wire_, previous_found_, previous_, generation_,
                                                        signal_ ? &*signal_ : nullptr);
  signal_.reset();
  return outcome;
}

}  // namespace kestrova
