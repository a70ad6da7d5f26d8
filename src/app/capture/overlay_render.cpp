/*
 * Paints the contents of a capture overlay and works out the geometry behind them: the dimming,
 * the selection with its size label, the magnifier, the hint pill and the all-in-one bar.
 * paint_area_overlay is the way in: it reads the state of an AreaOverlay, takes one branch for the
 * phase it is in, and leaves the drawing to the file-local painters, which work from back to
 * front. Positions come from functions that draw nothing, so bar_item_at can search the same
 * BarLayout that paint_bar draws from. Coordinates are logical pixels relative to the window, and
 * edges that must meet device pixels go through snap_to_device. No state is kept between calls.
 */
#include "app/capture/overlay_render.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/capture/capture_mode.h"
#include "app/theme/theme.h"
#include "app/theme/theme_kit.h"
#include "app/ui/icons.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

constexpr float kLabelGap = 8;
// Serves two tests in size_label_position: the space that must be left under a selection for the
// label to go there, and the height from which a selection is tall enough to hold the label
// inside.
constexpr float kLabelRoom = 36;
constexpr float kLabelInset = 4;
constexpr float kLabelPadX = 8;
constexpr float kLabelPadY = 4;
constexpr float kHintPadX = 16;
constexpr float kHintPadY = 8;
constexpr float kPanelGap = 20;
// Must stay odd so that one cell is the exact centre: half of 15 is 7 in integers, and the grid
// then runs from -7 to 7 around the pointer's pixel.
constexpr int kMagnifierCells = 15;
constexpr float kCell = 7;
constexpr float kPanelWidth = 196;
constexpr float kPanelPad = 6;

// Scales end up as divisors in snap_to_device and device_step, so a zero or negative one is raised
// to 0.01 first.
float safe_scale(float s) {
  return std::max(s, 0.01F);
}

// One whole device pixel count in logical pixels.
float device_step(float s) {
  // The count is rounded to a whole number and is at least one, so a line never vanishes on a
  // small scale. At scale 1.5 the step is 2 device pixels, 2 / 1.5 = 1.33 logical; at 1.25 it is 1
  // device pixel, 0.8 logical; at 0.5 it is 1 device pixel, 2 logical.
  s = safe_scale(s);
  return std::max(std::round(s), 1.0F) / s;
}

// Multiplies the alpha the colour already has instead of replacing it, so a translucent theme
// colour stays proportionally lighter: alpha 0.8 with factor 0.5 gives 0.4.
QColor with_alpha(QColor c, float factor) {
  c.setAlphaF(std::clamp(c.alphaF() * factor, 0.0F, 1.0F));
  return c;
}

