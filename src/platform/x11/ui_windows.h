#pragma once
// The daemon UI thread's own X connection: its popup windows (override-redirect, so no window manager
// moves, decorates or focuses them; an empty input shape, so clicks go through; shown without taking
// focus) and the global key observer (XInput2 raw key presses on the root window: every key is seen,
// none is grabbed or swallowed).
//
// Not thread-safe: one thread uses it, the daemon UI thread, which reaches it only through the window
// services' `ui_window_system` (checked there). The owner watches `fd()` and calls `take_key_presses` when
// it is readable and after its own calls (a reply may have queued events without the socket becoming
// readable again).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/image/captured_pixels.h"

struct xcb_connection_t;

namespace kestrova::platform {

using XWindowId = std::uint32_t;

// The keys daemon windows listen for, with their Windows virtual-key values (what the protocol and
// the listeners speak); other keys map to 0.
enum class VirtualKey : std::uint32_t { None = 0, Enter = 0x0D, Escape = 0x1B, Space = 0x20 };

// WM_CLASS of one of Qt's own windows (its native id), set on Qt's X connection so that it lands after
// the class Qt gives every window. Does nothing off the xcb platform.
void set_qt_window_class(std::uintptr_t window, std::string_view class_name);

// Adds a fixed aspect (`width`:`height`) to the WM_NORMAL_HINTS of one of Qt's own windows, keeping the
// sizes Qt wrote there. Qt writes the whole property again whenever the window's minimum or maximum size
// changes, so callers write the aspect after such a change. Does nothing off the xcb platform.
void set_qt_window_aspect(std::uintptr_t window, std::uint32_t width, std::uint32_t height);

// The time a user event gave a window of ours, for window managers that hold back windows opened without
// a recent user action (openbox's focus-stealing prevention). Qt writes the last time its own connection
// saw while it maps or activates a window; a global hotkey's press arrives on another connection, so its
// time goes on top. X times are milliseconds that wrap; "later" compares them as the protocol does.
//
// Writes `time` as the _NET_WM_USER_TIME of one of Qt's own windows (on the window its
// _NET_WM_USER_TIME_WINDOW names, where Qt keeps it). Does nothing off the xcb platform or for `time` 0.
void set_qt_window_user_time(std::uintptr_t window, std::uint32_t time);
// Asks the window manager to activate one of Qt's own windows for a user action at `time`
// (_NET_ACTIVE_WINDOW from an application). False, asking nothing, off the xcb platform or when no window
// manager announces that request.
bool request_qt_window_activation(std::uintptr_t window, std::uint32_t time);
// Whether X time `a` comes after `b`.
[[nodiscard]] bool x_time_later(std::uint32_t a, std::uint32_t b);

// Holds back every other client (a server grab on Qt's connection) while it lives, so that what Qt sends
// to map a window and what we write after it reach the window manager as one. Keep it short: nothing in
// its scope may wait for another client.
class QtServerHold {
 public:
  QtServerHold();
  ~QtServerHold();
  QtServerHold(const QtServerHold&) = delete;
  QtServerHold& operator=(const QtServerHold&) = delete;

 private:
  xcb_connection_t* connection_ = nullptr;  // Qt's; null off the xcb platform
};

// Another program's top-level window as the ring around it needs it.
struct ForeignWindow {
  ScreenRect bounds;      // on the root: the client and the frame extents the window manager adds
  XWindowId frame = 0;    // its ancestor under the root (itself when unmanaged)
  bool showable = false;  // viewable and not iconic
};

// What a popup does with the pointer: lets every click through, or takes presses, motion and releases
// (a press grabs the pointer until the release, as X does for any press).
enum class PopupInput { ClickThrough, Pointer };

struct PointerEvent {
  enum class Kind { Press, Motion, Release };
  Kind kind = Kind::Press;
  XWindowId window = 0;
  std::int32_t root_x = 0;
  std::int32_t root_y = 0;
  std::uint8_t button = 0;  // presses and releases
};

class XWindowSystem {
 public:
  static std::expected<std::unique_ptr<XWindowSystem>, std::string> open();
  ~XWindowSystem();
  XWindowSystem(const XWindowSystem&) = delete;
  XWindowSystem& operator=(const XWindowSystem&) = delete;

  [[nodiscard]] int fd() const;

  // A hidden popup over `rect`; WM_CLASS and WM_NAME are `class_name`.
  std::expected<XWindowId, std::string> create_popup_window(std::string_view class_name,
                                                            const ScreenRect& rect,
                                                            PopupInput input = PopupInput::ClickThrough);
  // The screen's dots per inch: Xft.dpi of the X resources, else 96.
  [[nodiscard]] std::uint32_t resource_dpi();
  // The window's background becomes `picture` (drawn 1:1 from its top-left corner); the server repaints
  // it by itself from then on.
  std::expected<void, std::string> set_window_picture(XWindowId window, const CapturedPixels& picture);
  // The same from a pixmap of the server holding the picture already (made on any connection, of the
  // root's depth and the window's size): no pixel crosses the socket.
  void set_window_pixmap(XWindowId window, std::uint32_t pixmap);
  // Asks compositors for full opacity (_NET_WM_WINDOW_OPACITY).
  void make_window_opaque(XWindowId window);
  void show_window_no_activate(XWindowId window);
  void set_window_topmost(XWindowId window);
  void destroy_window(XWindowId window);
  // Another program's window; nullopt when no such window exists.
  std::optional<ForeignWindow> query_foreign_window(XWindowId window);
  // Starts or stops reporting structure and property changes of `window` through `take_window_changes`.
  void watch_window(XWindowId window, bool on);
  // The watched windows that changed since the last call (reading the connection's events as the key
  // presses do).
  std::vector<XWindowId> take_window_changes();
  // Moves and sizes one of our windows, stacked directly below `sibling` (a window under the root) or
  // on top of everything.
  void place_window(XWindowId window, const ScreenRect& rect, std::optional<XWindowId> below_sibling);
  // The window's visible shape becomes these rectangles (window coordinates).
  void set_window_shape(XWindowId window, const std::vector<ScreenRect>& rects);
  // A solid background of this colour.
  void set_window_colour(XWindowId window, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void hide_window(XWindowId window);
  // Moves one of our windows without resizing or restacking it.
  void move_window(XWindowId window, std::int32_t x, std::int32_t y);
  // The window's top-left corner on the root; nullopt when it is gone.
  std::optional<std::pair<std::int32_t, std::int32_t>> window_origin(XWindowId window);
  // Pointer events of popups made with `PopupInput::Pointer` since the last call, oldest first.
  std::vector<PointerEvent> take_pointer_events();
  // Returns once the server has processed everything sent so far on this connection.
  void sync();

  // Starts or stops observing key presses; stopping drops the presses not yet taken. Error text when
  // XInput 2 is missing.
  std::expected<void, std::string> observe_keys(bool on);
  // Key presses received since the last call, oldest first.
  std::vector<VirtualKey> take_key_presses();

 private:
  // Reads every queued event: key presses and watched windows' changes wait for their takers.
  void read_events();
  struct State;
  explicit XWindowSystem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::platform
