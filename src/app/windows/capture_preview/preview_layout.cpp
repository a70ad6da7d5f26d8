/*
 * Places the preview window and its stack of card slots, crops thumbnails and checks the dismiss
 * delay, keeping no state between calls. preview_window_bounds asks chosen_preview_display for a
 * screen and places the window at its full height; the number of cards shown then alters only the
 * slots and rows, never the window. The window reaches 4 beyond the cards on each side, so slot
 * tops and outlines add that margin back.
 */
#include "app/windows/capture_preview/preview_layout.h"

#include <cmath>

namespace kestrova {

PreviewCorner preview_corner(std::string_view text) {
  if (text == "top-left") return PreviewCorner::TopLeft;
  if (text == "top-right") return PreviewCorner::TopRight;
  if (text == "bottom-left") return PreviewCorner::BottomLeft;
  return PreviewCorner::BottomRight;
}

bool is_bottom_corner(PreviewCorner corner) {
  return corner == PreviewCorner::BottomLeft || corner == PreviewCorner::BottomRight;
}

bool is_left_corner(PreviewCorner corner) {
  return corner == PreviewCorner::TopLeft || corner == PreviewCorner::BottomLeft;
}

// The id is compared in 64 bits, so a negative or oversized value matches no display instead of
// wrapping onto one. Each later step runs only while nothing is chosen, and the first match wins
// among duplicates.
std::optional<std::size_t> chosen_preview_display(const std::vector<PreviewDisplay>& displays,
                                                  std::optional<std::int64_t> display_id) {
  std::optional<std::size_t> chosen;
  if (display_id) {
    for (std::size_t i = 0; i < displays.size() && !chosen; ++i)
      if (displays[i].id && std::int64_t{*displays[i].id} == *display_id) chosen = i;
  }
  for (std::size_t i = 0; i < displays.size() && !chosen; ++i)
    if (displays[i].primary) chosen = i;
  if (!chosen && !displays.empty()) chosen = 0;
  return chosen;
}

std::vector<PreviewDisplayRow> preview_display_rows(const std::vector<PreviewDisplay>& displays,
                                                    std::optional<std::int64_t> display_id) {
  const std::optional<std::size_t> chosen = chosen_preview_display(displays, display_id);
  std::vector<PreviewDisplayRow> rows;
  for (std::size_t i = 0; i < displays.size(); ++i)
    rows.push_back(
        {"Display " + std::to_string(i + 1) + (displays[i].primary ? " (Primary)" : ""), chosen == i});
  return rows;
}

PreviewBounds preview_window_bounds(const std::vector<PreviewDisplay>& displays,
                                    std::optional<std::int64_t> display_id, PreviewCorner corner) {
  const std::optional<std::size_t> chosen = chosen_preview_display(displays, display_id);
  const QRectF area = chosen ? displays[*chosen].work_area : QRectF(0, 0, 1920, 1080);
  const double x = is_left_corner(corner) ? area.x() + 24 : area.x() + area.width() - 24 - kPreviewCardWidth;
  // A bottom corner leaves room for all four slots above the edge. On a 1920 × 1080 area at the
  // origin, bottom-right gives x 1696 and y 460, so the window starts at (1692, 456).
  const double y = is_bottom_corner(corner)
                       ? area.y() + area.height() - 24 - kPreviewCardHeight - 3 * kPreviewSlotPitch
                       : area.y() + 24;
  PreviewBounds out;
  out.rect = QRect(static_cast<int>(std::lround(x)) - 4, static_cast<int>(std::lround(y)) - 4,
                   kPreviewWindowWidth, kPreviewWindowHeight);
  out.display = chosen;
  if (chosen) out.display_id = displays[*chosen].id;
  return out;
}

// Indexes past the last slot share it. In a bottom corner index 0 takes slot 3 and index 3 takes
// slot 0.
std::size_t preview_card_slot(std::size_t shown_index, PreviewCorner corner) {
  const std::size_t i = std::min(shown_index, kPreviewSlots - 1);
  return is_bottom_corner(corner) ? kPreviewSlots - 1 - i : i;
}

float preview_slot_top(std::size_t slot) {
  return static_cast<float>(slot * kPreviewSlotPitch + 4);
}

// Height and gap are rounded once and then added, so the rows are all alike. Two bottom cards at
// scale 1.25 start at 380 and 570, each 185 high with a gap of 5.
std::vector<PreviewRegionRow> preview_region_rows(std::size_t shown, PreviewCorner corner, double scale) {
  const std::size_t n = std::min(shown, kPreviewSlots);
  const auto px = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
  const std::size_t k = is_bottom_corner(corner) ? kPreviewSlots - n : 0;
  int top = px(static_cast<double>(k * kPreviewSlotPitch));
  const int width = px(kPreviewWindowWidth), height = px(148), gap = px(4);
  std::vector<PreviewRegionRow> rows;
  for (std::size_t i = 0; i < n; ++i) {
    rows.push_back({QRect(0, top, width, height), px(12)});
    top += height + gap;
  }
  return rows;
}

std::vector<PreviewRegionRow> preview_card_outlines(std::size_t shown, PreviewCorner corner, double scale) {
  const auto px = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
  std::vector<PreviewRegionRow> outlines = preview_region_rows(shown, corner, scale);
  for (PreviewRegionRow& row : outlines) {
    const QPoint at = row.rect.topLeft() + QPoint(px(4), px(4));
    row = {QRect(at, QSize(px(kPreviewCardWidth), px(kPreviewCardHeight))), px(8)};
  }
  return outlines;
}

QRect thumbnail_crop(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t w = width, h = height;
  if (w * 140 > h * 200) {
    // 200 h leaves a multiple of 20 over 140, so adding 68 rounds to the nearest width: 1920 ×
    // 1080 gives 1543 at x 188.
    const std::uint64_t cw = std::min(w, (h * 200 + 68) / 140);
    return QRect(static_cast<int>((w - cw) / 2), 0, static_cast<int>(cw), static_cast<int>(h));
  }
  const std::uint64_t ch = std::min(h, (w * 140 + 100) / 200);
  return QRect(0, static_cast<int>((h - ch) / 2), static_cast<int>(w), static_cast<int>(ch));
}

std::optional<std::chrono::nanoseconds> auto_dismiss_delay(bool enabled, double seconds) {
  // The bound is tested before the rounding, because 9.2e9 seconds is close to the most that
  // 64-bit nanoseconds hold.
  if (!enabled || !std::isfinite(seconds) || seconds < 0 || seconds >= 9.2e9) return std::nullopt;
  const auto ns = std::chrono::nanoseconds(std::llround(seconds * 1e9));
  if (ns.count() <= 0) return std::nullopt;
  return ns;
}

}  // namespace kestrova