// Qt takes pixel sizes as integers, so a fractional size is cut down, not rounded: 12.9 becomes
// 12.
QFont mono_font(float pixels, int weight = QFont::Normal) {
  QFont font(QStringLiteral("Geist Mono"));
  font.setPixelSize(static_cast<int>(pixels));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QFont sans_font(float pixels) {
  QFont font(QStringLiteral("Geist"));
  font.setPixelSize(static_cast<int>(pixels));
  return font;
}

// Skipping flat and negative rectangles is part of the contract with dim_outside_rect, whose
// strips have no or negative size when the clear area touches or crosses a window edge.
void fill_rects(QPainter& painter, std::span<const QRectF> rects, const QColor& color) {
  for (const QRectF& r : rects) {
    if (r.width() > 0 && r.height() > 0) painter.fillRect(r, color);
  }
}

void fill_all(QPainter& painter, const AreaOverlay& overlay, const QColor& color) {
  painter.fillRect(QRectF(0, 0, overlay.width(), overlay.height()), color);
}

// A 1-pixel border drawn inside `r`.
void stroke_inside(QPainter& painter, const QRectF& r, const QColor& color, float width = 1) {
  if (r.width() <= 0 || r.height() <= 0) return;
  const QRectF top(r.left(), r.top(), r.width(), width);
  const QRectF bottom(r.left(), r.bottom() - width, r.width(), width);
  // The side edges start below the top edge and stop above the bottom one, so no corner is covered
  // twice, which would show as a darker spot with a translucent colour. For a 10 x 6 rectangle and
  // width 1, the sides are 4 high.
  const QRectF left(r.left(), r.top() + width, width, r.height() - 2 * width);
  const QRectF right(r.right() - width, r.top() + width, width, r.height() - 2 * width);
  for (const QRectF& edge : {top, bottom, left, right}) {
    if (edge.width() > 0 && edge.height() > 0) painter.fillRect(edge, color);
  }
}

void paint_hint(QPainter& painter, const AreaOverlay& overlay, const OverlayColors& colors) {
  const std::string hint = overlay_hint(overlay);
  if (hint.empty()) return;
  const QFont font = sans_font(14);
  const QFontMetricsF metrics(font);
  const QString text = QString::fromStdString(hint);
  const float w = static_cast<float>(metrics.horizontalAdvance(text)) + 2 * kHintPadX;
  const float h = static_cast<float>(metrics.height()) + 2 * kHintPadY;
  const QRectF pill((overlay.width() - w) / 2, hint_pill_top(overlay.bar_shown()), w, h);
  // The pill's two soft shadows.
  for (const auto& [dy, spread] : {std::pair{10.0F, -3.0F}, std::pair{4.0F, -4.0F}}) {
    QPainterPath shadow;
    // A negative spread shrinks the shadow before it is moved down. With dy 10 and spread -3 the
    // left and right sides move in by 3, the top moves down by 13 and the bottom by 7, so the
    // shadow shows below the pill only.
    const QRectF s = pill.adjusted(-spread, -spread + dy, spread, spread + dy);
    shadow.addRoundedRect(s, s.height() / 2, s.height() / 2);
    painter.fillPath(shadow, black_with_alpha(0.1F));
  }
  QPainterPath path;
  path.addRoundedRect(pill, h / 2, h / 2);
  painter.fillPath(path, colors.hint_background);
  painter.setFont(font);
  painter.setPen(colors.text);
  painter.drawText(pill, Qt::AlignCenter, text);
}

// The order matters: the dim goes first, then the dark outline just outside the selection, the
// accent frame just inside it, the handles over the frame, and last the label, which can lie
// inside the selection and must stay readable over the rest.
void paint_selection(QPainter& painter, const AreaOverlay& overlay, const SelectionRect& s,
                     const OverlayColors& colors) {
  const float scale = overlay.scale();
  fill_rects(painter, dim_outside_rect(s, scale, overlay.width(), overlay.height()), colors.dim);
  stroke_inside(painter, selection_outline_rect(s, scale), colors.outline);
  const QRectF frame(s.x, s.y, s.width, s.height);
  stroke_inside(painter, frame, colors.accent);
  // handle_bars works from the selection's own corner, so each bar is moved to the selection's
  // place here. The rectangle one pixel larger on every side gives the bar a faint dark rim that
  // sets it off from a bright screen.
  for (const QRectF& bar : handle_bars(s.width, s.height)) {
    const QRectF placed = bar.translated(s.x, s.y);
    painter.fillRect(placed.adjusted(-1, -1, 1, 1), black_with_alpha(0.2F));
    painter.fillRect(placed, colors.accent);
  }
  const QFont font = mono_font(12);
  const QFontMetricsF metrics(font);
  const QString text = QString::fromStdString(size_label_text(s.width, s.height));
  const float w = static_cast<float>(metrics.horizontalAdvance(text)) + 2 * kLabelPadX;
  const float h = static_cast<float>(metrics.height()) + 2 * kLabelPadY;
  const QPointF at = size_label_position(s, overlay.height(), w, h);
  QPainterPath label;
  label.addRoundedRect(QRectF(at, QSizeF(w, h)), 1.5, 1.5);
  painter.fillPath(label, colors.label_background);
  painter.setFont(font);
  painter.setPen(colors.text);
  painter.drawText(QRectF(at, QSizeF(w, h)), Qt::AlignCenter, text);
}

void paint_magnifier(QPainter& painter, const AreaOverlay& overlay, const OverlayColors& colors) {
  const auto& frame = overlay.frame_image();
  // An empty frame has to be turned away here: the sizes are unsigned, so width - 1 would wrap to
  // a huge upper limit for the clamp below and the lookup would read past the pixels.
  if (!frame || !overlay.pointer() || frame->width == 0 || frame->height == 0) return;
  const SelectionPoint p = *overlay.pointer();
  const FramePixel centre =
      pointer_to_frame_pixel(frame->width, frame->height, p, overlay.width(), overlay.height());
  // Looks up a frame pixel by column and row, four bytes each, ignoring alpha. Signed 64-bit
  // coordinates let the grid reach left of or above the frame; clamping then repeats the border
  // pixels. With the pointer at column 2, the cells for columns -5 to -1 show column 0.
  auto pixel = [&](std::int64_t column, std::int64_t row) {
    column = std::clamp<std::int64_t>(column, 0, frame->width - 1);
    row = std::clamp<std::int64_t>(row, 0, frame->height - 1);
    const std::size_t at =
        (static_cast<std::size_t>(row) * frame->width + static_cast<std::size_t>(column)) * 4;
    return QColor(frame->rgba[at], frame->rgba[at + 1], frame->rgba[at + 2]);
  };
  const float grid = kMagnifierCells * kCell;
  const QFont hex_font = mono_font(12, QFont::Medium);
  const QFont hint_font = sans_font(12);
  const float row_height = std::max(14.0F, static_cast<float>(QFontMetricsF(hex_font).height()));
  const float hint_height = static_cast<float>(QFontMetricsF(hint_font).height());
  // Stacked from the top: padding, the 105-pixel grid, a gap of 6, the colour row, a gap of 4, the
  // hint line, padding. The 6 and the 4 come back in row_top and in the hint's rectangle, so they
  // have to change together.
  const QSizeF panel_size(kPanelWidth, kPanelPad + grid + 6 + row_height + 4 + hint_height + kPanelPad);
  const QPointF at =
      magnifier_panel_position(QPointF(p.x, p.y), panel_size, QSizeF(overlay.width(), overlay.height()));
  const QRectF panel(at, panel_size);
  QPainterPath panel_path;
  panel_path.addRoundedRect(panel, 4, 4);
  painter.fillPath(panel_path, with_alpha(colors.panel, 0.95F));
  painter.save();
  painter.setPen(QPen(with_alpha(colors.panel_border, 0.35F), 2));
  painter.drawPath(panel_path);
  painter.restore();

  const QPointF grid_at(panel.left() + (kPanelWidth - grid) / 2, panel.top() + kPanelPad);
  // The clip rounds the grid's corners. It has to be undone before the colour row and the hint are
  // drawn, since both lie outside the grid.
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(grid_at, QSizeF(grid, grid)), 2, 2);
  painter.setClipPath(clip);
  const int half = kMagnifierCells / 2;
  for (int dy = -half; dy <= half; ++dy) {
    for (int dx = -half; dx <= half; ++dx) {
      painter.fillRect(
          QRectF(grid_at.x() + (dx + half) * kCell, grid_at.y() + (dy + half) * kCell, kCell, kCell),
          pixel(static_cast<std::int64_t>(centre.column) + dx, static_cast<std::int64_t>(centre.row) + dy));
    }
  }
  painter.restore();
  const float scale = overlay.scale();
  const float d = device_step(scale);
  const QRectF cell(grid_at.x() + half * kCell, grid_at.y() + half * kCell, kCell, kCell);
  stroke_inside(painter, cell, white_with_alpha(0.9F));
  // The dark ring is the centre cell grown by one device step and snapped, so it surrounds the
  // white border drawn inside the cell. One light and one dark line keep the centre visible on
  // both bright and dark pixels. This rectangle has no size; just its top left corner is used.
  const QRectF grown(snap_to_device(static_cast<float>(cell.left()) - d, scale),
                     snap_to_device(static_cast<float>(cell.top()) - d, scale), 0, 0);
  QRectF ring(grown.topLeft(), QPointF(snap_to_device(static_cast<float>(cell.right()) + d, scale),
                                       snap_to_device(static_cast<float>(cell.bottom()) + d, scale)));
  stroke_inside(painter, ring, black_with_alpha(0.4F));

  const QColor centre_color = pixel(centre.column, centre.row);
  const float row_top = static_cast<float>(grid_at.y()) + grid + 6;
  const QString hex = QString::fromStdString(color_text(
      static_cast<std::uint8_t>(centre_color.red()), static_cast<std::uint8_t>(centre_color.green()),
      static_cast<std::uint8_t>(centre_color.blue()), true));
  const float hex_width = static_cast<float>(QFontMetricsF(hex_font).horizontalAdvance(hex));
  // Swatch, gap and text are centred as one row. The 14 + 6 is the same 20 by which the text is
  // moved right of row_left below.
  const float row_width = 14 + 6 + hex_width;
  const float row_left = static_cast<float>(panel.left()) + (kPanelWidth - row_width) / 2;
  const QRectF swatch(row_left, row_top + (row_height - 14) / 2, 14, 14);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(centre_color);
  painter.setPen(QPen(with_alpha(colors.panel_border, 0.6F), 1));
  // Half a pixel in on each side, because the 1-pixel pen is centred on the ellipse's line and
  // would otherwise reach outside the swatch.
  painter.drawEllipse(swatch.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.restore();
  painter.setFont(hex_font);
  painter.setPen(colors.text);
  painter.drawText(QRectF(row_left + 20, row_top, hex_width + 2, row_height),
                   Qt::AlignLeft | Qt::AlignVCenter, hex);
  painter.setFont(hint_font);
  painter.setPen(colors.secondary);
  painter.drawText(QRectF(panel.left(), row_top + row_height + 4, kPanelWidth, hint_height), Qt::AlignCenter,
                   QStringLiteral("Click to copy · Esc to cancel"));
}

constexpr float kBarTop = 24;
constexpr float kBarPad = 6;
constexpr float kButton = 32;
constexpr float kTriggerWidth = 44;
constexpr float kMenuRow = 30;
constexpr float kMenuWidth = 160;

struct TargetEntry {
  const char* label;
  const char* icon;
};
// Indexed by the numeric value of CaptureTarget, so the order has to follow that enum; the bar
// layout counts its menu rows from 0 to 2 in the same way.
constexpr TargetEntry kTargets[] = {
    {"Area", "square-dashed"}, {"Window", "app-window"}, {"Full screen", "monitor"}};
// Indexed by a Mode item's mode. The layout gives such items Screenshot or Record and nothing
// else; text mode has an item kind of its own and needs no entry.
constexpr const char* kModeIcons[] = {"camera", "video"};

void paint_bar(QPainter& painter, const AreaOverlay& overlay, const OverlayColors& colors,
               const BarCapabilities& caps) {
  const BarLayout layout = all_in_one_bar_layout(overlay, caps);
  const KitTheme* kit = current_kit_theme();
  const ThemePalette palette = current_theme_palette();
  // Without a kit theme there is a null pointer, and each colour falls back to a slot of the plain
  // palette.
  const QColor surface = kit ? kit->panel : palette[21];
  const QColor border = kit ? kit->border : palette[18];
  const QColor foreground = kit ? kit->foreground : palette[1];
  const QColor selected_bg = kit ? kit->secondary : palette[3];
  const QColor muted = with_alpha(kit ? kit->secondary_foreground : palette[1], 0.6F);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const auto& [dy, spread] : {std::pair{10.0F, -3.0F}, std::pair{4.0F, -4.0F}}) {
    QPainterPath shadow;
    const QRectF s = layout.frame.adjusted(-spread, -spread + dy, spread, spread + dy);
    shadow.addRoundedRect(s, 12, 12);
    painter.fillPath(shadow, black_with_alpha(0.1F));
  }
  QPainterPath frame;
  frame.addRoundedRect(layout.frame, 12, 12);
  painter.fillPath(frame, surface);
  painter.setPen(QPen(border, 1));
  painter.drawPath(frame);
  painter.setPen(Qt::NoPen);
  for (const BarItem& item : layout.items) {
    const QPointF centre = item.rect.center();
    const QRectF icon16(centre.x() - 8, centre.y() - 8, 16, 16);
    switch (item.kind) {
      case BarItemKind::Divider:
        painter.fillRect(item.rect, with_alpha(border, 0.7F));
        break;
      case BarItemKind::Mode:
      case BarItemKind::Text:
      case BarItemKind::PickColor:
      case BarItemKind::Close: {
        if (item.selected) {
          QPainterPath bg;
          bg.addRoundedRect(item.rect, 6, 6);
          painter.fillPath(bg, selected_bg);
        }
        const char* name = item.kind == BarItemKind::Mode        ? kModeIcons[std::to_underlying(item.mode)]
                           : item.kind == BarItemKind::Text      ? "scan-text"
                           : item.kind == BarItemKind::PickColor ? "pipette"
                                                                 : "x";
        // Just the mode button that is not chosen is muted; the other buttons keep the full
        // foreground whether or not they are selected.
        const bool quiet = item.kind == BarItemKind::Mode && !item.selected;
        paint_icon(painter, icon16, icon(name, 16), quiet ? muted : foreground);
        break;
      }
      case BarItemKind::Target:
        // The index is capped at 2, the last entry of kTargets, so a target value beyond the table
        // still draws an icon instead of reading past its end.
        paint_icon(painter, QRectF(item.rect.left() + 6, centre.y() - 8, 16, 16),
                   icon(kTargets[std::min<std::uint8_t>(std::to_underlying(item.target), 2)].icon, 16),
                   foreground);
        paint_icon(painter, QRectF(item.rect.right() - 18, centre.y() - 6, 12, 12), icon("chevron-down", 12),
                   foreground);
        break;
      // Rows wait for the pass below, where the menu's background can be painted before them.
      case BarItemKind::MenuRow:
        break;
    }
  }
  // The target menu, drawn over everything else of the bar.
  std::vector<const BarItem*> rows;
  for (const BarItem& item : layout.items) {
    if (item.kind == BarItemKind::MenuRow) rows.push_back(&item);
  }
  if (!rows.empty()) {
    // The layout stacks the rows downwards in list order, so joining the first and the last covers
    // those between. The 4 pixels added around them are the menu's padding.
    QRectF menu = rows.front()->rect.united(rows.back()->rect).adjusted(-4, -4, 4, 4);
    QPainterPath path;
    path.addRoundedRect(menu, 8, 8);
    painter.fillPath(path, kit ? kit->popover : palette[12]);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setFont(sans_font(13));
    for (const BarItem* row : rows) {
      const QRectF r = row->rect;
      paint_icon(painter, QRectF(r.left() + 8, r.center().y() - 8, 16, 16),
                 icon(kTargets[std::to_underlying(row->target)].icon, 16), foreground);
      painter.setPen(foreground);
      // The text starts after the icon, 8 + 16 + 8 = 32, and is 56 narrower than the row, which
      // also keeps 24 free at the right for the check mark.
      painter.drawText(QRectF(r.left() + 32, r.top(), r.width() - 56, r.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromUtf8(kTargets[std::to_underlying(row->target)].label));
      painter.setPen(Qt::NoPen);
      if (row->selected)
        paint_icon(painter, QRectF(r.right() - 24, r.center().y() - 8, 16, 16), icon("check", 16),
                   foreground);
    }
  }
  painter.restore();
  (void)colors;
}

}  // namespace

