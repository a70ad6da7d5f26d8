#pragma once
// What a capture overlay draws over its display: the dimming, the selection with its outline, frame and
// handle bars, the size label, the crosshair guides, the hint pill, the highlight while picking a window
// or display, and the colour picker's magnifier. The geometry is pure (logical pixels, snapped to whole
// device pixels where the edges must meet); `paint_area_overlay` draws it with QPainter over whatever the
// caller painted first (the overlay's frame of its display).
//
// Main thread only for painting (it reads the installed theme); the geometry functions anywhere.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QRectF>

#include "app/capture/area_overlay.h"

class QPainter;

namespace kestrova {

// The nearest whole device pixel of logical `v` at scale `s`, halves toward zero.
[[nodiscard]] float snap_to_device(float v, float s);

// Four rectangles covering a `width` x `height` display outside `rect` (left and right full height, above
// and below as wide as the rectangle), every edge snapped.
[[nodiscard]] std::array<QRectF, 4> dim_outside_rect(const SelectionRect& rect, float scale, float width,
                                                     float height);

// The selection grown by one pixel on each side, kept inside the window: what a committed overlay leaves
// clear.
[[nodiscard]] SelectionRect committed_clear_rect(const SelectionRect& selection, float width, float height);

// The outline around the snapped selection, one whole device pixel out.
[[nodiscard]] QRectF selection_outline_rect(const SelectionRect& selection, float scale);

// The twelve handle bars, relative to the selection's top-left corner.
[[nodiscard]] std::array<QRectF, 12> handle_bars(float width, float height);

// "{w} × {h}", each rounded to the nearest whole number.
[[nodiscard]] std::string size_label_text(float width, float height);

// Top-left of a `label_width` x `label_height` size label: centred under the selection, above a short
// selection when there is no room below, else inside near its top.
[[nodiscard]] QPointF size_label_position(const SelectionRect& selection, float window_height,
                                          float label_width, float label_height);

// The hint row's distance from the top: below the all-in-one bar when it is shown.
[[nodiscard]] float hint_pill_top(bool bar_shown);

// The hint of the overlay's state, or empty for none.
[[nodiscard]] std::string overlay_hint(const AreaOverlay& overlay);

// The magnifier panel's top-left next to the pointer, never covering it.
[[nodiscard]] QPointF magnifier_panel_position(QPointF pointer, QSizeF panel, QSizeF window);

// "#rrggbb" (copied) and "#RRGGBB" (shown).
[[nodiscard]] std::string color_text(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool upper);

// What the platform offers the all-in-one bar.
struct BarCapabilities {
  bool record = true;
  bool text = true;
  bool pick_color = true;
  std::array<bool, 3> targets{true, true, true};  // area, window, full screen
};

enum class BarItemKind : std::uint8_t { Mode, Target, Divider, Text, PickColor, Close, MenuRow };

struct BarItem {
  BarItemKind kind = BarItemKind::Divider;
  QRectF rect;
  AllInOneMode mode = AllInOneMode::Screenshot;  // a mode toggle's mode
  CaptureTarget target = CaptureTarget::Area;    // the target of the trigger or of a menu row
  bool selected = false;
};

// The bar's items left to right (and, when the target menu is open, its rows below the trigger), in the
// overlay's logical pixels; the toolbar's own rectangle first as a Divider-free frame in `frame`.
struct BarLayout {
  QRectF frame;
  std::vector<BarItem> items;
};
[[nodiscard]] BarLayout all_in_one_bar_layout(const AreaOverlay& overlay, const BarCapabilities& caps);
// The item under `p`, if any (menu rows first).
[[nodiscard]] const BarItem* bar_item_at(const BarLayout& layout, QPointF p);

// What hovering an item shows: its element id and tooltip text (empty for menu rows and dividers).
struct BarTooltip {
  std::string_view element_id;
  std::string_view text;
};
[[nodiscard]] BarTooltip bar_item_tooltip(const BarItem& item);

// Colours of the overlay: the accent comes from the installed theme.
struct OverlayColors {
  QColor dim, accent, guide, outline, label_background, hint_background, text, panel, panel_border, secondary;
};
[[nodiscard]] OverlayColors overlay_colors();

// Draws the overlay (not its background frame) for a window of the display's logical size.
void paint_area_overlay(QPainter& painter, const AreaOverlay& overlay, const OverlayColors& colors,
                        const BarCapabilities& caps = {});
// Whether `paint_area_overlay` lays `OverlayColors::dim` over the whole window (hints and the bar aside).
[[nodiscard]] bool dims_whole_overlay(const AreaOverlay& overlay);

}  // namespace kestrova
