/*
 * Creates, places, paints and watches X11 windows, and sets window-manager properties that Qt does
 * not. The free functions and the server hold work on Qt's own connection and do nothing when Qt
 * is not running on X11. `XWindowSystem` works on the connection kept in its `State`. Its setters
 * mostly queue requests without flushing, so they reach the server with a later flush or a call
 * that waits for a reply. Incoming events take one path: `read_events` drains the connection and
 * sorts them into three queues, and each `take_` method empties one of them.
 */
#include "platform/x11/ui_windows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <xcb/shape.h>
#include <xcb/xinput.h>
#include <QGuiApplication>

#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {
namespace {

// The atom is created if the server does not have it yet, so XCB_ATOM_NONE here means the request
// failed, not that the name is unknown.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto reply = KESTROVA_XCB_REPLY(xcb_intern_atom, c,
                                  xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                                  nullptr);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

VirtualKey virtual_key_of(xcb_keysym_t keysym) {
  switch (keysym) {
    case 0x0020:
      return VirtualKey::Space;  // XK_space
    case 0xff1b:
      return VirtualKey::Escape;   // XK_Escape
    case 0xff0d:                   // XK_Return
    case 0xff8d:
      return VirtualKey::Enter;  // XK_KP_Enter
    default:
      return VirtualKey::None;
  }
}

// The length sent counts both terminators: a class of "grab" goes out as 10 bytes, the name twice
// with a NUL after each.
void put_window_class(xcb_connection_t* c, xcb_window_t window, std::string_view class_name) {
  // WM_CLASS is "instance\0class\0".
  std::string wm_class = fmt::format("{}{}{}", class_name, '\0', class_name);
  wm_class.push_back('\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
}

// The window whose structure or properties an event reports.
std::optional<XWindowId> changed_window(const xcb_generic_event_t* e) {
  // The mask strips the bit that marks events sent by other clients, so a synthetic
  // ConfigureNotify from a window manager counts like a real one.
  switch (e->response_type & 0x7F) {
    case XCB_CONFIGURE_NOTIFY:
      return reinterpret_cast<const xcb_configure_notify_event_t*>(e)->event;
    case XCB_MAP_NOTIFY:
      return reinterpret_cast<const xcb_map_notify_event_t*>(e)->event;
    case XCB_UNMAP_NOTIFY:
      return reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->event;
    case XCB_DESTROY_NOTIFY:
      return reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->event;
    case XCB_REPARENT_NOTIFY:
      return reinterpret_cast<const xcb_reparent_notify_event_t*>(e)->event;
    case XCB_PROPERTY_NOTIFY:
      return reinterpret_cast<const xcb_property_notify_event_t*>(e)->window;
    default:
      return std::nullopt;
  }
}

// Four CARD32 extents (left, right, top, bottom) of a window property; zeros when absent.
std::array<std::int32_t, 4> extents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) {
  std::array<std::int32_t, 4> out{};
  if (atom == XCB_ATOM_NONE) return out;
  auto reply = KESTROVA_XCB_REPLY(xcb_get_property, c,
                                  xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  // A property of another type comes back without a value, and one with fewer than four numbers is
  // too short. Both count as absent, so callers can add and subtract the result without checking.
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 16) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::int32_t>(v[i]);
  }
  return out;
}

}  // namespace

// The flush is needed because the property is queued on Qt's connection, which may otherwise sit
// idle with the request still in its buffer.
void set_qt_window_class(std::uintptr_t window, std::string_view class_name) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  put_window_class(x11->connection(), static_cast<xcb_window_t>(window), class_name);
  xcb_flush(x11->connection());
}

