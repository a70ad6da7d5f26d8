#pragma once
// Tooltips of the windows that stay up while the user captures or records (the recording control, the
// capture preview, the capture overlay's bar): one tooltip window per owning window, made on the first
// request, and placed beside the hovered element inside the work area of the monitor nearest to it. A
// request equal to the last one costs only the comparison, so the repeated hover callbacks of a resting
// pointer never touch the window.
//
// The window sits behind `TooltipBackend`: what X11 does with it (make it, show it at a place, hide it)
// and the geometry the placement needs. Ours is `make_x11_tooltip_backend` (an override-redirect tooltip
// window that takes no input or focus). X11 cannot keep a window out of a capture: the tooltip hides with
// its owner, and every owner of ours is unmapped before a live grab. Geometry crossing the seam is in
// device pixels of the desktop; requests are in logical pixels of the owning window.
//
// Main thread only (checked).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>

class QWidget;

namespace kestrova {

// An X window id (of an owner or of a tooltip window); 0 is none.
using NativeWindowHandle = std::uint64_t;

// The side of the element the tooltip prefers; it flips to the other side when it does not fit there.
enum class TooltipPlacement : std::uint8_t { Bottom = 0, Top = 1, Right = 2, Left = 3 };

struct TooltipBounds {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const TooltipBounds&, const TooltipBounds&) = default;
};

struct TooltipPoint {
  float x = 0, y = 0;
  friend bool operator==(const TooltipPoint&, const TooltipPoint&) = default;
};

// What a hovered element asks for. Floats compare exactly: a request differs when anything moved.
struct NativeTooltipRequest {
  TooltipBounds bounds;  // the element, logical pixels of the owning window's client area
  std::string element_id;
  std::string text;
  float scale = 1;  // the owning window's
  float gap = 4;    // logical pixels between element and tooltip
  std::optional<TooltipPoint> point;
  TooltipPlacement placement = TooltipPlacement::Bottom;
  friend bool operator==(const NativeTooltipRequest&, const NativeTooltipRequest&) = default;
};

// The monitor a tooltip shows on: its work area (device pixels of the desktop) and dots per inch.
struct TooltipArea {
  QRect work_area;
  int dpi = 96;
};

// The window system's side. A failure is a false or an empty optional, never an exception.
class TooltipBackend {
 public:
  virtual ~TooltipBackend() = default;
  // A hidden tooltip window that leaves the screen whenever `owner` does; 0 when the owner is none of our
  // windows (any more).
  virtual NativeWindowHandle create_window(NativeWindowHandle owner) = 0;
  virtual void destroy_window(NativeWindowHandle tooltip) = 0;
  // Where the owner's client area starts on the desktop; none once the owner is gone.
  virtual std::optional<QPoint> client_origin(NativeWindowHandle owner) = 0;
  // The monitor nearest to `device_point`.
  virtual std::optional<TooltipArea> area_near(QPoint device_point) = 0;
  // Puts `text` in the hidden window and sizes the window to it, wrapping only beyond `max_width`; its
  // size, none when the window is gone.
  virtual std::optional<QSize> fit_text(NativeWindowHandle tooltip, std::string_view text, int max_width) = 0;
  // Shows the window with its top-left corner at `origin`, above every other window, without activating
  // it; false when the window is gone.
  virtual bool show_at(NativeWindowHandle tooltip, QPoint origin) = 0;
  virtual void hide(NativeWindowHandle tooltip) = 0;
};

// Ours over X11 through Qt. One serves any number of tooltip states.
[[nodiscard]] std::shared_ptr<TooltipBackend> make_x11_tooltip_backend();

enum class TooltipWindowState : std::uint8_t { Hidden = 0, Shown = 1, None = 2 };

struct NativeTooltipWindow {
  std::string text;  // what the tooltip window shows now
  NativeWindowHandle owner = 0;
  NativeWindowHandle tooltip = 0;
  TooltipWindowState state = TooltipWindowState::None;
};

// One per owning window, living as long as that window's view. Destroying it destroys the tooltip window.
struct NativeTooltipState {
  explicit NativeTooltipState(std::shared_ptr<TooltipBackend> backend);
  ~NativeTooltipState();
  NativeTooltipState(const NativeTooltipState&) = delete;
  NativeTooltipState& operator=(const NativeTooltipState&) = delete;

  std::optional<NativeTooltipRequest> last_request;
  NativeTooltipWindow window;
  bool disabled = false;  // requests are ignored
  std::shared_ptr<TooltipBackend> backend;
};

[[nodiscard]] std::shared_ptr<NativeTooltipState> new_native_tooltip_state(
    std::shared_ptr<TooltipBackend> backend);

// Shows the request's text beside its element (or hides it: empty text, another owner, a gone owner). A
// window that cannot be made leaves no tooltip; a later request tries again.
void show_native_tooltip(NativeTooltipState& state, const NativeTooltipRequest& request,
                         NativeWindowHandle owner);
// Hides the tooltip when it is the one of `element_id`.
void hide_native_tooltip_for(NativeTooltipState& state, std::string_view element_id);
// Hides whatever the state shows.
void hide_native_tooltip(NativeTooltipState& state);

// Top-left of a `size` tooltip on `placement`'s side of `anchor`, `gap` away, centred along that side and
// kept inside `area` (on the other side when it does not fit, at the area's start when it is larger).
[[nodiscard]] QPointF place_tooltip(const QRectF& anchor, QSizeF size, TooltipPlacement placement, float gap,
                                    const QRectF& area);

// The widest text a tooltip may take on a work area `work_area_width` device pixels wide at `dpi`: 8
// logical pixels kept free on each side, at least 1.
[[nodiscard]] int tooltip_max_width(int work_area_width, int dpi);

// Marks `element` with the style variant "native" and routes its tooltip (its `toolTip()`, once the hover
// delay has passed) to `state`'s window in place of Qt's drawn one; leaving, pressing or hiding the element
// hides it. The element's object name is its id.
void with_native_style(QWidget& element, std::shared_ptr<NativeTooltipState> state,
                       TooltipPlacement placement = TooltipPlacement::Bottom, float gap = 4);

}  // namespace kestrova
