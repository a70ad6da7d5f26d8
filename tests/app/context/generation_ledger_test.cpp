// The generation ledger: its ordering rules against a recording wire, and a stress run of random capture
// starts, confirms and cancels against the fake daemon with random latencies.

#include "app/context/generation_ledger.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/ordered_freeze_wire.h"
#include "app/daemon/daemon_client.h"
#include "platform/thread/joinable_thread.h"
#include "support/fake_daemon.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Records every request; freezes fail when `freeze_fails`.
struct RecordingWire {
  std::mutex lock;
  std::vector<std::string> calls;  // guarded by lock
  bool freeze_fails = false;
  bool release_fails = false;

  FreezeWire wire() {
    return FreezeWire{
        .freeze = [this]() -> std::expected<void, std::string> {
          std::lock_guard g(lock);
          calls.push_back("freeze");
          if (freeze_fails) return std::unexpected(std::string("Screen freezing is unavailable"));
          return {};
        },
        .release =
            [this] {
              std::lock_guard g(lock);
              calls.push_back("release");
              return !release_fails;
            },
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard g(lock);
    return calls;
  }
};

platform::JoinableThread start(std::move_only_function<void()> body) {
  auto thread = platform::start_joinable_thread("ledger-test", std::move(body));
  EXPECT_TRUE(thread.has_value());
  return std::move(*thread);
}

TEST(GenerationLedger, OrdersFreezesAndReleasesByGeneration) {
  RecordingWire recorder;
  auto ledger = GenerationLedger::create();
  const FreezeWire wire = recorder.wire();

  // The second freeze waits for the first attempt, releases the generation handed on to it, then freezes.
  const CaptureGeneration first = ledger->next_capture_generation();
  const CaptureGeneration second = ledger->next_capture_generation();
  FreezeOutcome second_outcome;
  auto later =
      start([&] { second_outcome = ledger->freeze_for_generation(wire, true, first, second, nullptr); });
  std::this_thread::sleep_for(30ms);  // room for the second freeze to run wrongly: it must wait
  EXPECT_TRUE(recorder.taken().empty()) << "the second freeze ran before the first was attempted";
  FreezeOutcome first_outcome = ledger->freeze_for_generation(wire, false, 0, first, nullptr);
  later.join();
  EXPECT_FALSE(first_outcome.error);
  EXPECT_FALSE(second_outcome.error);
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"freeze", "release", "freeze"}));
  EXPECT_EQ(ledger->snapshot().frozen, second);

  // Releasing the older generation while a newer one exists asks nothing.
  EXPECT_TRUE(ledger->release_freeze_for_generation(wire, first));
  EXPECT_EQ(recorder.taken().size(), 3u);
  EXPECT_TRUE(ledger->release_freeze_for_generation(wire, 0));

  // A release waits while a capture holds the frozen frames, and runs once they are given back.
  std::optional<FrozenFramesReservation> reservation = ledger->reserve_frozen_frames();
  EXPECT_TRUE(reservation->frozen_for_generation());
  bool released = false;
  auto releaser = start([&] { released = ledger->release_freeze_for_generation(wire, second); });
  std::this_thread::sleep_for(30ms);  // room for the release to run wrongly: it must wait
  EXPECT_EQ(recorder.taken().size(), 3u) << "released under a held reservation";
  reservation.reset();
  releaser.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(recorder.taken().back(), "release");
  EXPECT_EQ(ledger->snapshot().frozen, std::nullopt);
  EXPECT_EQ(ledger->snapshot().reservations, 0u);
}

TEST(GenerationLedger, FreezeOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> reason;  // sent on the icon signal
    bool freeze_fails;
    bool release_fails;
    bool previous_found;
    std::vector<std::string> wire;
    std::optional<std::string> error;
    bool consistent;
  };
  const std::vector<Case> cases = {
      {"plain", std::nullopt, false, false, false, {"freeze"}, std::nullopt, true},
      {"empty message goes ahead", "", false, false, false, {"freeze"}, std::nullopt, true},
      {"reason: no freeze, released",
       "Could not hide desktop icons",
       false,
       false,
       false,
       {"release"},
       "Could not hide desktop icons",
       true},
      {"freeze failed, released",
       std::nullopt,
       true,
       false,
       false,
       {"freeze", "release"},
       "Screen freezing is unavailable",
       true},
      {"freeze and release failed",
       std::nullopt,
       true,
       true,
       false,
       {"freeze", "release"},
       "Screen freezing is unavailable",
       false},
      {"previous not released: skipped",
       std::nullopt,
       false,
       true,
       true,
       {"release"},
       "Could not release the frozen screen",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWire recorder;
    recorder.freeze_fails = c.freeze_fails;
    recorder.release_fails = c.release_fails;
    auto ledger = GenerationLedger::create();
    CaptureGeneration previous = 0;
    if (c.previous_found) {
      previous = ledger->next_capture_generation();
      ledger->abandon_generation(previous);
    }
    const CaptureGeneration g = ledger->next_capture_generation();
    auto [sender, receiver] = IconSignal::make();
    if (c.reason) {
      sender.try_send(c.reason->empty() ? std::nullopt : c.reason);
    } else {
      sender.reset();  // closing the signal means go ahead
    }
    FreezeTask task(ledger, recorder.wire(), c.previous_found, previous, g, std::move(receiver));
    const FreezeOutcome outcome = task.run();
    EXPECT_EQ(recorder.taken(), c.wire);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.consistent, c.consistent);
    EXPECT_EQ(ledger->snapshot().frozen, c.error ? std::nullopt : std::optional(g));
    EXPECT_EQ(ledger->snapshot().last_attempt, g);
  }
}

