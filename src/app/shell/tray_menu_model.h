#pragma once
// The tray menu's rows, height and place. Pure functions over the tray state, the click's anchor and the
// displays, so the rules are tested without a window.
//
// Any thread (nothing shared): a dismissal record belongs to its owner's thread (the tray menu's: the main
// thread), which alone reads and writes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QRect>
#include <QRectF>

#include "app/shell/native_shell.h"
#include "app/ui/menu_state.h"

namespace kestrova {

inline constexpr float kTrayMenuWidth = 304;

// The rows, in order, for `state`: Stop Recording and the update line first when they apply, then every
// intent this platform offers; no leading, trailing or doubled separator. Each row's action calls
// `dispatch` with its intent.
[[nodiscard]] std::vector<MenuItem> build_tray_menu_model(const TrayMenuState& state,
                                                          const std::function<void(TrayIntent)>& dispatch);

struct TrayMenuShape {
  unsigned rows = 0;
  unsigned separators = 0;
  bool operator==(const TrayMenuShape&) const = default;
};
[[nodiscard]] TrayMenuShape count_tray_rows(const std::vector<MenuItem>& items);
// 8 + 24 per row + 9 per separator (logical pixels).
[[nodiscard]] float estimate_tray_menu_height(const std::vector<MenuItem>& items);

// A display as the tray menu places on it.
struct TrayDisplay {
  QRect native;         // physical pixels on the X screen
  QRectF logical;       // the same display in Qt's logical coordinates
  QRectF logical_work;  // its work area (without docks and panels), logical
  double scale = 1;     // device pixels per logical pixel
};

struct TrayMenuPlacement {
  enum class Anchor : std::uint8_t { None = 0, Placed = 1, NoDisplay = 2 };
  std::optional<std::size_t> display;  // index into the displays given
  Anchor anchor = Anchor::None;
  double scale = 1;
  QRectF bounds;  // logical; centred on the display (or on no display) when not placed at an anchor
  float max_height = 0;
};

// The display nearest the icon's centre (physical pixels), among those with a size and a scale.
[[nodiscard]] std::optional<std::size_t> display_nearest_anchor(const TrayAnchor& anchor,
                                                                std::span<const TrayDisplay> displays);

// Above the icon (8 px apart) when there is room, else below it, centred on it and kept 8 px inside the
// work area; without an anchor centred on the first display. The height is the content's, at most the
// work area's less 16.
[[nodiscard]] TrayMenuPlacement tray_menu_bounds(std::optional<TrayAnchor> anchor, float content_height,
                                                 std::span<const TrayDisplay> displays);

// The click that closes the menu by taking its focus must not reopen it: a tray click within 250 ms of a
// dismissal by focus loss does nothing.
class TrayMenuDebounce {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit TrayMenuDebounce(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}
  void record_dismissal() { last_ = now_(); }
  [[nodiscard]] bool suppresses_click() const {
    return last_ && now_() - *last_ < std::chrono::milliseconds(250);
  }

 private:
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace kestrova