// Locks the window's proportions by giving the window manager the same ratio as minimum and
// maximum. For 1920 x 1080, fields 11 and 13 become 1920 and fields 12 and 14 become 1080. A zero
// side is ignored, since it gives no ratio.
void set_qt_window_aspect(std::uintptr_t window, std::uint32_t width, std::uint32_t height) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection() || width == 0 || height == 0) return;
  xcb_connection_t* c = x11->connection();
  const auto id = static_cast<xcb_window_t>(window);
  // ICCCM WM_SIZE_HINTS: 18 CARD32 (flags, x, y, w, h, min w/h, max w/h, increments, min aspect
  // num/den, max aspect num/den, base w/h, gravity); PAspect is bit 7.
  constexpr std::uint32_t kFields = 18, kAspectFlag = 1u << 7, kMinAspect = 11;
  // The property is replaced as a whole below, so the present hints are read first and kept.
  // Fields that a shorter or missing property does not supply stay zero, and their flag bits stay
  // clear.
  std::array<std::uint32_t, kFields> hints{};
  auto reply = KESTROVA_XCB_REPLY(
      xcb_get_property, c,
      xcb_get_property(c, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kFields), nullptr);
  if (reply && reply->format == 32) {
    const auto n = std::min<std::size_t>(xcb_get_property_value_length(reply.get()) / 4, kFields);
    std::memcpy(hints.data(), xcb_get_property_value(reply.get()), n * 4);
  }
  hints[0] |= kAspectFlag;
  hints[kMinAspect] = hints[kMinAspect + 2] = width;
  hints[kMinAspect + 1] = hints[kMinAspect + 3] = height;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      kFields, hints.data());
  xcb_flush(c);
}