// Places the items in a row starting at zero, since the bar's width is known only once they are
// all in, then moves them to the centred frame. With every capability in screenshot mode the items
// take 214, so the frame is 226 x 44 and in a 1920-wide window starts at x = 847, its first button
// at 853. Text mode has no target button, which makes the bar 44 narrower and moves it to a new
// centre.
BarLayout all_in_one_bar_layout(const AreaOverlay& overlay, const BarCapabilities& caps) {
  BarLayout layout;
  std::vector<BarItem> items;
  float x = 0;
  // Advances x by the item's width plus its margin on both sides, so a divider takes 2 + 1 + 2 =
  // 5, and centres lower items on the button height. The reference returned points into the
  // growing vector: use it at once, because the next add may move the items.
  auto add = [&](BarItemKind kind, float width, float height, bool selected = false,
                 float margin = 0) -> BarItem& {
    x += margin;
    items.push_back(BarItem{
        .kind = kind, .rect = QRectF(x, (kButton - height) / 2, width, height), .selected = selected});
    x += width + margin;
    return items.back();
  };
  const AllInOneMode mode = overlay.all_in_one_mode();
  add(BarItemKind::Mode, kButton, kButton, mode == AllInOneMode::Screenshot).mode = AllInOneMode::Screenshot;
  if (caps.record)
    add(BarItemKind::Mode, kButton, kButton, mode == AllInOneMode::Record).mode = AllInOneMode::Record;
  if (mode != AllInOneMode::Text) add(BarItemKind::Target, kTriggerWidth, kButton).target = overlay.target();
  add(BarItemKind::Divider, 1, 20, false, 2);
  if (caps.text) add(BarItemKind::Text, kButton, kButton, mode == AllInOneMode::Text);
  if (caps.pick_color) add(BarItemKind::PickColor, kButton, kButton);
  add(BarItemKind::Divider, 1, 20, false, 2);
  add(BarItemKind::Close, kButton, kButton);
  const float width = x + 2 * kBarPad;
  const QPointF origin(std::round((overlay.width() - width) / 2), kBarTop);
  layout.frame = QRectF(origin, QSizeF(width, kButton + 2 * kBarPad));
  // Has to run before the menu rows are added: those are placed in window coordinates from the
  // moved button and would be shifted a second time.
  for (BarItem& item : items) item.rect.translate(origin.x() + kBarPad, origin.y() + kBarPad);
  if (overlay.menu_open && mode != AllInOneMode::Text) {
    const auto trigger = std::find_if(items.begin(), items.end(),
                                      [](const BarItem& i) { return i.kind == BarItemKind::Target; });
    if (trigger != items.end()) {
      const QRectF anchor = trigger->rect;  // the rows go into the same list
      float top = static_cast<float>(layout.frame.bottom()) + 8;
      // Unavailable targets are left out without a gap. The bar ends at 68, so the first row is at
      // 76; when the window target is missing, the full screen row moves up to 106.
      for (std::uint8_t t = 0; t < 3; ++t) {
        if (!caps.targets[t]) continue;
        const auto target = static_cast<CaptureTarget>(t);
        items.push_back(BarItem{.kind = BarItemKind::MenuRow,
                                .rect = QRectF(anchor.left(), top, kMenuWidth, kMenuRow),
                                .target = target,
                                .selected = target == overlay.target()});
        top += kMenuRow;
      }
    }
  }
  layout.items = std::move(items);
  return layout;
}

