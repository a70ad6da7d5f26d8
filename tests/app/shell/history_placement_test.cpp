/*
 * Checks where the history window goes for a given tray icon and set of displays. The icon comes
 * in device pixels; history_window_bounds finds its display and converts it to logical pixels, and
 * history_window_rect turns that result into the window's rectangle. The preferred size is 400 ×
 * 500.
 */
#include "app/shell/history_placement.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// 1920 × 1080 with a 40 px panel at the bottom, beside a 2× display of 2560 × 1440 device pixels.
const TrayDisplay kDisplays[] = {
    {QRect(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), 1},
    {QRect(1920, 0, 2560, 1440), QRectF(1920, 0, 1280, 720), QRectF(1920, 24, 1280, 696), 2},
};

TEST(HistoryPlacement, Table) {
  struct Case {
    const char* name;
    std::optional<TrayAnchor> anchor;
    std::span<const TrayDisplay> displays;
    std::optional<QRectF> want;
  };
  const TrayDisplay tiny[] = {{QRect(0, 0, 300, 200), QRectF(0, 0, 300, 200), QRectF(0, 0, 300, 200), 1}};
  // For the icon at x 900, the centre is 912, so the window starts at 912 - 200 = 712 and 8 below
  // the icon at 24 + 8 = 32. The bottom icon is held to 1040 - 8 - 500 = 532.
  const Case cases[] = {
      {"centred in the first work area", std::nullopt, kDisplays, QRectF(760, 270, 400, 500)},
      {"below an icon in the middle", TrayAnchor{900, 0, 24, 24}, kDisplays, QRectF(712, 32, 400, 500)},
      {"kept 8 in from the right", TrayAnchor{1900, 0, 20, 20}, kDisplays, QRectF(1512, 28, 400, 500)},
      {"kept 8 in from the left", TrayAnchor{0, 0, 20, 20}, kDisplays, QRectF(8, 28, 400, 500)},
      {"an icon at the bottom stays inside", TrayAnchor{900, 1050, 24, 24}, kDisplays,
       QRectF(712, 532, 400, 500)},
      // The icon at (4000, 0) device pixels is at 1920 + 1040 logical; the work area starts 24 lower.
      {"on the scaled display", TrayAnchor{4000, 0, 48, 48}, kDisplays, QRectF(2772, 24 + 8, 400, 500)},
      {"a small work area shrinks the window", std::nullopt, tiny, QRectF(0, 0, 300, 200)},
      {"no display", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history_window_rect(history_window_bounds(c.anchor, c.displays)), c.want);
  }
}

TEST(HistoryPlacement, ReportsTheDisplayAndTheIconInLogicalPixels) {
  auto placed = history_window_bounds(TrayAnchor{4000, 0, 48, 48}, kDisplays);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->display, 1u);
  EXPECT_EQ(placed->scale, 2);
  // (4000 - 1920) / 2 + 1920 = 2960, and the 48 px icon halves to 24.
  EXPECT_EQ(placed->anchor, QRectF(2960, 0, 24, 24));
  EXPECT_EQ(placed->work, kDisplays[1].logical_work);
}

}  // namespace
}  // namespace kestrova
