// The idle memory reclaim in-process on Qt's offscreen platform, with a short wait: bursts reclaim once,
// open windows and captures hold it off, hidden standby windows do not, and the memory (cached images and
// the editor preview's rasters) really goes back.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QWidget>

#include "app/capture/capture_coordinator.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "app/render/shared_render_queue.h"
#include "app/shell/default_shell_services.h"
#include "app/shell/idle_reclaim.h"
#include "app/shell/tray_menu_window.h"
#include "app/windows/editor/stage/preview_raster.h"
#include "support/image_window.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests step in parts and multiples of this: a third of it keeps a burst going, two or three
// times it lets the wait run out.
constexpr auto kDelay = 150ms;

// Runs the event loop for a span of real time. processEvents does not deliver deferred deletes
// when no event loop is running, so they are sent explicitly; otherwise closed windows waiting on
// deleteLater would stay alive.
void pump_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(2ms);  // the idle time itself is what the reclaim waits for
  }
}

// Overlays that exist only as ids: the cycle's bookkeeping is what the reclaim reads.
struct IdOverlays : OverlayHost {
  // Counts up from 1, so no two opened overlays share an id.
  OverlayId next = 1;
  std::vector<DisplayBounds> list_displays() override {
    return {DisplayBounds{.id = 1, .width = 640, .height = 480}};
  }
  std::optional<OverlayId> open(const OverlayRequest&, std::string&) override { return next++; }
  bool reuse(OverlayId, const OverlayRequest&, std::string&) override { return true; }
  void show(OverlayId, bool) override {}
  // Reporting success lets the coordinator keep a dismissed overlay in its pool, which the capture
  // test checks.
  bool park(OverlayId) override { return true; }
  void close(OverlayId) override {}
};

// Gives each test a fresh context and config directory, and make_reclaimer() gives it a reclaimer
// whose reclaim step just records the time. Tests arm it, pump events and count the entries of
// reclaims_.
class IdleReclaim : public ::testing::Test {
 protected:
  // Qt allows one application object per process, so the suite makes it once; release() leaves it
  // alive until the process ends.
  static void SetUpTestSuite() { app_ = test::make_qt_app<QApplication>().release(); }

  void SetUp() override {
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    context_.app = app_;
    context_.services = default_shell_services();
    // Loaded after the config variable points into this test's temporary directory, so the
    // variable must stay ahead of it.
    auto settings = load_settings();
    ASSERT_TRUE(settings.has_value());
    context_.state.settings = *settings;
    update_settings(*settings, [](SettingsConfig& s) {
      s.screenshot.freeze_screen = false;
      s.screenshot.hide_desktop_icons = false;
    });
    context_.state.daemon = DaemonClient::create(daemon_command());  // never started: nothing here asks it
    context_.services.arm_idle_reclaim = [](AppContext&) {};         // each test arms its own reclaimer
  }

  // The callbacks hold a pointer to the fixture, so the returned reclaimer must not outlive the
  // test.
  IdleReclaimer make_reclaimer() {
    return IdleReclaimer(
        IdleReclaimOptions{.delay = kDelay,
                           .recording_is_active = [this] { return recording_; },
                           .reclaim = [this](AppContext&) { reclaims_.push_back(Clock::now()); }});
  }

  static inline QApplication* app_ = nullptr;
  test::TempDir dir_;
  AppContext context_;
  bool recording_ = false;
  std::vector<Clock::time_point> reclaims_;
};

TEST_F(IdleReclaim, ABurstOfClosesReclaimsOnceAfterTheLast) {
  IdleReclaimer reclaimer = make_reclaimer();
  Clock::time_point last_arm;
  for (int i = 0; i < 3; ++i) {
    // Taken just before arming, so the measured wait cannot come out shorter than the real one.
    last_arm = Clock::now();
    reclaimer.arm(context_);
    // Arms fall at about 0, 50 and 100 ms. Each restarts the 150 ms wait, so the one reclaim is
    // due near 250 ms, well within the pumping that follows.
    pump_for(kDelay / 3);
  }
  pump_for(kDelay * 3);
  ASSERT_EQ(reclaims_.size(), 1u);
  EXPECT_GE(reclaims_[0] - last_arm, kDelay);
  // Counts armings, including the two that were overtaken by a later one.
  EXPECT_EQ(reclaimer.generation(), 3u);
}

