/*
 * Draws a coloured ring around another window and keeps it aligned. Request handlers check the
 * parameters and post a task to the UI thread, which creates, moves or destroys the ring and sends
 * the deferred answer. One shared slot records the ring and the windows being watched, and it is
 * used by those tasks and by the window change handler they install. The handler holds a raw
 * pointer to the slot, so the ring has to be removed before the slot goes.
 */
#include "daemon/modules/recording_overlay.h"

#include <cmath>
#include <optional>

#include "common/contract/requests.h"
#include "common/geometry/rounded_corner.h"
#include "common/sync/thread_check.h"
#include "daemon/ui/ui_thread.h"
#include "daemon/ui/window_services.h"

namespace kestrova {
namespace {

struct RingColour {
  std::uint8_t red = 0x88, green = 0x92, blue = 0xEF;
};

}  // namespace

// The module's ring, shared with its UI tasks. UI thread only; no lock.
struct HighlightSlot {
  bool present = false;
  XWindowId followed = 0;
  XWindowId frame = 0;  // the followed window's ancestor under the root, watched too
  XWindowId ring = 0;
  std::optional<XWindowId> insert_after;  // stacked below this window's frame; none: on top
  RingColour colour;
};

namespace {

// Absent or unusable text gives no colour, and the caller falls back to the default. The first
// character is skipped and the bytes are cut out by shifts: 0x8892EF becomes 0x88, 0x92 and 0xEF.
std::optional<RingColour> parse_colour(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto hex = normalize_hex_color(*text);
  if (!hex) return std::nullopt;
  const unsigned long v = std::stoul(hex->substr(1), nullptr, 16);
  return RingColour{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                    static_cast<std::uint8_t>(v)};
}

// Does nothing when no ring is present, so callers need not check first. The handler is dropped
// before the windows are unwatched and destroyed, which keeps changes caused by the teardown from
// reaching the slot.
void remove_highlight(HighlightSlot& s) {
  KESTROVA_CHECK_UI_THREAD();
  if (!s.present) return;
  s.present = false;
  set_window_change_handler({});
  if (auto windows = ui_window_system()) {
    (*windows)->watch_window(s.followed, false);
    // The frame has a watch of its own only when it differs from the window; the same test guards
    // adding and removing it, so the two pair up.
    if (s.frame != s.followed) (*windows)->watch_window(s.frame, false);
    (*windows)->destroy_window(s.ring);
    (*windows)->sync();
  }
}

void place_highlight(HighlightSlot& s, platform::XWindowSystem& windows, DaemonUiThread& ui) {
  auto followed = windows.query_foreign_window(s.followed);
  if (followed && followed->frame != s.frame) {
    // Reparented (a window manager took it, or let it go): follow the new frame.
    if (s.frame != s.followed) windows.watch_window(s.frame, false);
    s.frame = followed->frame;
    if (s.frame != s.followed) windows.watch_window(s.frame, true);
  }
  // Sizes follow the DPI, never taken below 96, in whole-number steps: 96 gives thickness 1 and
  // radius 8, 144 gives 1 and 12, 192 gives 2 and 16.
  const std::int32_t dpi = static_cast<std::int32_t>(std::max<std::uint32_t>(windows.resource_dpi(), 96));
  const std::int32_t t = dpi / 96;
  const std::int32_t r = dpi / 12;
  const ScreenRect& b = followed ? followed->bounds : ScreenRect{};
  // The ring window reaches 2t past the followed bounds on each side, so a window 800 wide at 96
  // DPI gets a ring 804 wide. As the ring itself is t thick, a gap of t stays free between the
  // two. A vanished window has empty bounds but still yields w = 4t, so the test below has to look
  // at `followed` itself.
  const std::int32_t w = static_cast<std::int32_t>(std::max<std::int64_t>(b.width() + 4 * t, 0));
  const std::int32_t h = static_cast<std::int32_t>(std::max<std::int64_t>(b.height() + 4 * t, 0));
  if (!followed || !followed->showable || w == 0 || h == 0) {
    // Only hidden, with the watches left in place, so a later change of the window can bring the
    // ring back.
    windows.hide_window(s.ring);
    windows.sync();
    return;
  }
  std::optional<XWindowId> below;
  // Looked up again at each placement because that window's frame can change too; if it is gone,
  // `below` stays empty and the ring goes on top.
  if (s.insert_after) {
    if (auto other = windows.query_foreign_window(*s.insert_after)) below = other->frame;
  }
  windows.place_window(s.ring, {b.left - 2 * t, b.top - 2 * t, b.left - 2 * t + w, b.top - 2 * t + h}, below);
  windows.set_window_shape(s.ring, highlight_ring_shape(w, h, t, r));
  windows.show_window_no_activate(s.ring);
  windows.sync();
  // Replies may have queued the followed window's next changes without the socket turning readable.
  ui.post([] { dispatch_key_presses(); });
}

// Replaces any earlier ring and answers `id` on each path. `present` is set only once the ring
// window exists, so an early return leaves the slot marked empty.
void show_window_highlight(HighlightSlot& s, DaemonUiThread& ui, const std::string& id, XWindowId window,
                           RingColour colour, std::optional<XWindowId> insert_after) {
  KESTROVA_CHECK_UI_THREAD();
  remove_highlight(s);
  s.colour = colour;
  auto windows = ui_window_system();
  if (!windows) return Responder::send_success(id, Json{{"visible", false}});
  auto followed = (*windows)->query_foreign_window(window);
  if (!followed || !followed->showable) return Responder::send_success(id, Json{{"visible", false}});
  // The 1 x 1 size is a placeholder; place_highlight sets the real bounds and shape before the
  // ring is shown.
  auto ring = (*windows)->create_popup_window("KestrovaRecordingHighlight", {0, 0, 1, 1});
  if (!ring) return Responder::send_error(id, "WINDOW_ERROR", "Failed to create recording highlight window");
  (*windows)->make_window_opaque(*ring);
  (*windows)->set_window_colour(*ring, colour.red, colour.green, colour.blue);
  s.followed = window;
  s.frame = followed->frame;
  s.ring = *ring;
  s.insert_after = insert_after;
  s.present = true;
  (*windows)->watch_window(s.followed, true);
  if (s.frame != s.followed) (*windows)->watch_window(s.frame, true);
  // Any change of the followed window or its frame places the ring again (or hides it).
  // The handler lives in the UI thread's window services, which that thread object owns; removing the
  // ring removes the handler, so the slot outlives it.
  set_window_change_handler([slot = &s, ui = &ui](XWindowId) {
    if (!slot->present) return;
    if (auto w = ui_window_system()) place_highlight(*slot, **w, *ui);
  });
  place_highlight(s, **windows, ui);
  Responder::send_success(id, Json{{"visible", true}});
}

}  // namespace

// Goes down the rows: those in the top and bottom `thickness` give one span, those between give a
// left and a right one. With w = 10, h = 6, thickness 1 and no corner insets, rows 0 and 5 span 0
// to 10, and rows 1 to 4 merge into the bands 0 to 1 and 9 to 10, four rectangles in all.
std::vector<ScreenRect> highlight_ring_shape(std::int32_t w, std::int32_t h, std::int32_t thickness,
                                             std::int32_t radius) {
  std::vector<ScreenRect> rows;
  const std::int32_t inner_radius = std::max(radius - thickness, 0);
  const std::int32_t inner_h = h - 2 * thickness;
  // Drops empty spans. The search goes back only through bands that end exactly at y, so a band is
  // never stretched across a gap.
  auto add = [&](std::int32_t left, std::int32_t right, std::int32_t y) {
    if (right <= left) return;
    // Rows with the same span join the band above.
    for (auto it = rows.rbegin(); it != rows.rend() && it->bottom == y; ++it) {
      if (it->left == left && it->right == right) {
        it->bottom = y + 1;
        return;
      }
    }
    rows.push_back({left, y, right, y + 1});
  };
  for (std::int32_t y = 0; y < h; ++y) {
    const std::int32_t a = rounded_corner_inset(y, h, radius);
    if (y >= thickness && y < h - thickness && inner_h > 0) {
      const std::int32_t b = rounded_corner_inset(y - thickness, inner_h, inner_radius);
      add(a, thickness + b, y);
      add(w - thickness - b, w - a, y);
    } else {
      add(a, w - a, y);
    }
  }
  return rows;
}

RecordingOverlayModule::RecordingOverlayModule(std::shared_ptr<DaemonUiThread> ui)
    : ui_(std::move(ui)), slot_(std::make_shared<HighlightSlot>()) {}

RecordingOverlayModule::~RecordingOverlayModule() {
  // The ring belongs to the UI thread: it takes it down, silently, with the last reference.
  ui_->post([slot = std::move(slot_)] { remove_highlight(*slot); });
}

HandlerOutcome RecordingOverlayModule::handle(const Request& request) {
  if (request.method == "show") {
    // The area is read for its errors alone; a malformed request is refused here and leaves the
    // ring as it is.
    if (auto rect = read_overlay_show_params(request); !rect) {
      return HandlerOutcome::error(rect.error().code, rect.error().message);
    }
    ui_->post([slot = slot_, id = request.id] {
      remove_highlight(*slot);
      Responder::send_success(id, Json{{"visible", false}});
    });
    return HandlerOutcome::deferred();
  }
  if (request.method == "showWindow") {
    auto params = read_overlay_show_window_params(request);
    if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
    const RingColour colour = parse_colour(params->color).value_or(RingColour{});
    const auto window = static_cast<XWindowId>(params->window_id);
    std::optional<XWindowId> below;
    if (params->below_window_id) below = static_cast<XWindowId>(*params->below_window_id);
    // The slot is captured as a shared pointer, so it survives the module while the task waits.
    // The UI thread is captured as a plain pointer and must still exist when the task runs.
    ui_->post([slot = slot_, ui = ui_.get(), id = request.id, window, colour, below] {
      show_window_highlight(*slot, *ui, id, window, colour, below);
    });
    return HandlerOutcome::deferred();
  }
  if (request.method == "hide") {
    ui_->post([slot = slot_, id = request.id] {
      remove_highlight(*slot);
      Responder::send_success(id, Json{{"visible", false}});
    });
    return HandlerOutcome::deferred();
  }
  return unknown_method_error(request.method);
}

}  // namespace kestrova