namespace {

// The connection belongs to Qt: use it, but never close it. Null when there is no application
// object or its platform is not X11.
xcb_connection_t* qt_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

std::optional<std::uint32_t> card32_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                             xcb_atom_t type) {
  auto reply =
      KESTROVA_XCB_REPLY(xcb_get_property, c, xcb_get_property(c, 0, window, atom, type, 0, 1), nullptr);
  // A missing window, a missing property and a property of another type all end here as nullopt,
  // because the server then returns an error or an empty value.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

// Compares server timestamps, which are 32-bit milliseconds and wrap after about 49.7 days. The
// unsigned difference must be under half the range: with a = 5 and b = 0xFFFFFFF0 it is 21, so a
// is later although its number is smaller. Equal times, and times exactly half the range apart,
// are not later in either direction.
bool x_time_later(std::uint32_t a, std::uint32_t b) {
  return a != b && static_cast<std::uint32_t>(a - b) < 0x80000000u;
}

void set_qt_window_user_time(std::uintptr_t window, std::uint32_t time) {
  xcb_connection_t* c = qt_connection();
  // Zero has a meaning of its own in this property: it asks the window manager not to focus the
  // window when it is mapped. It is therefore never written as a time.
  if (!c || time == 0) return;
  const auto id = static_cast<xcb_window_t>(window);
  const xcb_atom_t user_time = intern(c, "_NET_WM_USER_TIME");
  const xcb_atom_t time_window = intern(c, "_NET_WM_USER_TIME_WINDOW");
  if (user_time == XCB_ATOM_NONE) return;
  // A toolkit may name a separate window that carries the user time. When it does, window managers
  // read the property there, so writing it to the main window would have no effect.
  xcb_window_t target = id;
  if (auto named = card32_property(c, id, time_window, XCB_ATOM_WINDOW); named && *named != XCB_NONE) {
    target = *named;
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, user_time, XCB_ATOM_CARDINAL, 32, 1, &time);
  xcb_flush(c);
}

// Returns true when the request was sent, not when the window became active: the window manager
// may still refuse, for instance when `time` is older than the user's last action elsewhere.
bool request_qt_window_activation(std::uintptr_t window, std::uint32_t time) {
  xcb_connection_t* c = qt_connection();
  if (!c) return false;
  const xcb_atom_t active = intern(c, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t supported = intern(c, "_NET_SUPPORTED");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (active == XCB_ATOM_NONE || supported == XCB_ATOM_NONE || !screen) return false;
  // Without a window manager that takes the request, nobody would act on it.
  auto list = KESTROVA_XCB_REPLY(
      xcb_get_property, c, xcb_get_property(c, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
  if (!list || list->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(list.get())) / 4;
  // An empty list gives a count of zero, so the search ends at once and the function reports
  // false.
  if (std::find(atoms, atoms + count, active) == atoms + count) return false;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window);
  message.type = active;
  message.data.data32[0] = 1;  // source: an application
  message.data.data32[1] = time;
  // Window managers listen on the root window with these two masks. Sent to the window itself, the
  // message would reach only the client that owns it.
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  return true;
}

// While the hold lives, the server processes requests from this connection only. Waiting for a
// reply on any other connection, including that of `XWindowSystem`, on the same thread would never
// return, so keep the scope short. The grab is only queued here, but it still precedes every later
// request on Qt's connection.
QtServerHold::QtServerHold() {
  xcb_connection_t* c = qt_connection();
  if (!c) return;
  xcb_grab_server(c);
  connection_ = c;
}

QtServerHold::~QtServerHold() {
  if (!connection_) return;
  xcb_ungrab_server(connection_);
  // Without this flush the release could stay in the client's buffer and leave every other client
  // of the server frozen.
  xcb_flush(connection_);
}

// Everything tied to the one connection: cached atoms, the key table, and the queues that
// `read_events` fills and the `take_` methods empty.
struct XWindowSystem::State {
  XcbDisplay display;
  xcb_atom_t opacity_atom = XCB_ATOM_NONE;
  xcb_atom_t frame_extents_atom = XCB_ATOM_NONE;  // these three interned on first use
  xcb_atom_t gtk_extents_atom = XCB_ATOM_NONE;
  xcb_atom_t wm_state_atom = XCB_ATOM_NONE;
  std::uint8_t xinput_opcode = 0;  // 0: not queried or missing
  // Raw key events are dropped while this is false, even if they were already on their way when
  // observation ended.
  bool observing = false;
  // Keysym (first column) per keycode, read when observation starts.
  xcb_keycode_t min_keycode = 0;
  std::vector<xcb_keysym_t> keysyms;
  std::uint8_t keysyms_per_keycode = 0;
  // One entry per press, in order; keys that `virtual_key_of` does not list appear as
  // VirtualKey::None.
  std::vector<VirtualKey> presses;
  std::vector<XWindowId> changes;
  // Windows whose structure and property events go to `changes`; such events from other windows
  // are discarded.
  std::vector<XWindowId> watched;
  std::vector<PointerEvent> pointer_events;

  // Fetches the whole table in one request: codes 8 to 255 make a count of 248. If the request
  // fails, an earlier table stays in place, and with none `key_of` answers None.
  void load_keymap() {
    xcb_connection_t* c = display.connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    min_keycode = setup->min_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto reply = KESTROVA_XCB_REPLY(xcb_get_keyboard_mapping, c,
                                    xcb_get_keyboard_mapping(c, min_keycode, count), nullptr);
    if (!reply) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    keysyms_per_keycode = reply->keysyms_per_keycode;
  }

  VirtualKey key_of(std::uint32_t keycode) const {
    if (keycode < min_keycode || keysyms_per_keycode == 0) return VirtualKey::None;
    // The table is a flat array with a fixed number of keysyms per keycode, and the first of each
    // group is the unshifted one. With a minimum of 8 and 7 per key, keycode 65 reads index (65 -
    // 8) * 7 = 399. The check above keeps the unsigned subtraction from wrapping.
    std::size_t index = std::size_t{keycode - min_keycode} * keysyms_per_keycode;
    return index < keysyms.size() ? virtual_key_of(keysyms[index]) : VirtualKey::None;
  }
};

XWindowSystem::XWindowSystem(std::unique_ptr<State> state) : state_(std::move(state)) {}
XWindowSystem::~XWindowSystem() = default;

std::expected<std::unique_ptr<XWindowSystem>, std::string> XWindowSystem::open() {
  auto state = std::make_unique<State>();
  state->display = open_x_display();
  if (!state->display.connection) return std::unexpected("No X display is reachable");
  state->opacity_atom = intern(state->display.connection.get(), "_NET_WM_WINDOW_OPACITY");
  return std::unique_ptr<XWindowSystem>(new XWindowSystem(std::move(state)));
}

// For waiting in an event loop. While waiting for a reply, XCB may already have moved events from
// the socket into its own queue, so the descriptor can look idle with events pending. Call the
// `take_` methods before going to sleep on it.
int XWindowSystem::fd() const {
  return xcb_get_file_descriptor(state_->display.connection.get());
}

// Makes the window but does not map it, so a picture, shape or position can be set before it is
// first seen. Override-redirect keeps the window manager out: no frame, no focus handling, and
// stacking is left to the caller.
std::expected<XWindowId, std::string> XWindowSystem::create_popup_window(std::string_view class_name,
                                                                         const ScreenRect& rect,
                                                                         PopupInput input) {
  xcb_connection_t* c = state_->display.connection.get();
  xcb_screen_t* s = state_->display.screen;
  // Width and height are 16-bit in the request and zero is not allowed. Without this check a width
  // of 65537 would be cut to 1.
  if (rect.width() < 1 || rect.height() < 1 || rect.width() > 0xFFFF || rect.height() > 0xFFFF) {
    return std::unexpected("The window rectangle is empty or too large");
  }
  xcb_window_t window = xcb_generate_id(c);
  // The values must follow the order of the bits in the mask, not the order in which the flags are
  // written: background pixel first, then override-redirect.
  const std::uint32_t values[] = {s->black_pixel, 1};  // background until a picture is set; override-redirect
  XcbError error(
      xcb_request_check(c, xcb_create_window_checked(
                               c, XCB_COPY_FROM_PARENT, window, s->root, static_cast<std::int16_t>(rect.left),
                               static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(rect.width()),
                               static_cast<std::uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                               s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values)));
  if (error)
    return std::unexpected(fmt::format("Failed to create the window: {}", x_error_text(error.get())));
  put_window_class(c, window, class_name);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(class_name.size()), class_name.data());
  if (input == PopupInput::Pointer) {
    const std::uint32_t mask =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    return window;
  }
  // Click-through: an empty input region.
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  // Zero rectangles give an empty input region, so clicks go to whatever lies beneath while the
  // window stays visible. Without the Shape extension the window is returned with its input region
  // unchanged.
  if (shape && shape->present)
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0,
                         nullptr);
  return window;
}

// Reads the resource string from the root window on each call, so a changed setting shows at the
// next call. The first usable Xft.dpi line wins, and 96 is the answer when there is none.
std::uint32_t XWindowSystem::resource_dpi() {
  xcb_connection_t* c = state_->display.connection.get();
  auto reply = KESTROVA_XCB_REPLY(xcb_get_property, c,
                                  xcb_get_property(c, 0, state_->display.screen->root,
                                                   XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20),
                                  nullptr);
  if (!reply) return 96;
  std::string_view resources(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  for (std::size_t at = 0; at < resources.size();) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    // The last line may lack a newline; `end` is then the size of the text, and `at` moves past
    // it, which ends the loop.
    std::string_view line = resources.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("Xft.dpi:")) continue;
    line.remove_prefix(8);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double dpi = 0;
    // The number parser does not skip blanks, hence the loop before it, and it needs no
    // terminating NUL, which a line inside the view does not have. "Xft.dpi:\t120.5" gives 120.5
    // and is rounded to 121. A value outside the range makes the search go on with the next line.
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    if (ec == std::errc{} && dpi >= 1 && dpi < 10000) return static_cast<std::uint32_t>(dpi + 0.5);
  }
  return 96;
}