TEST_F(IdleReclaim, BusyStatesHoldItOffUntilTheNextArming) {
  struct Case {
    const char* what;
    std::function<void()> begin;  // before arming
    std::function<void()> end;
  };
  // Shared by the first case's two lambdas: begin sets it and end closes the window through it.
  QWidget* settings_window = nullptr;
  const Case cases[] = {
      {"a settings window",
       [&] {
         settings_window = new QWidget;
         context_.windows.insert(WindowKind::Settings, settings_window);
         settings_window->show();
       },
       [&] { settings_window->close(); }},
      {"a recording", [&] { recording_ = true; }, [&] { recording_ = false; }},
      {"the timer capture", [] { TIMER_CAPTURE_BUSY = true; }, [] { TIMER_CAPTURE_BUSY = false; }},
      {"the scrolling capture", [] { SCROLL_CAPTURE_ACTIVE = true; }, [] { SCROLL_CAPTURE_ACTIVE = false; }},
      {"the microphone test", [] { MICROPHONE_TEST_ACTIVE = true; }, [] { MICROPHONE_TEST_ACTIVE = false; }},
      {"the camera test", [] { CAMERA_TEST_PREVIEW_ACTIVE = true; },
       [] { CAMERA_TEST_PREVIEW_ACTIVE = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // reclaims_ belongs to the fixture, so an earlier case's entry would otherwise be counted
    // again.
    reclaims_.clear();
    IdleReclaimer reclaimer = make_reclaimer();
    c.begin();
    pump_for(20ms);
    reclaimer.arm(context_);
    pump_for(kDelay * 2);
    // An EXPECT and not an ASSERT, because end() must still run after a failure: the flags are
    // process-wide and would stay set for later tests.
    EXPECT_TRUE(reclaims_.empty());
    c.end();
    pump_for(20ms);
    reclaimer.arm(context_);  // what the window close or the end of the work does
    pump_for(kDelay * 2);
    EXPECT_EQ(reclaims_.size(), 1u);
  }
}

TEST_F(IdleReclaim, ACaptureStartingDuringTheWaitCancelsIt) {
  auto overlays = std::make_shared<IdOverlays>();
  IdleReclaimer reclaimer = make_reclaimer();
  // The coordinator arms through this hook, so it is routed to the local reclaimer in place of the
  // empty one from SetUp.
  context_.services.arm_idle_reclaim = [&](AppContext& c) { reclaimer.arm(c); };
  context_.capture = CaptureCoordinator::create(
      context_, CaptureServices{.overlays = overlays,
                                .supports = [](Capability) { return true; },
                                .confirm_selection = [](AppContext&, ConfirmedSelection) {},
                                .open_recording_control = [](AppContext&, const DisplayBounds&) {},
                                .recording_is_active = [] { return false; },
                                .quit_application = [] {}});
  reclaimer.arm(context_);
  // Sent right after arming, well inside the 150 ms, so the capture begins while the wait is still
  // running.
  context_.capture->dispatch_capture_action(TrayIntent::CaptureArea, {});
  pump_for(kDelay * 2);
  // Makes the next check meaningful: if no overlay had opened, the missing reclaim would not be
  // due to the capture.
  ASSERT_FALSE(context_.capture->overlay_state().overlay_windows.empty()) << "the area overlay did not open";
  EXPECT_TRUE(reclaims_.empty());
  // Escape: the cycle ends, its overlay goes to the pool (hidden), and the coordinator arms again.
  (void)context_.capture->dismiss_overlays();
  pump_for(kDelay * 2);
  // The overlay is still held in the pool when the reclaim happens, so a pooled overlay must not
  // count as busy.
  EXPECT_FALSE(context_.capture->overlay_state().overlay_pool.empty());
  EXPECT_EQ(reclaims_.size(), 1u);
  // The coordinator goes while the local reclaimer still exists; the hook refers to it by
  // reference, and the fixture's context outlives this function.
  context_.capture.reset();
}

TEST_F(IdleReclaim, HiddenStandbyWindowsCountAsIdle) {
  IdleReclaimer reclaimer = make_reclaimer();
  context_.services.arm_idle_reclaim = [&](AppContext& c) { reclaimer.arm(c); };
  // Shown once and then hidden, so it remains an existing top-level window that is merely not
  // visible.
  QWidget parked_overlay(nullptr, Qt::FramelessWindowHint | Qt::Tool);
  parked_overlay.show();
  parked_overlay.hide();
  // The real tray menu: shown, then hidden by a second click, which arms the reclaim.
  open_tray_menu(context_, std::nullopt);
  pump_for(20ms);
  // Asks for the decision directly, without waiting for the delay, while the menu is on screen.
  EXPECT_FALSE(reclaimer.should_reclaim_memory(context_)) << "the tray menu shows";
  open_tray_menu(context_, std::nullopt);
  pump_for(kDelay * 2);
  EXPECT_EQ(reclaims_.size(), 1u);
}

// Resident memory of this process in KiB. Each line's first word is compared and the rest of the
// line skipped until "VmRSS:" is found; -1 means it was not there.
std::int64_t vm_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    std::int64_t value = 0;
    if (key == "VmRSS:" && status >> value) return value;
    status.ignore(4096, '\n');
  }
  return -1;
}

