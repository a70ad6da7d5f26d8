#pragma once
// What the window manager says about top-level windows (EWMH properties), the desktop window, and the root
// window's background picture.
//
// Thread: any. Each call opens its own connection to $DISPLAY and closes it before it returns, so calls
// share nothing. Every request of a call is sent before the first reply is read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform {

// Root-window coordinates; right and bottom exclusive.
struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// What a window is for, from the first window type it names that we know.
enum class WindowRole {
  Application,   // normal and dialog windows, and windows that name no type
  Tool,          // toolbars, utility palettes, menus, splash screens, tooltips, notifications
  DesktopShell,  // the desktop itself and docks (panels, task bars)
};

struct ClientWindow {
  std::uint32_t id = 0;
  bool viewable = false;   // mapped, and every ancestor mapped
  bool minimised = false;  // _NET_WM_STATE_HIDDEN
  WindowRole role = WindowRole::Application;
  bool on_other_desktop = false;  // _NET_WM_DESKTOP names a desktop other than the current one
  // The visible frame: the client area plus the window manager's decorations, less the client's own
  // invisible shadow margins. Nothing when the window's geometry cannot be read (it is gone).
  std::optional<ScreenRect> frame;
  std::uint32_t pid = 0;  // _NET_WM_PID, else the X server's record of the owning client's process
                          // (X-Resource); 0 when neither names one
  std::string title;      // _NET_WM_NAME, else WM_NAME (Latin-1 converted); UTF-8 as the client
                          // wrote it, so not necessarily well formed
};

// The managed windows, top of the stacking order first. Empty when no display answers or the window
// manager publishes no stacking list.
[[nodiscard]] std::vector<ClientWindow> list_client_windows();

// The visible frame of one window, as `ClientWindow::frame`; nothing when the window is gone or no display
// answers. For code that follows one window (the recording's cursor and border).
[[nodiscard]] std::optional<ScreenRect> window_frame_bounds(std::uint32_t window);

enum class DesktopWindowError { NotFound };

// Whether a window of type _NET_WM_WINDOW_TYPE_DESKTOP exists, mapped or not. False without a display.
[[nodiscard]] bool desktop_window_exists();

// Unmaps (`mapped` false) or maps the window of type _NET_WM_WINDOW_TYPE_DESKTOP: first among the
// managed windows, else among the root's children and grandchildren (an unmapped desktop window is no
// longer managed). Returns once the server has processed the request.
[[nodiscard]] std::expected<void, DesktopWindowError> set_desktop_window_mapped(bool mapped);

// The picture that tools such as feh and hsetroot leave as the root background (_XROOTPMAP_ID, else
// ESETROOT_PMAP_ID): BGRA rows, top to bottom, stride width × 4, alpha 255.
struct RootBackground {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};
[[nodiscard]] std::optional<RootBackground> read_root_background();

}  // namespace kestrova::platform
