#pragma once
// Geometry and look of the scroll capture's two windows, as plain functions of the display density:
// the boundary ring just outside the capture rectangle and the control panel with its three buttons
// (Auto/Stop, Done/Saving, Cancel/Canceling). Sizes are given for 96 dots per inch and scale with
// max(dpi, 96) / 96. Colours are 0xRRGGBB.
//
// No state; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/geometry/screen_rect.h"
#include "common/scroll/scroll_capture_state.h"

namespace kestrova {

inline constexpr int kPanelButtonCount = 3;  // 0 Auto/Stop, 1 Done, 2 Cancel

// Panel flag bits (`scroll_panel_flags`).
inline constexpr std::uint32_t kPanelAutoScrolling = 1u << 0;
inline constexpr std::uint32_t kPanelFinishing = 1u << 8;  // done pending or finishing
inline constexpr std::uint32_t kPanelCancelRequested = 1u << 16;

[[nodiscard]] std::uint32_t effective_dpi(std::uint32_t dpi);
// Width of the boundary ring in pixels (2 at 96).
[[nodiscard]] std::int32_t boundary_ring_width(std::uint32_t dpi);
// The boundary window: the capture rectangle grown by the ring width on every side.
[[nodiscard]] ScreenRect boundary_rect(const ScrollBounds& capture, std::uint32_t dpi);
// Panel size (248 x 46 at 96), its corner diameter (24 at 96), a button's corner diameter (16 at 96),
// the panel text's pixel height (12 at 96).
struct PanelMetrics {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t corner = 0;
  std::int32_t button_corner = 0;
  std::int32_t font_px = 0;
};
[[nodiscard]] PanelMetrics panel_metrics(std::uint32_t dpi);

// Where the panel goes: below the rectangle, or above it when it would leave the display at the bottom;
// centred on it and kept inside the display horizontally. Gives the panel's top-left corner.
struct PanelOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PanelOrigin&) const = default;
};
[[nodiscard]] PanelOrigin place_panel(const ScrollBounds& capture, const ScreenRect& display,
                                      std::uint32_t dpi);

[[nodiscard]] ScreenRect panel_button_rect(int index, std::uint32_t dpi);
// The button whose rectangle holds the point (panel coordinates).
[[nodiscard]] std::optional<int> panel_hit_button(std::int32_t x, std::int32_t y, std::uint32_t dpi);
[[nodiscard]] bool panel_button_enabled(int index, std::uint32_t flags);
// The button under the point when it is enabled under `flags`.
[[nodiscard]] std::optional<int> panel_hit_enabled_button(std::int32_t x, std::int32_t y, std::uint32_t dpi,
                                                          std::uint32_t flags);

enum class ButtonState { Normal, Hover, Pressed };
struct ButtonLook {
  std::string_view label;
  std::uint32_t fill = 0;
  std::uint32_t text = 0;
};
[[nodiscard]] ButtonLook panel_button_look(int index, std::uint32_t flags, ButtonState state);

inline constexpr std::uint32_t kPanelBackground = 0x1E1E1E;
inline constexpr std::uint32_t kBoundaryColour = 0x007AFF;
inline constexpr int kPanelAlpha = 245;

// "#RRGGBB" (any number of leading "#", hexadecimal digits of either case, a "+" may open a pair) as
// 0xBBGGRR, the byte order the shared panel colours are stored in; nothing for anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_hex_colorref(std::optional<std::string_view> text);

}  // namespace kestrova
