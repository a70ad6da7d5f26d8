// Random interleavings of capture starts, confirms and cancels as the coordinator runs them, with its
// main thread stood in by a lock: each step and each continuation's resumption holds it, while the
// blocking parts (icon hiding, the freeze task, releases, guard drops, captures reading the frozen frames)
// run on threads of their own against the fake daemon with random latencies. Built also under
// ThreadSanitizer. Afterwards: no two freeze-screen or desktop-helper requests were ever in flight, no
// release went out before its generation's freeze attempt, freezes came in generation order, and the
// screen is unfrozen, the icons shown and every cleanup completed.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/desktop_icons.h"
#include "app/capture/ordered_freeze_wire.h"
#include "app/config/settings_store.h"
#include "app/context/generation_ledger.h"
#include "app/daemon/daemon_client.h"
#include "platform/thread/joinable_thread.h"
#include "support/fake_daemon.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Threads that may start more threads; joined until none is left.
class Workers {
 public:
  void spawn(std::move_only_function<void()> body) {
    auto thread = platform::start_joinable_thread("interleave", std::move(body));
    ASSERT_TRUE(thread.has_value());
    std::lock_guard g(lock_);
    threads_.push_back(std::move(*thread));
  }
  void join_all() {
    for (;;) {
      std::vector<platform::JoinableThread> batch;
      {
        std::lock_guard g(lock_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& thread : batch) thread.join();
    }
  }

 private:
  std::mutex lock_;
  std::vector<platform::JoinableThread> threads_;  // guarded by lock_
};

class StartInterleavings : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FakeDaemonScript script;
    script.method("freeze-screen.freeze",
                  {.latency_max_ms = 5, .result = Json{{"frozen", true}}, .exclusive = "freeze"});
    script.method("freeze-screen.release",
                  {.latency_max_ms = 5, .result = Json::object(), .exclusive = "freeze"});
    script.method("desktop-helper.*", {.latency_max_ms = 4, .result = Json::object(), .exclusive = "icons"});
    script.install_here(dir_.path(), FAKE_DAEMON_PATH);
    daemon_ = DaemonClient::create(daemon_command());
    ASSERT_TRUE(daemon_->spawn());
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded.has_value());
    settings_ = *loaded;
    update_settings(settings_, [](SettingsConfig& c) { c.screenshot.hide_desktop_icons = true; });
  }
  void TearDown() override {
    if (daemon_) daemon_->shutdown();
  }

  // ---- the coordinator's side, `main_` held by the caller

  // Ends the open cycle: its guard is dropped off the main thread with a cleanup of its own, and its
  // generation becomes the one still to release.
  CaptureGeneration end_cycle() {
    ++cycle_;
    if (guard_) {
      workers_.spawn(
          [guard = std::exchange(guard_, std::nullopt), cleanup = register_capture_cleanup()]() mutable {
            guard.reset();
            cleanup.complete();
          });
    }
    if (open_ != 0) unreleased_ = std::max(unreleased_, std::exchange(open_, 0));
    return unreleased_;
  }

  void release_later(CaptureGeneration g, std::optional<FrozenFramesReservation> reading) {
    if (g == 0) return;
    const int read_ms = static_cast<int>(random_() % 4);
    workers_.spawn([this, g, read_ms, reading = std::move(reading)]() mutable {
      if (reading) {
        (void)reading->frozen_for_generation();
        std::this_thread::sleep_for(std::chrono::milliseconds(read_ms));  // a read of random length
        reading.reset();
      }
      const bool released = ledger_->release_freeze_for_generation(wire_, g);
      std::lock_guard main(main_);
      if (released && unreleased_ == g) unreleased_ = 0;
    });
  }

  void start_sequence(CaptureGeneration previous, std::uint64_t cycle) {
    std::vector<PendingCleanup> cleanups = pending_capture_cleanups();
    if (!cleanups.empty()) {
      // Waits for the earlier cleanups, then runs again unless the cycle moved on.
      workers_.spawn([this, cleanups = std::move(cleanups), previous, cycle] {
        for (const PendingCleanup& cleanup : cleanups) cleanup.wait();
        std::lock_guard main(main_);
        if (cycle_ == cycle) start_sequence(previous, cycle);
      });
      return;
    }
    const CaptureGeneration g = ledger_->next_capture_generation();
    unreleased_ = std::max(unreleased_, g);
    auto [sender, receiver] = IconSignal::make();
    workers_.spawn([this, task = FreezeTask(ledger_, wire_, previous != 0, previous, g, std::move(receiver)),
                    g, cycle]() mutable {
      const FreezeOutcome outcome = task.run();
      std::lock_guard main(main_);
      if (cycle_ != cycle) return;
      if (!outcome.consistent || outcome.reason) {
        release_later(end_cycle(), std::nullopt);
        return;
      }
      open_ = g;  // the overlays show
      if (unreleased_ == g) unreleased_ = 0;
    });
    // The hide continuation registers its cleanup after the snapshot above, as the dispatcher does.
    workers_.spawn([this, sender = std::move(sender), cleanup = register_capture_cleanup(), cycle]() mutable {
      auto hidden = hide_desktop_icons_for_capture(daemon_, settings_);
      std::optional<DesktopIconsGuard> late;
      {
        std::lock_guard main(main_);
        if (hidden && *hidden) {
          if (cycle_ == cycle) {
            guard_ = std::move(**hidden);
          } else {
            late = std::move(**hidden);
          }
        }
      }
      late.reset();  // a cycle that ended meanwhile gives the hold straight back
      cleanup.complete();
      sender.try_send(hidden ? std::nullopt : std::optional<std::string>(hidden.error()));
    });
  }

  test::TempDir dir_;
  std::shared_ptr<DaemonClient> daemon_;
  SettingsStore settings_;
  std::shared_ptr<GenerationLedger> ledger_ = GenerationLedger::create();
  std::optional<test::OrderedFreezeWire> checked_;
  FreezeWire wire_;
  Workers workers_;
  std::minstd_rand random_{20261214};  // guarded by main_

  std::mutex main_;
  std::uint64_t cycle_ = 0;                 // guarded by main_
  CaptureGeneration open_ = 0;              // guarded by main_: the generation whose overlays show
  CaptureGeneration unreleased_ = 0;        // guarded by main_
  std::optional<DesktopIconsGuard> guard_;  // guarded by main_
};