TEST_F(IdleReclaim, MemoryOfClosedImageWindowsGoesBack) {
  const std::string path = (dir_.path() / "4k.png").string();
  QImage capture(3840, 2160, QImage::Format_RGB32);
  capture.fill(Qt::darkMagenta);
  ASSERT_TRUE(capture.save(QString::fromStdString(path)));
  // Ten windows show the same file through the shared image cache; pumping after each close lets
  // the window go, leaving the cached pixels to the reclaim.
  for (int i = 0; i < 10; ++i) {
    auto* window = new test::ImageWindow(context_.state.render_caches->images, path, QSize(640, 360));
    window->show();
    pump_for(10ms);
    window->close();
    pump_for(10ms);
  }
  // An editor preview raster, cached on this thread as the canvas leaves it after a frame.
  class NoWindow final : public PreviewPainter {
    // The painter's methods do nothing, so preparing the raster fills the cache without needing a
    // window to draw on.
    void paint_image(const render::DisplayImage&, const QRectF&) override {}
    void paint_quad(const QRectF&, render::Color, double, render::Color, double) override {}
    void paint_path(const QPainterPath&, render::Color) override {}
    void release_image(const render::DisplayImage&) override {}
  } no_window;
  CanvasRenderState marks;
  marks.image_width = 640, marks.image_height = 360;
  marks.annotations.push_back(Annotation::Rectangle{"r", 10, 10, 300, 200, "#FF3B30", 4, {}});
  prepare_preview_raster(no_window, ui_preview_caches(), 0, 0, marks, render::Color{0, 0, 1, 1});
  // A count of zero after the reclaim proves something only if a group was cached before it.
  ASSERT_EQ(ui_preview_caches().group_count(), 1u);
  // A render still queued for the gone window holds its inputs until the queue is cleared.
  auto queued_input = std::make_shared<std::vector<std::uint8_t>>(std::size_t{16} << 20, 1);
  // Taken before the pointer is moved into the queued task. It expires once the queue drops that
  // task, which shows that the 16 MiB buffer was freed and not just uncounted.
  std::weak_ptr<std::vector<std::uint8_t>> input_alive = queued_input;
  render::shared_render_queue().push([input = std::move(queued_input)] { (void)input; });
  ASSERT_EQ(render::shared_render_queue().counters().queued, 1u);
  // Measured with everything still held. The image alone is 3840 × 2160 × 4 bytes, or 32400 KiB,
  // and the final check asks for a drop of more than 24576 KiB, which leaves room for other
  // changes in resident memory.
  const std::int64_t before = vm_rss_kib();
  IdleReclaimer reclaimer(
      IdleReclaimOptions{.delay = kDelay, .recording_is_active = {}, .reclaim = {}});  // the real steps
  reclaimer.arm(context_);
  pump_for(kDelay * 2);
  const std::int64_t after = vm_rss_kib();
  RecordProperty("rss_before_kib", std::to_string(before));
  RecordProperty("rss_after_kib", std::to_string(after));
  EXPECT_EQ(ui_preview_caches().group_count(), 0u);
  EXPECT_EQ(render::shared_render_queue().size(), 0u);
  EXPECT_EQ(render::shared_render_queue().counters().queued, 0u);
  EXPECT_TRUE(input_alive.expired());
  // At least the cached 4K image (32 MiB) is gone.
  EXPECT_LT(after, before - 24 * 1024) << before << " KiB -> " << after << " KiB";
}

}  // namespace
}  // namespace kestrova
