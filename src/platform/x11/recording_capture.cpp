/*
 * Delivers pictures of a root area or of one window's composite pixmap, and tracks when a new one
 * is worth reading. Two X connections share the work: the one in State receives events and owns
 * the damage object and the pixmap, while the grabber's own reads the pixels. wait() turns X
 * events into the flags behind damaged(), closed() and resized(); grab() clears the damage, which
 * re-arms its report. closed and resized stay set once set. Two free functions at the end look up
 * monitor timing and a window's position over short-lived connections.
 */
#include "platform/x11/recording_capture.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>

#include <fmt/format.h>

#include "platform/io/wake_event.h"
#include "platform/x11/screen_grab.h"
#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {

struct RecordingCapture::State {
  XcbDisplay display;  // events: damage, structure, RandR
  std::unique_ptr<ScreenGrabber> grabber;
  std::optional<WakeEvent> wake;
  std::uint8_t damage_event = 0;
  std::uint8_t randr_event = 0;
  bool randr = false;
  xcb_damage_damage_t damage = 0;
  // Area target.
  ScreenRect rect;
  MonitorHandle monitor = 0;
  // Window target.
  xcb_window_t window = 0;
  xcb_pixmap_t pixmap = 0;
  std::uint16_t border = 0;
  std::uint16_t width = 0, height = 0;
  // The pixmap must be named anew before the next window grab. name_pixmap clears this only on
  // full success, so a failed attempt is repeated by the next grab.
  bool pixmap_stale = true;

  bool damaged = true;  // the first grab happens at once
  bool closed = false;
  bool resized = false;

  // The body runs before the members are destroyed, so the connection is still open for these
  // requests. A State from a failed open may have no connection, pixmap or damage, hence the
  // tests.
  ~State() {
    xcb_connection_t* c = display.connection.get();
    if (!c) return;
    if (pixmap) xcb_free_pixmap(c, pixmap);
    if (damage) xcb_damage_destroy(c, damage);
    xcb_flush(c);
  }
};

namespace {

std::expected<std::unique_ptr<RecordingCapture::State>, std::string> open_state() {
  auto s = std::make_unique<RecordingCapture::State>();
  s->display = open_x_display();
  if (!s->display.connection) return std::unexpected("No X display is reachable");
  xcb_connection_t* c = s->display.connection.get();
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (!damage || !damage->present) return std::unexpected("The X server has no DAMAGE extension");
  s->damage_event = damage->first_event;
  // DAMAGE expects the version exchange before its other requests, so this must precede
  // watch_damage.
  auto version = KESTROVA_XCB_REPLY(xcb_damage_query_version, c, xcb_damage_query_version(c, 1, 1), nullptr);
  if (!version) return std::unexpected("The X server's DAMAGE extension did not answer");
  auto grabber = ScreenGrabber::open();
  if (!grabber) return std::unexpected(grabber.error());
  s->grabber = std::move(*grabber);
  auto wake = WakeEvent::create();
  if (!wake) return std::unexpected(fmt::format("Failed to create the capture wake-up: {}", wake.error()));
  s->wake.emplace(std::move(*wake));
  return s;
}

// The non-empty level sends one event when the damage region goes from empty to non-empty and then
// stays quiet. Ten changes between two grabs therefore cost one event, and without the subtract in
// grab() no further one would come.
void watch_damage(RecordingCapture::State& s, xcb_drawable_t drawable) {
  xcb_connection_t* c = s.display.connection.get();
  s.damage = xcb_generate_id(c);
  xcb_damage_create(c, s.damage, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
}

// Points s.pixmap at the window's current contents and takes the frame size from it. A composite
// pixmap belongs to one size and one mapping of the window; the old one would keep showing the old
// picture.
std::expected<void, std::string> name_pixmap(RecordingCapture::State& s) {
  xcb_connection_t* c = s.display.connection.get();
  if (s.pixmap) xcb_free_pixmap(c, s.pixmap);
  s.pixmap = xcb_generate_id(c);
  // The checked request also makes sure the server knows the pixmap before the grabber's separate
  // connection uses its id.
  XcbError error(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, s.window, s.pixmap)));
  if (error) {
    s.pixmap = 0;
    return std::unexpected(
        fmt::format("Failed to open window capture: {}", x_error_text(error.get(), s.window)));
  }
  xcb_generic_error_t* raw = nullptr;
  // Measured on the pixmap, not the window: it includes the border on both sides, so an 800x600
  // window with a border of 2 gives 804x604.
  auto geometry = KESTROVA_XCB_REPLY(xcb_get_geometry, c, xcb_get_geometry(c, s.pixmap), &raw);
  XcbError geometry_error(raw);
  if (!geometry) return std::unexpected("Failed to open window capture: the window has no picture");
  s.width = geometry->width;
  s.height = geometry->height;
  s.pixmap_stale = false;
  return {};
}