// Uploads the pixels into a temporary pixmap and makes that the window's background, so the server
// repaints the window without any expose handling here. The pixmap has the root's depth, as do the
// windows of `create_popup_window`; a background of another depth would be refused. An empty
// picture fails when the pixmap is created, before anything is uploaded.
std::expected<void, std::string> XWindowSystem::set_window_picture(XWindowId window,
                                                                   const CapturedPixels& picture) {
  xcb_connection_t* c = state_->display.connection.get();
  xcb_screen_t* s = state_->display.screen;
  xcb_pixmap_t pixmap = xcb_generate_id(c);
  XcbError error(xcb_request_check(c, xcb_create_pixmap_checked(c, s->root_depth, pixmap, window,
                                                                static_cast<std::uint16_t>(picture.width),
                                                                static_cast<std::uint16_t>(picture.height))));
  if (error)
    return std::unexpected(fmt::format("Failed to create the window picture: {}", x_error_text(error.get())));
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // Bands under the server's request limit (in 4-byte units) and a few MiB each.
  const std::size_t max_bytes =
      std::min<std::size_t>(std::size_t{xcb_get_maximum_request_length(c)} * 4 - 64, 8u << 20);
  const std::uint32_t band_rows = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(max_bytes / std::max<std::size_t>(picture.stride(), 1)));
  for (std::uint32_t y = 0; y < picture.height; y += band_rows) {
    std::uint32_t rows = std::min(band_rows, picture.height - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(picture.width),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, s->root_depth,
                  static_cast<std::uint32_t>(picture.stride() * rows), picture.row(y));
  }
  xcb_free_gc(c, gc);
  set_window_pixmap(window, pixmap);
  xcb_free_pixmap(c, pixmap);  // the window keeps its own reference
  return {};
}

