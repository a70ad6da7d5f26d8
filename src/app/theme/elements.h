#pragma once
// Small widgets several windows share. Main thread only (they are widgets); the caller owns what it gets
// unless it passes a parent.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QColor>
#include <QPixmap>
#include <QString>

class QWidget;

namespace kestrova {

// A 20 x 20 px box with a centred 50/3 px square in `badge` showing `label` at 55/6 px, weight 700, in
// `text`.
[[nodiscard]] QWidget* count_badge_element(const QString& label, const QColor& text, const QColor& badge,
                                           QWidget* parent = nullptr);

// A box of `width` x `height` px filled with `color`.
[[nodiscard]] QWidget* color_box_element(int width, int height, const QColor& color,
                                         QWidget* parent = nullptr);

// The application icon at 64 x 64 px with its corners rounded by `corner_radius` px; a null pixmap when the
// built-in icon does not decode ("[icon] failed to decode the app icon: {}" once on standard error).
[[nodiscard]] QPixmap app_icon_image(float corner_radius);

// One option of a select: the value it stands for and the label it shows.
struct SelectOption {
  std::string value;
  std::string label;
  friend bool operator==(const SelectOption&, const SelectOption&) = default;
};

// The options of a select from a fixed list of (value, label) pairs, in order. Pure; any thread.
[[nodiscard]] std::vector<SelectOption> select_options_from_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs);

}  // namespace kestrova
