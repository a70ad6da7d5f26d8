#pragma once
// Tooltips of the windows that stay up while the user captures or records (the recording control, the
// capture preview, the capture overlay's bar): one tooltip window per owning window, made on the first
// request, protected from captures before it is ever shown, and placed beside the hovered element inside
// the work area of the monitor nearest to it. A request equal to the last one costs only the comparison,
// so the repeated hover callbacks of a resting pointer never touch the window.
//
// The window sits behind `TooltipBackend`, whose calls follow the steps of the algorithm one to one; ours
// over X11 is `make_x11_tooltip_backend` (an override-redirect tooltip window that takes no input or
// focus). X11 cannot keep a window out of a capture: the tooltip is hidden with its owner, and every
// owner of ours is unmapped before a live grab. Geometry crossing the seam is in device pixels of the
// desktop; requests are in logical pixels of the owning window.
//
// Main thread only.

#include <cstdint>
#include <expected>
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

enum class CaptureAffinity : std::uint8_t { ExcludeFromCapture, Monitor };

// The window system's side. Every call is one step of showing, placing or hiding the tooltip window; a
// failure is a false, an empty optional or an error text, never an exception.
class TooltipBackend {
 public:
  virtual ~TooltipBackend() = default;
  // A hidden tooltip window owned by `owner`; 0 when it cannot be made.
  virtual NativeWindowHandle create_window(NativeWindowHandle owner) = 0;
  // Fully opaque.
  virtual std::expected<void, std::string> set_opaque(NativeWindowHandle tooltip) = 0;
  virtual bool set_display_affinity(NativeWindowHandle tooltip, CaptureAffinity affinity) = 0;
  virtual bool add_tool(NativeWindowHandle tooltip, NativeWindowHandle owner) = 0;
  virtual void delete_tool(NativeWindowHandle tooltip) = 0;
  virtual void destroy_window(NativeWindowHandle tooltip) = 0;
  // Whether the window (an owner or a tooltip) still exists.
  virtual bool window_exists(NativeWindowHandle window) = 0;
  virtual void set_text(NativeWindowHandle tooltip, std::string_view text) = 0;
  // The owner's client-area origin on the desktop, device pixels.
  virtual std::optional<QPoint> client_origin(NativeWindowHandle owner) = 0;
  // The work area of the monitor nearest to `device_point`.
  virtual std::optional<QRect> work_area_near(QPoint device_point) = 0;
  virtual std::optional<int> window_dpi(NativeWindowHandle tooltip) = 0;
  // The widest the tooltip may grow before its text wraps, device pixels.
  virtual void set_max_width(NativeWindowHandle tooltip, int device_px) = 0;
  // Shows (sized to its text) or hides the tooltip.
  virtual void track_activate(NativeWindowHandle tooltip, bool active) = 0;
  virtual void pop(NativeWindowHandle tooltip) = 0;
  virtual std::optional<QRect> window_rect(NativeWindowHandle tooltip) = 0;
  // Moves it to `origin` at `size`, above every other window, without activating it.
  virtual bool set_window_pos(NativeWindowHandle tooltip, QPoint origin, QSize size) = 0;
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

// Shows the request's text beside its element (or hides it: empty text, another owner, a gone owner).
// Every failure of making the window is logged and leaves no tooltip; a later request tries again. A
// tooltip whose window cannot be protected from captures is never shown.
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