// Pixmap ids are valid across connections, so the picture of a `ScreenGrabber` can be passed here.
// Its `finish_picture` must have returned first, because the server keeps no order between
// requests of different connections. The pixmap must match the window's depth.
void XWindowSystem::set_window_pixmap(XWindowId window, std::uint32_t pixmap) {
  xcb_connection_t* c = state_->display.connection.get();
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, window, 0, 0, 0, 0);  // a shown window repaints from the new background at once
}

void XWindowSystem::make_window_opaque(XWindowId window) {
  if (state_->opacity_atom == XCB_ATOM_NONE) return;
  // The property is a fraction of the full 32-bit range, so all bits set means fully opaque to a
  // compositor.
  const std::uint32_t opaque = 0xFFFFFFFFu;
  xcb_change_property(state_->display.connection.get(), XCB_PROP_MODE_REPLACE, window, state_->opacity_atom,
                      XCB_ATOM_CARDINAL, 32, 1, &opaque);
}

// Focus stays where it is because windows from `create_popup_window` are override-redirect: the
// server maps them directly, without a window manager that might activate them.
void XWindowSystem::show_window_no_activate(XWindowId window) {
  xcb_map_window(state_->display.connection.get(), window);
}

// Raises the window once. Nothing holds it there, so a window raised later can cover it.
void XWindowSystem::set_window_topmost(XWindowId window) {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(state_->display.connection.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void XWindowSystem::destroy_window(XWindowId window) {
  xcb_destroy_window(state_->display.connection.get(), window);
}

// Each reply is a round trip, and the window belongs to another client that may destroy it in
// between. If any of the first three requests fails, the result is nullopt.
std::optional<ForeignWindow> XWindowSystem::query_foreign_window(XWindowId window) {
  xcb_connection_t* c = state_->display.connection.get();
  const xcb_window_t root = state_->display.screen->root;
  auto attributes =
      KESTROVA_XCB_REPLY(xcb_get_window_attributes, c, xcb_get_window_attributes(c, window), nullptr);
  auto geometry = KESTROVA_XCB_REPLY(xcb_get_geometry, c, xcb_get_geometry(c, window), nullptr);
  auto origin = KESTROVA_XCB_REPLY(xcb_translate_coordinates, c,
                                   xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
  if (!attributes || !geometry || !origin) return std::nullopt;
  ForeignWindow out;
  out.frame = window;
  // Climbs to the ancestor that is a direct child of the root, usually the window manager's frame.
  // That is the window `place_window` can stack against, since stacking works only between
  // siblings. If a query fails on the way, the last window reached is kept.
  for (xcb_window_t at = window;;) {
    auto tree = KESTROVA_XCB_REPLY(xcb_query_tree, c, xcb_query_tree(c, at), nullptr);
    if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE) break;
    out.frame = at = tree->parent;
  }
  if (state_->frame_extents_atom == XCB_ATOM_NONE) {
    state_->frame_extents_atom = intern(c, "_NET_FRAME_EXTENTS");
    state_->gtk_extents_atom = intern(c, "_GTK_FRAME_EXTENTS");
    state_->wm_state_atom = intern(c, "WM_STATE");
  }
  const auto wm = extents(c, window, state_->frame_extents_atom);
  const auto gtk = extents(c, window, state_->gtk_extents_atom);
  // Window manager borders lie outside the client area and widen the bounds; GTK's extents are
  // invisible shadow inside it and narrow them. The arrays are ordered left, right, top, bottom,
  // so the top is index 2. A client of 800 x 600 at (100, 130) with borders 2, 2, 30, 2 gives left
  // 98, top 100, right 902, bottom 732.
  out.bounds = {origin->dst_x - wm[0] + gtk[0], origin->dst_y - wm[2] + gtk[2],
                origin->dst_x + geometry->width + wm[1] - gtk[1],
                origin->dst_y + geometry->height + wm[3] - gtk[3]};
  bool iconic = false;
  if (state_->wm_state_atom != XCB_ATOM_NONE) {
    auto wm_state = KESTROVA_XCB_REPLY(
        xcb_get_property, c,
        xcb_get_property(c, 0, window, state_->wm_state_atom, state_->wm_state_atom, 0, 1), nullptr);
    iconic = wm_state && wm_state->format == 32 && xcb_get_property_value_length(wm_state.get()) >= 4 &&
             *static_cast<const std::uint32_t*>(xcb_get_property_value(wm_state.get())) == 3;  // IconicState
  }
  // Viewable means that the window and all its ancestors are mapped. The WM_STATE test also
  // excludes a window that is marked iconic but kept mapped.
  out.showable = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !iconic;
  return out;
}

// The mask replaces this connection's whole event selection on the window, so using this on a
// popup made for pointer input would end its button events. Selections of other clients are not
// touched.
void XWindowSystem::watch_window(XWindowId window, bool on) {
  const std::uint32_t mask =
      on ? std::uint32_t{XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE} : 0u;
  xcb_change_window_attributes(state_->display.connection.get(), window, XCB_CW_EVENT_MASK, &mask);
  if (on) {
    state_->watched.push_back(window);
  } else if (auto it = std::ranges::find(state_->watched, window); it != state_->watched.end()) {
    state_->watched.erase(it);
  }
}

// Windows appear in event order and repeat when they changed more than once; a moved and retitled
// window is listed at least twice.
std::vector<XWindowId> XWindowSystem::take_window_changes() {
  read_events();
  return std::exchange(state_->changes, {});
}

void XWindowSystem::place_window(XWindowId window, const ScreenRect& rect,
                                 std::optional<XWindowId> below_sibling) {
  // Sizes are clamped here rather than rejected as in `create_popup_window`, so a rectangle that
  // has shrunk to nothing still leaves a valid 1-pixel window. Negative positions survive the
  // cast: the server reads the low 16 bits as signed.
  const std::uint32_t geometry[] = {
      static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(rect.width(), 1, 0xFFFF)),
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(rect.height(), 1, 0xFFFF))};
  xcb_connection_t* c = state_->display.connection.get();
  xcb_configure_window(
      c, window,
      XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
      geometry);
  // The sibling must share the window's parent, so pass the `frame` found by
  // `query_foreign_window`, not a client window inside it. Stacking is a request of its own, so
  // the move still takes effect if the sibling has just been destroyed.
  if (below_sibling) {
    const std::uint32_t stack[] = {*below_sibling, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, stack);
  } else {
    set_window_topmost(window);
  }
}