TEST_F(StartInterleavings, TwoHundredRandomStartsConfirmsAndCancels) {
  checked_.emplace(ledger_, daemon_freeze_wire(daemon_));
  wire_ = checked_->wire();
  for (int step = 0; step < 200; ++step) {
    std::chrono::microseconds pause{};
    {
      std::lock_guard main(main_);
      const auto action = random_() % 3;
      pause = std::chrono::microseconds(random_() % 2500);
      if (action == 0) {
        const CaptureGeneration previous = end_cycle();
        start_sequence(previous, cycle_);
      } else if (open_ != 0) {
        // A confirm reads the frozen frames of its generation before the cycle's release; a cancel
        // releases at once.
        std::optional<FrozenFramesReservation> reading;
        if (action == 1) reading = ledger_->reserve_frozen_frames();
        release_later(end_cycle(), std::move(reading));
      }
    }
    std::this_thread::sleep_for(pause);  // a random gap, so cycles interleave another way each time
  }
  {
    std::lock_guard main(main_);
    release_later(end_cycle(), std::nullopt);
  }
  workers_.join_all();
  {
    // A release that lost to a newer generation leaves the last one to the final pass.
    std::lock_guard main(main_);
    release_later(unreleased_, std::nullopt);
  }
  workers_.join_all();

  EXPECT_EQ(checked_->faults(), std::vector<std::string>{});
  EXPECT_GT(checked_->freezes(), 0u);
  const auto ledger = ledger_->snapshot();
  EXPECT_EQ(ledger.frozen, std::nullopt);
  EXPECT_EQ(ledger.reservations, 0u);
  EXPECT_EQ(ledger.last_attempt, ledger.latest);
  EXPECT_FALSE(desktop_icons_hidden());
  EXPECT_FALSE(desktop_icons_need_restore());
  EXPECT_TRUE(pending_capture_cleanups().empty());

  std::vector<std::string> freeze_log;
  std::vector<std::string> icons_log;
  for (const auto& request : test::read_fake_daemon_log(dir_.path())) {
    EXPECT_NE(request.method, "overlap") << "two requests of one kind were in flight";
    if (request.module == "freeze-screen") freeze_log.push_back(request.method);
    if (request.module == "desktop-helper") icons_log.push_back(request.method);
  }
  ASSERT_FALSE(freeze_log.empty());
  EXPECT_EQ(freeze_log.back(), "release");
  ASSERT_FALSE(icons_log.empty());
  EXPECT_EQ(icons_log.back(), "show");
}

}  // namespace
}  // namespace kestrova