// Searches from the back, so menu rows, which come last in the list and are painted on top, win
// over the bar's own items. A point on a divider, in the padding or outside gives null. The result
// points into `layout` and is good only as long as that layout lives unchanged.
const BarItem* bar_item_at(const BarLayout& layout, QPointF p) {
  for (auto it = layout.items.rbegin(); it != layout.items.rend(); ++it) {
    if (it->kind != BarItemKind::Divider && it->rect.contains(p)) return &*it;
  }
  return nullptr;
}

// Pairs a fixed identifier with the text to show. Dividers and menu rows have no tooltip and give
// an empty one.
BarTooltip bar_item_tooltip(const BarItem& item) {
  switch (item.kind) {
    case BarItemKind::Mode:
      return item.mode == AllInOneMode::Record ? BarTooltip{"all-in-one-mode-record", "Record"}
                                               : BarTooltip{"all-in-one-mode-screenshot", "Screenshot"};
    case BarItemKind::Target:
      return {"all-in-one-target", "Capture target"};
    case BarItemKind::Text:
      return {"all-in-one-ocr", "Capture text"};
    case BarItemKind::PickColor:
      return {"all-in-one-pick-color", "Pick color"};
    case BarItemKind::Close:
      return {"all-in-one-close", "Close"};
    case BarItemKind::Divider:
    case BarItemKind::MenuRow:
      break;
  }
  return {};
}