// Cuts the window to the union of the rectangles, given relative to its own origin; what lies
// outside is neither drawn nor clickable. Four thin rectangles thus make a hollow border. An empty
// list leaves nothing visible.
void XWindowSystem::set_window_shape(XWindowId window, const std::vector<ScreenRect>& rects) {
  xcb_connection_t* c = state_->display.connection.get();
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return;
  std::vector<xcb_rectangle_t> boxes;
  boxes.reserve(rects.size());
  for (const ScreenRect& r : rects) {
    boxes.push_back({static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                     static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
  }
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                       static_cast<std::uint32_t>(boxes.size()), boxes.data());
}

void XWindowSystem::set_window_colour(XWindowId window, std::uint8_t red, std::uint8_t green,
                                      std::uint8_t blue) {
  xcb_connection_t* c = state_->display.connection.get();
  // A true-colour visual: each channel goes under its mask.
  std::uint32_t masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  for (auto depths = xcb_screen_allowed_depths_iterator(state_->display.screen); depths.rem;
       xcb_depth_next(&depths)) {
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == state_->display.screen->root_visual) {
        masks[0] = v.data->red_mask;
        masks[1] = v.data->green_mask;
        masks[2] = v.data->blue_mask;
      }
    }
  }
  auto channel = [](std::uint8_t value, std::uint32_t mask) -> std::uint32_t {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // Fits the 8-bit value to the width of the channel. For mask 0xF800 (5 bits, shift 11), 255
    // becomes 31 and lands as 0xF800; for a 10-bit channel it becomes 1020.
    const std::uint32_t scaled =
        bits >= 8 ? std::uint32_t{value} << (bits - 8) : std::uint32_t{value} >> (8 - bits);
    return (scaled << shift) & mask;
  };
  const std::uint32_t pixel = channel(red, masks[0]) | channel(green, masks[1]) | channel(blue, masks[2]);
  // A background pixel replaces a background pixmap, so this also removes a picture set earlier.
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &pixel);
  xcb_clear_area(c, 0, window, 0, 0, 0, 0);
}

// Only unmaps: the window keeps its background, shape and position for the next
// `show_window_no_activate`.
void XWindowSystem::hide_window(XWindowId window) {
  xcb_unmap_window(state_->display.connection.get(), window);
}

