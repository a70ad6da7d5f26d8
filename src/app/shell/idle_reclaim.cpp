/*
 * Decides when the application counts as idle and then frees memory that can be built up again.
 * The idle test runs twice, at the arming and when the wait ends, because a capture, recording or
 * window may have begun in between. Nothing here polls: an arming refused while something is
 * active is not retried, so whatever ends that activity has to arm again.
 */
#include "app/shell/idle_reclaim.h"

#include <QApplication>
#include <QPixmapCache>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/capture/capture_coordinator.h"
#include "app/capture/desktop_icons.h"
#include "app/context/app_context.h"
#include "app/context/recording_state.h"
#include "app/render/render_caches.h"
#include "app/render/shared_render_queue.h"
#include "app/windows/editor/stage/preview_raster.h"
#include "common/sync/thread_check.h"
#include "platform/memory/release_memory.h"

namespace kestrova {
namespace {

// A cycle counts as running while a generation is unreleased, even with no overlay window left,
// and while overlay windows remain.
bool capture_cycle_active(const AppContext& context) {
  if (!context.capture) return false;
  const CaptureOverlayState& state = context.capture->overlay_state();
  return state.unreleased_generation.has_value() || !state.overlay_windows.empty();
}

// Windows a user has open. Hidden windows kept for reuse (the tray menu, pooled overlays) are not shown,
// and tool tips, pop-up menus and the tray icon's own embed window come and go without being a window
// the user works in.
bool any_window_open() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::ToolTip || type == Qt::Popup || type == Qt::Desktop) continue;
    // Matched by class name because the class is private to Qt.
    if (widget->inherits("QSystemTrayIconSys")) continue;
    return true;
  }
  return false;
}

}  // namespace

IdleReclaimer::IdleReclaimer(IdleReclaimOptions options)
    : options_(std::move(options)), waits_(std::make_unique<QObject>()) {
  // An empty `reclaim` gets the real steps here, so the timer can call it unchecked.
  if (!options_.reclaim) options_.reclaim = reclaim_idle_memory;
}

IdleReclaimer::~IdleReclaimer() = default;
IdleReclaimer::IdleReclaimer(IdleReclaimer&&) noexcept = default;

bool IdleReclaimer::should_reclaim_memory(AppContext& context) const {
  KESTROVA_CHECK_UI_THREAD();
  if (desktop_icons_closed()) return false;  // quitting
  if (options_.recording_is_active && options_.recording_is_active()) return false;
  if (capture_cycle_active(context)) return false;
  if (MICROPHONE_TEST_ACTIVE || CAMERA_TEST_PREVIEW_ACTIVE || TIMER_CAPTURE_BUSY || SCROLL_CAPTURE_ACTIVE) {
    return false;
  }
  return !any_window_open();
}

void IdleReclaimer::arm(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (!context.state.daemon) return;
  // Raised before the idle test, so even a refused arming cancels a wait under way. With a 5 s
  // delay, armed at 0 s and again at 3 s, the first timer finds 2 instead of its 1 at 5 s and
  // stops; the second may reclaim at 8 s.
  const std::uint64_t armed = ++generation_;
  context.trace.line("idle", "arm");
  if (!should_reclaim_memory(context)) return;  // a later arming tries again
  QTimer::singleShot(options_.delay, waits_.get(), [this, &context, armed] {
    if (generation_ != armed || !should_reclaim_memory(context)) return;
    context.trace.line("idle", "reclaim");
    options_.reclaim(context);
  });
}

void arm_idle_reclaim(AppContext& context) {
  // Main thread only.
  static IdleReclaimer reclaimer(IdleReclaimOptions{
      .delay = std::chrono::milliseconds(5000), .recording_is_active = recording_is_active, .reclaim = {}});
  reclaimer.arm(context);
}

void reclaim_idle_memory(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  render::clear_shared_render_queue();
  render::clear_render_caches(*context.state.render_caches);
  ui_preview_caches().clear_preview_caches(nullptr);  // nothing is on screen to release from
  QPixmapCache::clear();
  context.windows.close(WindowKind::CapturePreview);
  if (context.capture) context.capture->trim_overlays();
  // Last, so that what the steps before it freed can go back to the system too.
  trim_working_set();
}

void trim_working_set() {
  platform::trim_process_memory();
}

}  // namespace kestrova