// Looks the monitor up in a fresh list. If it is there but does not contain all of rect, resized
// is set: an area ending at x = 1600 does so when the monitor's right edge drops from 1920 to
// 1280. If it is not listed, or the list is empty, the loop falls through to closed.
void check_monitor(RecordingCapture::State& s) {
  for (const auto& m : list_monitors()) {
    if (m.monitor != s.monitor) continue;
    const ScreenRect& r = m.rect;
    if (s.rect.left < r.left || s.rect.top < r.top || s.rect.right > r.right || s.rect.bottom > r.bottom) {
      s.resized = true;
    }
    return;
  }
  s.closed = true;
}

void handle_event(RecordingCapture::State& s, const xcb_generic_event_t* e) {
  // The top bit marks events sent by another client with SendEvent; it is masked off so the codes
  // compare.
  const std::uint8_t type = e->response_type & 0x7F;
  if (type == s.damage_event + XCB_DAMAGE_NOTIFY) {
    s.damaged = true;
    return;
  }
  // randr is set by open_area alone, so a window capture never reaches check_monitor, for which it
  // has no monitor.
  if (s.randr &&
      (type == s.randr_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == s.randr_event + XCB_RANDR_NOTIFY)) {
    check_monitor(s);
    return;
  }
  switch (type) {
    case XCB_DESTROY_NOTIFY:
      if (reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window == s.window) s.closed = true;
      break;
    case XCB_CONFIGURE_NOTIFY: {
      const auto* ce = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
      // Adding the border on both sides matches the pixmap's size. A window that only moved
      // compares equal and keeps its pixmap; a resize sets damaged too, so the new size is grabbed
      // without waiting for a damage report.
      if (ce->window == s.window &&
          (ce->width + 2 * ce->border_width != s.width || ce->height + 2 * ce->border_width != s.height)) {
        s.pixmap_stale = true;
        s.damaged = true;
      }
      break;
    }
    case XCB_MAP_NOTIFY:
      // A window mapped again has a new pixmap.
      if (reinterpret_cast<const xcb_map_notify_event_t*>(e)->window == s.window) {
        s.pixmap_stale = true;
        s.damaged = true;
      }
      break;
    default:
      break;
  }
}

}  // namespace

RecordingCapture::RecordingCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordingCapture::~RecordingCapture() = default;

std::expected<std::unique_ptr<RecordingCapture>, std::string> RecordingCapture::open_area(
    const ScreenRect& rect, MonitorHandle monitor) {
  auto state = open_state();
  if (!state) return std::unexpected(state.error());
  State& s = **state;
  xcb_connection_t* c = s.display.connection.get();
  s.rect = rect;
  s.monitor = monitor;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    s.randr = true;
    s.randr_event = randr->first_event;
    xcb_randr_select_input(c, s.display.screen->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  watch_damage(s, s.display.screen->root);
  x_sync(c);
  // The area's size is fixed, so the segment is made once here and grab() reads without preparing
  // again.
  if (auto ok = s.grabber->prepare(static_cast<std::size_t>(rect.width() * rect.height() * 4)); !ok) {
    return std::unexpected(ok.error());
  }
  return std::unique_ptr<RecordingCapture>(new RecordingCapture(std::move(*state)));
}

std::expected<std::unique_ptr<RecordingCapture>, std::string> RecordingCapture::open_window(
    std::uint32_t window) {
  auto state = open_state();
  if (!state) return std::unexpected(state.error());
  State& s = **state;
  xcb_connection_t* c = s.display.connection.get();
  auto composite =
      KESTROVA_XCB_REPLY(xcb_composite_query_version, c, xcb_composite_query_version(c, 0, 2), nullptr);
  if (!composite) return std::unexpected("XComposite is not available on this system");
  s.window = window;
  // Selected before the pixmap is named, so a resize or remap from here on marks it stale.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  XcbError error(
      xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask)));
  if (error)
    return std::unexpected(
        fmt::format("Failed to open window capture: {}", x_error_text(error.get(), s.window)));
  // Redirection lasts as long as this connection; nothing changes on screen.
  error.reset(xcb_request_check(
      c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  if (error)
    return std::unexpected(
        fmt::format("Failed to open window capture: {}", x_error_text(error.get(), s.window)));
  if (auto named = name_pixmap(s); !named) return std::unexpected(named.error());
  watch_damage(s, window);
  x_sync(c);
  return std::unique_ptr<RecordingCapture>(new RecordingCapture(std::move(*state)));
}

void RecordingCapture::wait(int timeout_ms) {
  State& s = *state_;
  xcb_connection_t* c = s.display.connection.get();
  bool any = false;
  // Drain xcb's own queue first: replies read elsewhere on this connection may have pulled events
  // off the socket, and poll() would then sleep although events are waiting.
  while (auto* e = xcb_poll_for_event(c)) {
    handle_event(s, e);
    std::free(e);
    any = true;
  }
  if (xcb_connection_has_error(c)) {
    s.closed = true;
    return;
  }
  if (any || timeout_ms <= 0) return;
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {s.wake->fd(), POLLIN, 0}};
  // A timeout and a signal both end the wait here, so callers can't count on the full time having
  // passed.
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  if (fds[1].revents & POLLIN) {
    std::uint64_t count = 0;  // a wake-up is consumed: the next wait sleeps again
    [[maybe_unused]] auto n = ::read(s.wake->fd(), &count, sizeof count);
  }
  if (fds[0].revents & POLLIN) {
    while (auto* e = xcb_poll_for_event(c)) {
      handle_event(s, e);
      std::free(e);
    }
  }
}