void XWindowSystem::move_window(XWindowId window, std::int32_t x, std::int32_t y) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(state_->display.connection.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                       values);
}

std::optional<std::pair<std::int32_t, std::int32_t>> XWindowSystem::window_origin(XWindowId window) {
  xcb_connection_t* c = state_->display.connection.get();
  auto origin =
      KESTROVA_XCB_REPLY(xcb_translate_coordinates, c,
                         xcb_translate_coordinates(c, window, state_->display.screen->root, 0, 0), nullptr);
  if (!origin) return std::nullopt;
  return std::pair<std::int32_t, std::int32_t>{origin->dst_x, origin->dst_y};
}

std::vector<PointerEvent> XWindowSystem::take_pointer_events() {
  read_events();
  return std::exchange(state_->pointer_events, {});
}

void XWindowSystem::sync() {
  x_sync(state_->display.connection.get());
}

// Listens for raw key presses on the root window, which arrive whichever window has the focus and
// are not taken from it. The extension is checked once and its opcode kept. The version query must
// come before the selection, because the server expects a client to announce XInput 2 first.
std::expected<void, std::string> XWindowSystem::observe_keys(bool on) {
  xcb_connection_t* c = state_->display.connection.get();
  if (on && state_->xinput_opcode == 0) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return std::unexpected("XInput is not available on this system");
    auto version =
        KESTROVA_XCB_REPLY(xcb_input_xi_query_version, c, xcb_input_xi_query_version(c, 2, 0), nullptr);
    if (!version || version->major_version < 2)
      return std::unexpected("XInput 2 is not available on this system");
    state_->xinput_opcode = ext->major_opcode;
  }
  // Loaded before events are selected, so that the first press can already be translated. A
  // keyboard layout changed during observation is picked up at the next start.
  if (on) state_->load_keymap();
  // The request expects the mask words directly after the header, so the two are laid out together
  // and the header's address is passed. The 1 in the header is the number of 32-bit words that
  // follow; a zero mask ends the selection.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS} : 0u};
  XcbError error(xcb_request_check(
      c, xcb_input_xi_select_events_checked(c, state_->display.screen->root, 1, &mask.head)));
  if (error) return std::unexpected(fmt::format("Failed to observe keys: {}", x_error_text(error.get())));
  // Must be set before the drain below: `read_events` then discards raw presses still waiting on
  // the connection, and `take_key_presses` clears those already queued.
  state_->observing = on;
  // The reply came after every press of the ended observation: drop those, or the next listener
  // would get them.
  if (!on) (void)take_key_presses();
  return {};
}

std::vector<VirtualKey> XWindowSystem::take_key_presses() {
  read_events();
  return std::exchange(state_->presses, {});
}

// Sorts every pending event without blocking. Because all queues are filled in one pass, calling
// one `take_` method loses nothing that belongs to another. Errors of unchecked requests arrive
// here too, with type 0, and are dropped, as is any event that matches no branch.
void XWindowSystem::read_events() {
  xcb_connection_t* c = state_->display.connection.get();
  while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
    XcbReply<xcb_generic_event_t> event(raw);
    if (auto changed = changed_window(event.get());
        changed && std::ranges::find(state_->watched, *changed) != state_->watched.end()) {
      state_->changes.push_back(*changed);
      continue;
    }
    const auto type = event->response_type & 0x7F;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
      // Press and release share one layout, so the press type serves for both. Positions are in
      // root coordinates and stay meaningful while the window itself is being moved.
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(event.get());
      state_->pointer_events.push_back(
          {type == XCB_BUTTON_PRESS ? PointerEvent::Kind::Press : PointerEvent::Kind::Release, b->event,
           b->root_x, b->root_y, b->detail});
      continue;
    }
    if (type == XCB_MOTION_NOTIFY) {
      auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(event.get());
      state_->pointer_events.push_back({PointerEvent::Kind::Motion, m->event, m->root_x, m->root_y, 0});
      continue;
    }
    if (type != XCB_GE_GENERIC || !state_->observing) continue;
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
    // Generic events are shared by all extensions, so the opcode has to match before the event
    // type means anything.
    if (ge->extension != state_->xinput_opcode || ge->event_type != XCB_INPUT_RAW_KEY_PRESS) continue;
    auto* key = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event.get());
    state_->presses.push_back(state_->key_of(key->detail));
  }
}

}  // namespace kestrova::platform