// Rounds to the nearest device pixel with halves going towards zero, the same way for both signs.
// At scale 1.5, 3 logical pixels are 4.5 device pixels, which becomes 4, or 2.67 logical; -3 gives
// -2.67. Edges that are to meet must be snapped from the same value, or a gap or an overlap of one
// device pixel can appear.
float snap_to_device(float v, float s) {
  s = safe_scale(s);
  const float scaled = v * s;
  const float magnitude = std::ceil(std::abs(scaled) - 0.5F);
  return std::copysign(magnitude, scaled) / s;
}

// The left and right strips run the full height, the top and bottom ones fill just the width
// between them. The strips share snapped edges and do not overlap, so the translucent dim has one
// even strength and no seams. Strips can come out empty or negative; fill_rects drops those.
std::array<QRectF, 4> dim_outside_rect(const SelectionRect& rect, float scale, float width, float height) {
  const float left = snap_to_device(rect.x, scale);
  const float top = snap_to_device(rect.y, scale);
  const float right = snap_to_device(rect.x + rect.width, scale);
  const float bottom = snap_to_device(rect.y + rect.height, scale);
  const float full_w = snap_to_device(width, scale);
  const float full_h = snap_to_device(height, scale);
  return {QRectF(0, 0, left, full_h), QRectF(right, 0, full_w - right, full_h),
          QRectF(left, 0, right - left, top), QRectF(left, bottom, right - left, full_h - bottom)};
}