// A freeze task that never runs (its thread could not start, its closure was dropped) and a reservation
// lost inside a dropped closure must not block every later freeze.
TEST(GenerationLedger, DroppedHoldersGiveTheirTurnBack) {
  RecordingWire recorder;
  auto ledger = GenerationLedger::create();
  const CaptureGeneration dropped = ledger->next_capture_generation();
  { FreezeTask never_run(ledger, recorder.wire(), false, 0, dropped, std::nullopt); }
  {
    std::move_only_function<void()> closure = [held = ledger->reserve_frozen_frames()] {};
  }  // dropped unrun
  const CaptureGeneration next = ledger->next_capture_generation();
  FreezeOutcome outcome;
  auto freezer = start([&] { outcome = FreezeTask(ledger, recorder.wire(), true, dropped, next, {}).run(); });
  freezer.join();
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"release", "freeze"}));
}

TEST(GenerationLedger, AGoneDaemonHoldsNoFreeze) {
  auto daemon = DaemonClient::create(DaemonCommand{"/nonexistent/kestrova-daemon", {}});
  auto ledger = GenerationLedger::create();
  const CaptureGeneration g = ledger->next_capture_generation();
  ledger->abandon_generation(g);
  EXPECT_TRUE(ledger->release_freeze_for_generation(daemon_freeze_wire(daemon), g));
  EXPECT_FALSE(daemon->child_alive());
}

// Random starts, confirms and cancels, as the capture flow issues them, against the fake daemon with
// random latencies: never two freeze-screen requests in flight, no release before its generation's freeze
// attempt, freezes in generation order, and the screen unfrozen at the end.
TEST(GenerationLedger, StressRandomCaptures) {
  test::TempDir dir;
  test::FakeDaemonScript script;
  script.method("freeze-screen.freeze",
                {.latency_max_ms = 6, .result = Json{{"frozen", true}}, .exclusive = "freeze"});
  script.method("freeze-screen.release",
                {.latency_max_ms = 6, .result = Json::object(), .exclusive = "freeze"});
  script.install_here(dir.path(), FAKE_DAEMON_PATH);
  auto daemon = DaemonClient::create(daemon_command());
  ASSERT_TRUE(daemon->spawn());
  auto ledger = GenerationLedger::create();
  const FreezeWire real = daemon_freeze_wire(daemon);

  // Around the real wire: what the ledger was doing at each request.
  test::OrderedFreezeWire checked(ledger, real);
  const FreezeWire wire = checked.wire();

  std::minstd_rand random(20261214);
  std::vector<platform::JoinableThread> workers;
  CaptureGeneration open = 0;  // the generation of the cycle whose overlays show
  auto end_cycle = [&](bool confirmed) {
    if (open == 0) return;
    const CaptureGeneration g = std::exchange(open, 0);
    std::optional<FrozenFramesReservation> held;
    if (confirmed) held = ledger->reserve_frozen_frames();
    const int read_ms = static_cast<int>(random() % 5);
    workers.push_back(start([&, g, read_ms, held = std::move(held)]() mutable {
      if (held) {
        (void)held->frozen_for_generation();
        std::this_thread::sleep_for(std::chrono::milliseconds(read_ms));  // a read of random length
        held.reset();
      }
      (void)ledger->release_freeze_for_generation(wire, g);
    }));
  };
  for (int step = 0; step < 200; ++step) {
    switch (random() % 3) {
      case 0: {  // start: the open cycle is dismissed and its generation handed to the new freeze
        const CaptureGeneration previous = std::exchange(open, 0);
        const CaptureGeneration g = ledger->next_capture_generation();
        workers.push_back(start([task = FreezeTask(ledger, wire, previous != 0, previous, g, {})]() mutable {
          (void)task.run();
        }));
        open = g;
        break;
      }
      case 1:
        end_cycle(true);
        break;
      default:
        end_cycle(false);
        break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));  // a random gap
  }
  end_cycle(false);
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(checked.faults(), std::vector<std::string>{});
  const auto final_state = ledger->snapshot();
  EXPECT_EQ(final_state.frozen, std::nullopt);
  EXPECT_EQ(final_state.reservations, 0u);
  EXPECT_EQ(final_state.last_attempt, final_state.latest);
  const auto log = test::read_fake_daemon_log(dir.path());
  std::vector<std::string> wire_log;
  for (const auto& request : log) {
    EXPECT_NE(request.method, "overlap") << "two freeze-screen requests were in flight";
    if (request.module == "freeze-screen") wire_log.push_back(request.method);
  }
  ASSERT_FALSE(wire_log.empty());
  EXPECT_EQ(wire_log.back(), "release");
  daemon->shutdown();
}

}  // namespace
}  // namespace kestrova
