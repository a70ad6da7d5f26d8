/*
 * Owns the camera bubble's popup for the UI thread: creates it hidden, shows, drags, paints, hides
 * and destroys it. The window's own state sits in a thread-local slot, while phase, position and
 * latest frame sit in a shared record, each read or written under its own lock. A window is
 * ensured first and shown later, once its generation is marked ready; painting pulls whatever
 * frame is newest at that moment. Work that talks to the server ends by posting a task that
 * dispatches events queued meanwhile.
 */
#include "daemon/camera/preview_window.h"

#include "common/json/json.h"
#include "common/sync/thread_check.h"
#include "common/wire/wire.h"
#include "daemon/ui/window_services.h"
#include "platform/x11/monitors.h"

namespace kestrova {

std::shared_ptr<CameraPreviewShared> camera_preview_shared() {
  // Process-wide: a recording's camera track reaches the preview's record without the module.
  static const auto shared = std::make_shared<CameraPreviewShared>();
  return shared;
}

// The pointer is copied under the lock and used after it, so the UI thread object outlives the
// call and post never runs with ui_lock held. Without a UI thread the task is dropped.
void post_preview_task(CameraPreviewShared& shared, UiTask task) {
  std::shared_ptr<DaemonUiThread> ui;
  {
    std::lock_guard lock(shared.ui_lock);
    ui = shared.ui;
  }
  if (ui) ui->post(std::move(task));
}

PreviewWindowSlot& preview_window_slot() {
  KESTROVA_CHECK_UI_THREAD();
  // Being thread-local, the slot needs no lock, but a call from another thread would get a
  // separate, empty record.
  thread_local PreviewWindowSlot slot;
  return slot;
}

namespace {

// Replies read while talking to the server may have queued the pointer's events without the socket
// turning readable again: have them dispatched after this task.
void dispatch_later(CameraPreviewShared& shared) {
  post_preview_task(shared, [] { dispatch_key_presses(); });
}

void store_position(CameraPreviewShared& shared, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(shared.position_lock);
  shared.position = {true, x, y};
}

// Reads the place back from the server instead of trusting the drag's arithmetic; if that fails,
// nothing is stored or announced.
void publish_preview_position(platform::XWindowSystem& windows, PreviewWindowSlot& slot) {
  auto origin = windows.window_origin(slot.window);
  if (!origin) return;
  if (slot.shared) store_position(*slot.shared, origin->first, origin->second);
  emit_event("camera-preview:position-changed", Json{{"x", origin->first}, {"y", origin->second}});
}

// Dragging by hand: override-redirect windows get no move from a window manager.
void on_pointer(const platform::PointerEvent& event) {
  PreviewWindowSlot& slot = preview_window_slot();
  if (!slot.present || event.window != slot.window) return;
  auto windows = ui_window_system();
  if (!windows) return;
  using Kind = platform::PointerEvent::Kind;
  switch (event.kind) {
    case Kind::Press: {
      if (event.button != 1 || slot.dragging) return;
      auto origin = (*windows)->window_origin(slot.window);
      if (!origin) return;
      slot.dragging = true;
      // The offset keeps the grabbed point under the pointer: a press at 500 on a window at 420
      // gives 80, so motion to 510 moves the window to 430.
      slot.grab_dx = event.root_x - origin->first;
      slot.grab_dy = event.root_y - origin->second;
      return;
    }
    case Kind::Motion:
      if (!slot.dragging) return;
      (*windows)->move_window(slot.window, event.root_x - slot.grab_dx, event.root_y - slot.grab_dy);
      return;
    case Kind::Release:
      if (event.button != 1 || !slot.dragging) return;
      slot.dragging = false;
      (*windows)->move_window(slot.window, event.root_x - slot.grab_dx, event.root_y - slot.grab_dy);
      (*windows)->sync();
      // Runs after the sync, so the final move has been sent before the origin is read.
      publish_preview_position(**windows, slot);
      return;
  }
}

void paint(platform::XWindowSystem& windows, const PreviewWindowSlot& slot) {
  std::optional<PreviewFrame> frame;
  if (slot.shared) {
    // Held only while taking the reference; scaling and drawing run unlocked and do not hold up a
    // thread storing the next frame.
    std::lock_guard lock(slot.shared->frame_slot->lock);
    frame = slot.shared->frame_slot->frame;  // a reference to the pixels, not a copy
  }
  const CapturedPixels picture =
      paint_preview(frame ? &*frame : nullptr, slot.geometry, slot.mirrored ? Mirror::Yes : Mirror::No);
  (void)windows.set_window_picture(slot.window, picture);
  windows.sync();
  if (slot.shared) dispatch_later(*slot.shared);
}

}  // namespace

bool apply_content_protection(platform::XWindowId /*window*/, bool /*enabled*/) {
  return true;
}

std::expected<platform::XWindowId, PreviewWindowError> ensure_preview_window(
    const std::shared_ptr<CameraPreviewShared>& shared, std::optional<std::int32_t> x,
    std::optional<std::int32_t> y, bool mirrored, bool protection) {
  PreviewWindowSlot& slot = preview_window_slot();
  auto windows = ui_window_system();
  // An existing window is updated without a repaint, so a changed mirror setting shows at the next
  // paint.
  if (slot.present) {
    if (!apply_content_protection(slot.window, protection))
      return std::unexpected(PreviewWindowError::ContentProtection);
    if (x && y && windows) {
      (*windows)->move_window(slot.window, *x, *y);
      (*windows)->set_window_topmost(slot.window);
      (*windows)->sync();
      dispatch_later(*shared);
      store_position(*shared, *x, *y);
    }
    slot.shared = shared;
    slot.mirrored = mirrored;
    slot.content_protection = protection;
    return slot.window;
  }
  if (!windows) return std::unexpected(PreviewWindowError::Window);
  platform::XWindowSystem& ws = **windows;
  // The 270-pixel square is provisional: place_window below applies the real place and the
  // dpi-scaled side, for example 405 at 144 dpi.
  auto window =
      ws.create_popup_window("KestrovaCameraPreview",
                             {x.value_or(100), y.value_or(100), x.value_or(100) + 270, y.value_or(100) + 270},
                             platform::PopupInput::Pointer);
  if (!window) return std::unexpected(PreviewWindowError::Window);
  const PreviewGeometry geometry = preview_geometry(ws.resource_dpi());
  ScreenPoint place;
  // The position lock taken in the second condition lasts through the final else, and is released
  // before store_position takes it again.
  if (x && y) {
    place = {*x, *y};
  } else if (std::lock_guard lock(shared->position_lock); shared->position.known) {
    place = {shared->position.x, shared->position.y};
  } else {
    place = default_preview_place(platform::list_monitors(), geometry.side);
  }
  ws.place_window(*window, {place.x, place.y, place.x + geometry.side, place.y + geometry.side},
                  std::nullopt);
  ws.make_window_opaque(*window);
  // The slot is still untouched here, so destroying the window is all the cleanup a refusal needs.
  if (!apply_content_protection(*window, protection)) {
    ws.destroy_window(*window);
    return std::unexpected(PreviewWindowError::ContentProtection);
  }
  ws.set_window_shape(*window, preview_shape(geometry));
  store_position(*shared, place.x, place.y);
  slot.present = true;
  slot.window = *window;
  slot.shared = shared;
  slot.mirrored = mirrored;
  slot.content_protection = protection;
  slot.geometry = geometry;
  slot.dragging = false;
  // Set after the slot is filled, because on_pointer ignores events unless the slot is present and
  // names their window.
  set_pointer_handler(on_pointer);
  paint(ws, slot);  // black until the first frame
  return *window;
}

bool show_preview_if_ready(platform::XWindowId window, CameraPreviewShared& shared,
                           std::uint64_t generation) {
  {
    // Checking the generation and marking it visible under one lock keeps a newer generation from
    // slipping in between; the window calls follow unlocked.
    std::lock_guard lock(shared.phase_lock);
    if (shared.phase.generation != generation || !shared.phase.ready) return false;
    shared.phase.visible = true;
  }
  if (auto windows = ui_window_system()) {
    (*windows)->show_window_no_activate(window);
    (*windows)->set_window_topmost(window);
    (*windows)->sync();
    dispatch_later(shared);
  }
  return true;
}

bool camera_preview_hide_window(CameraPreviewShared& shared, std::uint64_t generation) {
  {
    std::lock_guard lock(shared.phase_lock);
    if (shared.phase.generation != generation) return false;  // a newer generation owns the window
    shared.phase.visible = false;
  }
  // With no window there is nothing to hide, yet the result is still true because the generation
  // matched.
  const PreviewWindowSlot& slot = preview_window_slot();
  if (slot.present) {
    if (auto windows = ui_window_system()) {
      (*windows)->hide_window(slot.window);
      (*windows)->sync();
    }
  }
  return true;
}

void destroy_preview_window(CameraPreviewShared& shared) {
  PreviewWindowSlot& slot = preview_window_slot();
  // Drops the slot's reference first, so the caller must keep the record alive through another
  // one. The remembered position stays for the next window.
  slot.shared.reset();
  if (slot.present) {
    slot.present = false;
    slot.dragging = false;
    set_pointer_handler({});
    if (auto windows = ui_window_system()) {
      (*windows)->destroy_window(slot.window);
      (*windows)->sync();
    }
  }
  std::lock_guard lock(shared.frame_slot->lock);
  // Without this, a reopened bubble would first paint the old picture instead of black.
  shared.frame_slot->frame.reset();
}

void repaint_preview_window(const CameraPreviewShared& shared) {
  const PreviewWindowSlot& slot = preview_window_slot();
  if (!slot.present || slot.shared.get() != &shared) return;
  if (auto windows = ui_window_system()) paint(**windows, slot);
}

}  // namespace kestrova