// Opens one logical pixel more than the selection on each side, but not past the window. A
// selection at (0, 10) of 100 x 50 in a large window gives (0, 9) and 101 x 52: the left side is
// already at the edge.
SelectionRect committed_clear_rect(const SelectionRect& s, float width, float height) {
  const float left = std::max(s.x - 1, 0.0F);
  const float top = std::max(s.y - 1, 0.0F);
  const float right = std::min(s.x + s.width + 1, width);
  const float bottom = std::min(s.y + s.height + 1, height);
  return SelectionRect{left, top, right - left, bottom - top};
}

// Snaps both edges and takes the difference, instead of snapping the width, so the outline agrees
// with the hole that dim_outside_rect leaves for the same selection. It then grows by one device
// step all round.
QRectF selection_outline_rect(const SelectionRect& s, float scale) {
  const float d = device_step(scale);
  const float x = snap_to_device(s.x, scale);
  const float y = snap_to_device(s.y, scale);
  const float w = snap_to_device(s.x + s.width, scale) - x;
  const float h = snap_to_device(s.y + s.height, scale) - y;
  return QRectF(x - d, y - d, w + 2 * d, h + 2 * d);
}

// Two bars form an L at each corner, and one bar sits at the middle of each side, all within the
// selection's bounds and relative to its top left corner. On a side shorter than 40 the corner
// bars overlap.
std::array<QRectF, 12> handle_bars(float w, float h) {
  return {QRectF(0, 0, 20, 4),          QRectF(0, 0, 4, 20),
          QRectF(w - 20, 0, 20, 4),     QRectF(w - 4, 0, 4, 20),
          QRectF(0, h - 4, 20, 4),      QRectF(0, h - 20, 4, 20),
          QRectF(w - 20, h - 4, 20, 4), QRectF(w - 4, h - 20, 4, 20),
          QRectF(w / 2 - 10, 0, 20, 4), QRectF(w / 2 - 10, h - 4, 20, 4),
          QRectF(0, h / 2 - 10, 4, 20), QRectF(w - 4, h / 2 - 10, 4, 20)};
}

