/*
 * Works out where the capture's boundary and panel go, which button a point hits, and how that
 * button looks. Sizes start as units of 1/96 inch and pass through effective_dpi, so drawing and
 * hit testing agree as long as both use the same dpi. Sums on screen coordinates are made in 64
 * bits and narrowed at the end.
 */
#include "daemon/modules/scroll_capture/scroll_panel_layout.h"

#include <algorithm>

namespace kestrova {
namespace {

constexpr std::int32_t kButtonWidth = 76;  // units of 1/96 inch
constexpr std::int32_t kButtonGap = 4;
constexpr std::int32_t kPanelPadding = 6;

std::int32_t scaled(std::int32_t units, std::uint32_t dpi) {
  // Multiplies in 64 bits, then rounds toward zero: 76 units at 144 dpi give 114 pixels, and 46
  // units at 120 dpi give 57, not 57.5.
  return static_cast<std::int32_t>(std::int64_t{units} * effective_dpi(dpi) / 96);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pair of text bytes as one byte value: two hexadecimal digits, or "+" and one digit.
std::optional<std::uint32_t> hex_pair(std::string_view pair) {
  // A "+" counts in first place alone: "+A" is 10, while "A+" is rejected. The pair must hold two
  // characters.
  if (pair[0] == '+') {
    const int d = hex_digit(pair[1]);
    return d < 0 ? std::nullopt : std::optional<std::uint32_t>(d);
  }
  const int hi = hex_digit(pair[0]);
  const int lo = hex_digit(pair[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint32_t>(hi * 16 + lo);
}

}  // namespace

std::uint32_t effective_dpi(std::uint32_t dpi) {
  // Lower densities, 0 included, count as 96, so sizes never shrink below their base.
  return std::max<std::uint32_t>(dpi, 96);
}

std::int32_t boundary_ring_width(std::uint32_t dpi) {
  return static_cast<std::int32_t>(effective_dpi(dpi) / 48);
}

ScreenRect boundary_rect(const ScrollBounds& c, std::uint32_t dpi) {
  const std::int64_t b = boundary_ring_width(dpi);
  return clamped_screen_rect(c.x - b, c.y - b, std::int64_t{c.x} + c.width + b,
                             std::int64_t{c.y} + c.height + b);
}

PanelMetrics panel_metrics(std::uint32_t dpi) {
  const auto d = static_cast<std::int32_t>(effective_dpi(dpi));
  // The 20 units are two paddings of 6 and two gaps of 4. Both corner diameters are forced even so
  // that the radius is whole: at 108 dpi, 27 becomes 26.
  return {scaled(3 * kButtonWidth + 20, dpi), scaled(46, dpi), (d / 4) & ~1, 2 * (d / 12), d / 8};
}

PanelOrigin place_panel(const ScrollBounds& c, const ScreenRect& display, std::uint32_t dpi) {
  const PanelMetrics m = panel_metrics(dpi);
  const std::int32_t gap = static_cast<std::int32_t>(effective_dpi(dpi) / 6);
  std::int64_t top = std::int64_t{c.y} + c.height + gap;
  // At 96 dpi on a display 1080 high, a capture at y 600 with height 450 puts the top at 1066;
  // 1066 + 46 passes 1080, so the panel goes to 600 - 16 - 46 = 538. With no room above either, it
  // sticks to the display's top and may cover the capture.
  if (top + m.height > display.bottom)
    top = std::max<std::int64_t>(std::int64_t{c.y} - gap - m.height, display.top);
  std::int64_t left = c.x + (std::int64_t{c.width} - m.width) / 2;
  if (left < display.left) {
    left = display.left;
  } else {
    // The inner max matters when the display is narrower than the panel: the left edge wins.
    left = std::min<std::int64_t>(
        left, std::max<std::int64_t>(std::int64_t{display.right} - m.width, display.left));
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

ScreenRect panel_button_rect(int index, std::uint32_t dpi) {
  const std::int32_t offset = kPanelPadding + index * kButtonWidth + kButtonGap * index;
  const auto d = static_cast<std::int32_t>(effective_dpi(dpi));
  // Both edges are scaled from the panel's origin, so rounding does not add up from button to
  // button. At 96 dpi the buttons span 6 to 82, 86 to 162 and 166 to 242.
  return {scaled(offset, dpi), d / 16, scaled(offset + kButtonWidth, dpi), scaled(40, dpi)};
}

std::optional<int> panel_hit_button(std::int32_t x, std::int32_t y, std::uint32_t dpi) {
  for (int i = 0; i < kPanelButtonCount; ++i) {
    const ScreenRect r = panel_button_rect(i, dpi);
    // Right and bottom edges are exclusive; at 96 dpi, x from 82 to 85 falls in a gap and hits
    // nothing.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return std::nullopt;
}

bool panel_button_enabled(int index, std::uint32_t flags) {
  // Cancel stays usable while the file is being saved, until a cancel has been requested.
  if (index == 2) return (flags & kPanelCancelRequested) == 0;
  return (flags & kPanelFinishing) == 0;
}

std::optional<int> panel_hit_enabled_button(std::int32_t x, std::int32_t y, std::uint32_t dpi,
                                            std::uint32_t flags) {
  auto hit = panel_hit_button(x, y, dpi);
  if (hit && panel_button_enabled(*hit, flags)) return hit;
  return std::nullopt;
}

ButtonLook panel_button_look(int index, std::uint32_t flags, ButtonState state) {
  const bool auto_scrolling = (flags & kPanelAutoScrolling) != 0;
  const bool finishing = (flags & kPanelFinishing) != 0;
  auto pick = [state](std::uint32_t normal, std::uint32_t hover, std::uint32_t pressed) {
    return state == ButtonState::Pressed ? pressed : state == ButtonState::Hover ? hover : normal;
  };
  ButtonLook look;
  switch (index) {
    case 0:
      look.label = auto_scrolling && !finishing ? "Stop" : "Auto";
      look.fill = auto_scrolling ? pick(0xFF3B30, 0xFF635A, 0xE03228) : pick(0x2E2E2E, 0x3D3D3D, 0x4A4A4A);
      look.text = auto_scrolling ? 0xFFFFFF : 0xEDEDED;
      break;
    case 1:
      look.label = finishing ? "Saving" : "Done";
      look.fill = pick(0x007AFF, 0x3394FF, 0x006EE0);
      look.text = 0xFFFFFF;
      break;
    default:
      look.label = (flags & kPanelCancelRequested) != 0 ? "Canceling" : "Cancel";
      look.fill = pick(0x2E2E2E, 0x3D3D3D, 0x4A4A4A);
      look.text = 0xEDEDED;
      break;
  }
  // Runs last so that a disabled button blends into the panel whatever its hover or pressed state,
  // replacing even the red of auto-scrolling.
  if (!panel_button_enabled(index, flags)) {
    look.fill = kPanelBackground;
    look.text = 0x808080;
  }
  return look;
}

std::optional<std::uint32_t> parse_hex_colorref(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6) return std::nullopt;
  std::uint32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    auto byte = hex_pair(t.substr(static_cast<std::size_t>(2 * i), 2));
    if (!byte) return std::nullopt;
    // The first pair lands in the lowest byte: "#112233" becomes 0x332211.
    out |= *byte << (8 * i);
  }
  return out;
}

}  // namespace kestrova
