#pragma once
// The capture preview's geometry and timing rules: which corner, where the window goes on which display,
// the card slots and the clickable rows, the thumbnail's crop, and the auto-dismiss delay.
//
// Pure functions, any thread. Lengths are logical pixels unless a name says physical.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QRect>
#include <QRectF>

namespace kestrova {

enum class PreviewCorner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

inline constexpr int kPreviewWindowWidth = 208;
inline constexpr int kPreviewWindowHeight = 604;
inline constexpr int kPreviewCardWidth = 200;
inline constexpr int kPreviewCardHeight = 140;
inline constexpr int kPreviewSlotPitch = 152;
inline constexpr std::size_t kPreviewSlots = 4;

// "top-left", "top-right", "bottom-left"; any other text is the bottom-right corner.
[[nodiscard]] PreviewCorner preview_corner(std::string_view text);
[[nodiscard]] bool is_bottom_corner(PreviewCorner corner);
[[nodiscard]] bool is_left_corner(PreviewCorner corner);

struct PreviewDisplay {
  QRectF work_area;
  std::optional<std::uint32_t> id;  // its stable display id
  bool primary = false;             // its origin is (0, 0)
};

struct PreviewBounds {
  QRect rect;                          // the window, 208 × 604
  std::optional<std::size_t> display;  // index into the displays handed in
  std::optional<std::uint32_t> display_id;
};

// The display whose id is `display_id` when connected, else the primary, else the first; no display at all
// places the window for a 1920 × 1080 work area at the origin. The card's edge is 24 from the work area.
[[nodiscard]] PreviewBounds preview_window_bounds(const std::vector<PreviewDisplay>& displays,
                                                  std::optional<std::int64_t> display_id,
                                                  PreviewCorner corner);

// The display the preview goes to: the one whose id is `display_id` when connected, else the primary, else
// the first; none without displays.
[[nodiscard]] std::optional<std::size_t> chosen_preview_display(const std::vector<PreviewDisplay>& displays,
                                                                std::optional<std::int64_t> display_id);

// The rows of a card's display menu, one per display in order: "Display {n}" from 1, " (Primary)" after a
// primary one; exactly the chosen display is checked.
struct PreviewDisplayRow {
  std::string label;
  bool checked = false;
};
[[nodiscard]] std::vector<PreviewDisplayRow> preview_display_rows(const std::vector<PreviewDisplay>& displays,
                                                                  std::optional<std::int64_t> display_id);

// The slot of the i-th shown card (oldest first): nearest the corner for the oldest.
[[nodiscard]] std::size_t preview_card_slot(std::size_t shown_index, PreviewCorner corner);
// Top of a slot inside the window: slot × 152 + 4.
[[nodiscard]] float preview_slot_top(std::size_t slot);

// The clickable rows of `shown` cards in physical pixels at `scale`, each the window's width and [148 s]
// high with corners of radius [12 s]; bottom corners start 4 − shown slots down.
struct PreviewRegionRow {
  QRect rect;
  int radius = 0;
};
[[nodiscard]] std::vector<PreviewRegionRow> preview_region_rows(std::size_t shown, PreviewCorner corner,
                                                                double scale);
// The same cards' own outlines: each row less its 4 px margin, with corners of radius [8 s].
[[nodiscard]] std::vector<PreviewRegionRow> preview_card_outlines(std::size_t shown, PreviewCorner corner,
                                                                  double scale);

// The centred 10 : 7 part of a width × height picture that the thumbnail shows.
[[nodiscard]] QRect thumbnail_crop(std::uint32_t width, std::uint32_t height);

// The auto-dismiss delay: none when switched off, or when the seconds are not a positive number that
// gives at least one nanosecond.
[[nodiscard]] std::optional<std::chrono::nanoseconds> auto_dismiss_delay(bool enabled, double seconds);

}  // namespace kestrova