std::string size_label_text(float width, float height) {
  return fmt::format("{} × {}", static_cast<long long>(std::round(width)),
                     static_cast<long long>(std::round(height)));
}

// Prefers the place below, then above for a selection too short to hold the label, and otherwise
// goes inside at the top. In a 1080-high window, a selection from 900 to 1070 leaves too little
// room below and is tall, so the label is at 904; one from 1050 to 1070 is short, so the label
// ends at 1042, 8 above it.
QPointF size_label_position(const SelectionRect& s, float window_height, float label_width,
                            float label_height) {
  const float left = s.x + s.width / 2 - label_width / 2;
  if (window_height >= s.y + s.height + kLabelRoom) return QPointF(left, s.y + s.height + kLabelGap);
  if (s.height < kLabelRoom && s.y >= kLabelRoom) return QPointF(left, s.y - kLabelGap - label_height);
  return QPointF(left, s.y + kLabelInset);
}

// The bar reaches from 24 to 68, so 96 puts the pill 28 pixels below it. A change of the bar's
// height or top has to be matched here by hand.
float hint_pill_top(bool bar_shown) {
  return bar_shown ? 96.0F : 32.0F;
}

// An empty result means that no pill is drawn. The order counts: committed and colour-picking
// overlays are silent whatever else is set, and the picker texts come before the test for a
// selection.
std::string overlay_hint(const AreaOverlay& overlay) {
  if (overlay.committed() || overlay.color_picking()) return {};
  if (overlay.window_pick()) return "Click a window to select it · Esc to cancel";
  if (overlay.picks_display()) return "Click a display to select it · Esc to cancel";
  if (overlay.selection() || overlay.capture_mode() == CaptureMode::Timer) return {};
  return "Drag to select an area · Esc to cancel";
}

QPointF magnifier_panel_position(QPointF pointer, QSizeF panel, QSizeF window) {
  struct Axis {
    double position;
    double unclamped;
    double sticks_out;
  };
  // Places the panel along one axis, 20 after the pointer or 20 before it, whichever sticks out
  // less; a tie goes after. For a 196-wide panel in a 1920-wide window and a pointer at 1800,
  // after would end 96 outside, so it goes before, at 1584. The upper limit of the clamp is kept
  // at zero or more, so a panel larger than the window starts at 0.
  auto place = [](double p, double n, double limit) {
    const double after = p + kPanelGap;
    const double after_out = std::max(0.0, after + n - limit);
    const double before = p - kPanelGap - n;
    const double before_out = std::max(0.0, -before);
    const bool take_after = after_out <= before_out;
    const double taken = take_after ? after : before;
    return Axis{std::clamp(taken, 0.0, std::max(limit - n, 0.0)), taken, take_after ? after_out : before_out};
  };
  const Axis x = place(pointer.x(), panel.width(), window.width());
  const Axis y = place(pointer.y(), panel.height(), window.height());
  QPointF at(x.position, y.position);
  const QRectF placed(at, panel);
  const bool covers = pointer.x() >= placed.left() && pointer.x() <= placed.right() &&
                      pointer.y() >= placed.top() && pointer.y() <= placed.bottom();
  // Reached when clamping on both axes has pushed the panel back over the pointer, as in a small
  // window. The axis that sticks out less then gives up its clamp: part of the panel leaves the
  // window, but the pixel being picked stays in view.
  if (covers) {
    if (x.sticks_out <= y.sticks_out) {
      at.setX(x.unclamped);
    } else {
      at.setY(y.unclamped);
    }
  }
  return at;
}