void RecordingCapture::wake() {
  state_->wake->signal();
}
bool RecordingCapture::damaged() const {
  return state_->damaged;
}
bool RecordingCapture::closed() const {
  return state_->closed;
}
bool RecordingCapture::resized() const {
  return state_->resized;
}

std::expected<CaptureFrameView, std::string> RecordingCapture::grab() {
  State& s = *state_;
  xcb_connection_t* c = s.display.connection.get();
  // Empty the damage first: a change during the read is reported again.
  xcb_damage_subtract(c, s.damage, XCB_NONE, XCB_NONE);
  xcb_flush(c);
  s.damaged = false;
  if (s.window) {
    if (s.pixmap_stale) {
      if (auto named = name_pixmap(s); !named) return std::unexpected(named.error());
    }
    const ScreenRect rect{0, 0, s.width, s.height};
    // prepare() returns at once while the segment is large enough; it is called per frame because
    // the window may have grown.
    if (auto ok = s.grabber->prepare(std::size_t{s.width} * s.height * 4); !ok)
      return std::unexpected(ok.error());
    auto pixels = s.grabber->read_drawable(s.pixmap, rect);
    if (!pixels) return std::unexpected(pixels.error());
    return CaptureFrameView{*pixels, s.width, s.height, std::size_t{s.width} * 4};
  }
  auto pixels = s.grabber->read_root(s.rect);
  if (!pixels) return std::unexpected(pixels.error());
  auto w = static_cast<std::uint32_t>(s.rect.width());
  return CaptureFrameView{*pixels, w, static_cast<std::uint32_t>(s.rect.height()), std::size_t{w} * 4};
}

// Starts with a zeroed entry per monitor and fills in those it can resolve along monitor, first
// output, CRTC and mode; an early exit or skip leaves zeros and keeps the indexes aligned. The
// refresh rate follows as dot_clock / (htotal * vtotal): 148500000 / (2200 * 1125) = 60 Hz.
std::vector<MonitorMode> monitor_modes(const std::vector<DisplayInfo>& monitors) {
  std::vector<MonitorMode> out(monitors.size());
  XcbDisplay d = open_x_display();
  if (!d.connection) return out;
  xcb_connection_t* c = d.connection.get();
  xcb_window_t root = d.screen->root;
  auto resources = KESTROVA_XCB_REPLY(xcb_randr_get_screen_resources_current, c,
                                      xcb_randr_get_screen_resources_current(c, root), nullptr);
  auto listed = KESTROVA_XCB_REPLY(xcb_randr_get_monitors, c, xcb_randr_get_monitors(c, root, 1), nullptr);
  if (!resources || !listed) return out;
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
  const int mode_count = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    std::size_t index = monitors.size();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      if (monitors[i].monitor == it.data->name) index = i;
    }
    if (index == monitors.size() || xcb_randr_monitor_info_outputs_length(it.data) == 0) continue;
    xcb_randr_output_t output = xcb_randr_monitor_info_outputs(it.data)[0];
    auto info =
        KESTROVA_XCB_REPLY(xcb_randr_get_output_info, c,
                           xcb_randr_get_output_info(c, output, resources->config_timestamp), nullptr);
    if (!info || !info->crtc) continue;
    auto crtc =
        KESTROVA_XCB_REPLY(xcb_randr_get_crtc_info, c,
                           xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr);
    if (!crtc) continue;
    for (int m = 0; m < mode_count; ++m) {
      if (modes[m].id == crtc->mode) out[index] = {modes[m].dot_clock, modes[m].htotal, modes[m].vtotal};
    }
  }
  return out;
}

// The position comes from translating the window's own origin, since its geometry is relative to
// the parent, often a window manager's frame. A window at 4,28 in a frame at 100,200 has left 104
// and top 228; with a width of 800, right is 904. Each query is tested because the window can
// vanish between them.
std::optional<ScreenRect> window_root_rect(std::uint32_t window) {
  XcbDisplay d = open_x_display();
  if (!d.connection || window == 0) return std::nullopt;
  xcb_connection_t* c = d.connection.get();
  auto attributes =
      KESTROVA_XCB_REPLY(xcb_get_window_attributes, c, xcb_get_window_attributes(c, window), nullptr);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  auto geometry = KESTROVA_XCB_REPLY(xcb_get_geometry, c, xcb_get_geometry(c, window), nullptr);
  if (!geometry) return std::nullopt;
  auto at = KESTROVA_XCB_REPLY(xcb_translate_coordinates, c,
                               xcb_translate_coordinates(c, window, d.screen->root, 0, 0), nullptr);
  if (!at) return std::nullopt;
  return ScreenRect{at->dst_x, at->dst_y, at->dst_x + geometry->width, at->dst_y + geometry->height};
}

}  // namespace kestrova::platform