// Each channel is padded to two digits, so the text is always seven characters: 255, 128, 0 gives
// "#FF8000", or "#ff8000" when `upper` is false.
std::string color_text(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool upper) {
  return upper ? fmt::format("#{:02X}{:02X}{:02X}", r, g, b) : fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

// The dim, outline, text and label colours are fixed black or white, since they lie over whatever
// the screen shows. The accent and the panel's colours follow the theme, read at the time of the
// call, so a stored result does not follow a later theme change.
OverlayColors overlay_colors() {
  const ThemePalette palette = current_theme_palette();
  const KitTheme* kit = current_kit_theme();
  OverlayColors c;
  c.dim = black_with_alpha(0.5F);
  c.accent = palette[9];
  c.guide = with_alpha(c.accent, 0.7F);
  c.outline = black_with_alpha(0.35F);
  c.label_background = black_with_alpha(0.75F);
  c.hint_background = black_with_alpha(0.7F);
  c.text = white_with_alpha(1.0F);
  c.panel = kit ? kit->panel : palette[21];
  c.panel_border = kit ? kit->border : palette[18];
  c.secondary = kit ? kit->muted_foreground : palette[14];
  return c;
}

// The tests run in order of precedence, and dims_whole_overlay repeats them, so a new phase has to
// be added to both. Parked overlays paint nothing, and committed or colour-picking ones return
// before the hint and the bar.
void paint_area_overlay(QPainter& painter, const AreaOverlay& overlay, const OverlayColors& colors,
                        const BarCapabilities& caps) {
  KESTROVA_CHECK_UI_THREAD();
  if (overlay.parked()) return;
  const auto& selection = overlay.selection();
  if (overlay.committed()) {
    if (selection) {
      const SelectionRect clear = committed_clear_rect(*selection, overlay.width(), overlay.height());
      fill_rects(painter, dim_outside_rect(clear, overlay.scale(), overlay.width(), overlay.height()),
                 colors.dim);
    } else {
      fill_all(painter, overlay, colors.dim);
    }
    return;
  }
  if (overlay.color_picking()) {
    paint_magnifier(painter, overlay, colors);
    return;
  }
  if (overlay.window_pick()) {
    const auto hovered = overlay.hovered_window();
    // The index is checked against the list in hand, so one that no longer fits dims the whole
    // window instead of reading past the end.
    if (overlay.hovered && hovered && *hovered < overlay.windows().size()) {
      const WindowBounds& b = overlay.windows()[*hovered].bounds;
      const double s = std::max(overlay.display().scale, 0.01);
      // Window bounds are device pixels on the whole desktop, so they are divided by the scale
      // before the display's logical origin is taken off. At scale 2 on a display starting at 960,
      // a window at 2400 and 800 wide becomes 240 and 400 wide.
      const SelectionRect logical{static_cast<float>(b.x / s - overlay.display().x),
                                  static_cast<float>(b.y / s - overlay.display().y),
                                  static_cast<float>(b.width / s), static_cast<float>(b.height / s)};
      fill_rects(painter, dim_outside_rect(logical, overlay.scale(), overlay.width(), overlay.height()),
                 colors.dim);
    } else {
      fill_all(painter, overlay, colors.dim);
    }
  } else if (overlay.picks_display()) {
    // The dim is left off the display under the pointer, so the choice stands out as the bright
    // one.
    if (!overlay.hovered) fill_all(painter, overlay, colors.dim);
  } else if (selection) {
    paint_selection(painter, overlay, *selection, colors);
  } else {
    fill_all(painter, overlay, colors.dim);
    if (const auto& p = overlay.pointer()) {
      painter.fillRect(QRectF(p->x, 0, 1, overlay.height()), colors.guide);
      painter.fillRect(QRectF(0, p->y, overlay.width(), 1), colors.guide);
    }
  }
  paint_hint(painter, overlay, colors);
  if (overlay.bar_shown()) paint_bar(painter, overlay, colors, caps);
}

// Tells whether paint_area_overlay would lay the dim over the full window with no opening, without
// painting anything. The hint, the bar and the pointer's guide lines do not count: they may still
// be drawn on top when this is true.
bool dims_whole_overlay(const AreaOverlay& overlay) {
  if (overlay.parked()) return false;
  if (overlay.committed()) return !overlay.selection();
  if (overlay.color_picking()) return false;
  if (overlay.window_pick()) {
    const auto hovered = overlay.hovered_window();
    return !(overlay.hovered && hovered && *hovered < overlay.windows().size());
  }
  if (overlay.picks_display()) return !overlay.hovered;
  return !overlay.selection();
}

}  // namespace kestrova
