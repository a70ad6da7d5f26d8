#pragma once
// Small building blocks shared by the application's views: per-element hover state, buttons, a loader, the
// scrollbar, swatch tiles, the disclosure chevron, a colour chip, the toolbar divider and the tooltip
// bubble. Each builder returns a plain widget owned by the caller (or by the parent it is given); none keeps
// global state. Sizes are logical pixels; colours come from the installed kit theme, with fixed dark
// fallbacks before one is installed.
//
// Main thread only, except the pure functions (`chevron_rotation`, `loader_rotation`, `swatch_hover_text`,
// `find_in_string_list`, `video_badge_options`, `editor_toolbar_group_style`).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QWidget>

#include "app/theme/theme_kit.h"
#include "app/ui/icons.h"

class QAbstractScrollArea;
class QScrollArea;
class QFont;
class QLabel;
class QScrollBar;

namespace kestrova {

// ---- hover state ----

// Whether an element is hovered, and whether it ever was (a fade-in drawn once stays drawn).
struct HoverFade {
  bool hovered = false;
  bool was_hovered = false;
};

// The hover state of element `element_id`, kept on `window` under "{element_id}-hover" for as long as the
// window lives, and whether it counts as hovered now: its flag while the pointer is inside the window.
struct HoverFadeHandle {
  HoverFade* state = nullptr;
  bool hovered_now = false;
};
[[nodiscard]] HoverFadeHandle hover_fade(std::string_view element_id, QWidget& window);

// Stores `hovered` when it changed (was_hovered stays true once set) and redraws `owner`. True on a change.
bool set_hover(HoverFade& fade, bool hovered, QWidget& owner);

// Feeds `element`'s enter and leave into its hover state on `window` (the element's object name is the id).
void track_hover(QWidget& element, QWidget& window);

// ---- small pure helpers ----

// An owned copy of `text` when the list holds it.
[[nodiscard]] std::optional<std::string> find_in_string_list(std::span<const std::string_view> list,
                                                             std::string_view text);

// A toolbar group: 18 px high, no insets, on the theme's secondary surface.
[[nodiscard]] StyleRecord editor_toolbar_group_style(const KitTheme& theme);

// The video editor header's badge: its label, the "film" icon, two amber tones and the caller's three
// measures (the second is never below 0).
struct VideoBadgeOptions {
  std::string label;
  std::string icon = "film";
  std::string color = "#d97706";
  std::string color_dark = "#b45309";
  std::array<float, 3> measures{};
};
[[nodiscard]] VideoBadgeOptions video_badge_options(std::string label, float first, float second,
                                                    float third);

// ---- buttons ----

// A label button in the kit's "overlay" button style; with an icon, the icon at 16 px before the label.
class KitButton : public QAbstractButton {
 public:
  KitButton(std::string_view element_id, std::string_view label, std::optional<std::string_view> icon_name,
            QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
};

[[nodiscard]] KitButton* labeled_button(std::string_view element_id, std::string_view label,
                                        QWidget* parent = nullptr);
[[nodiscard]] KitButton* icon_label_button(std::string_view element_id, std::string_view icon_name,
                                           std::string_view label, QWidget* parent = nullptr);

enum class LabelSide { After, Before };

// An icon with equal padding on all sides and, when given, a label before or after it.
class IconWithPadding : public QWidget {
 public:
  IconWithPadding(std::string_view icon_name, float size, float padding, std::optional<std::string> label,
                  LabelSide side, QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  float padding_;
  QString label_;
  LabelSide side_;
};

// ---- loader ----

// The loader turns once a second.
[[nodiscard]] float loader_rotation(std::chrono::nanoseconds elapsed);

// An open circle turning continuously, `size` px square. It asks for frames only while shown.
class Loader : public QWidget {
 public:
  Loader(std::string_view element_id, float size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float size_;
  QElapsedTimer clock_;
};

[[nodiscard]] Loader* loader(std::string_view element_id, float size, QWidget* parent = nullptr);

// ---- scrollbar ----

// Which of an area's scrollbars are the kit's.
enum class ScrollAxes : std::uint8_t { Vertical, Both };

// Gives `area` the application's vertical scrollbar (and with `Both` its horizontal one, 8 px high): 8 px
// wide, the thumb inset 2 px, grey at 50 % opacity and 70 % while hovered, no arrows. Returns the vertical
// scrollbar; both are owned by the area.
QScrollBar* scrollbar(std::string_view element_id, QAbstractScrollArea& area,
                      ScrollAxes axes = ScrollAxes::Vertical);
// The same bar on its own, for a view that scrolls its painted content itself.
QScrollBar* scrollbar(std::string_view element_id, Qt::Orientation orientation, QWidget* parent);

// A window's scrolling body "{element_id}": no frame, vertical scrolling only, the window's own background
// showing through, and the application's scrollbar `scrollbar_id`.
[[nodiscard]] QScrollArea* scroll_body(std::string_view element_id, std::string_view scrollbar_id,
                                       QWidget* parent);
// Shows `content` in `body` in place of what it showed, at the same scroll position. The old content is
// deleted once the event being handled returns: it may hold the button whose click is running.
void replace_scroll_content(QScrollArea& body, QWidget* content);

// ---- disclosure chevron ----

// The chevron's rotation in turns: closed it points down at once; opening turns it half a turn over
// 160 ms on the ease-out curve (0, 0) (0.2, 1), after which it points up and stays so.
inline constexpr std::chrono::milliseconds kChevronOpenDuration{160};
[[nodiscard]] float chevron_rotation(bool open, std::chrono::nanoseconds since_opened);

// "chevron-down" at 14 px, turning up when opened.
class DisclosureChevron : public QWidget {
 public:
  explicit DisclosureChevron(bool open, QWidget* parent = nullptr);
  void set_open(bool open);
  [[nodiscard]] bool is_open() const { return open_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool open_ = false;
  QElapsedTimer since_opened_;
};

[[nodiscard]] DisclosureChevron* disclosure_chevron(bool open, QWidget* parent = nullptr);

// ---- chip, divider, tooltip ----

enum class ChipShape { Square, Round };

// A 14 x 14 box of `color`: fully rounded, or with corner radius 1.
[[nodiscard]] QWidget* color_chip(const QColor& color, ChipShape shape, QWidget* parent = nullptr);

// A vertical line 1 px wide and 20 high with 2 px margins left and right, in the border colour at 70 % of
// its alpha.
[[nodiscard]] QWidget* toolbar_divider(const KitTheme& theme, QWidget* parent = nullptr);

enum class TooltipFill { Popover, Card };

// The tooltip body: `text` wrapped in a box at most 500 px wide on one of two theme surfaces.
[[nodiscard]] QLabel* tooltip_bubble(std::string_view text, const KitTheme& theme, TooltipFill fill,
                                     QWidget* parent = nullptr);

// `text` cut to at most `max_lines` lines of at most `width` px in `font` (wrapped at word boundaries, or
// anywhere within a word longer than a line); a cut text ends its last line in "…". The lines are joined
// by line breaks. No lines for `max_lines` 0 or a width below one character.
[[nodiscard]] QString clamp_text_lines(const QString& text, const QFont& font, qreal width, int max_lines);

// A tooltip body of at most `max_width` px and two lines, then "…"; nothing shows beyond its box.
[[nodiscard]] QLabel* clamped_tooltip_text(std::string_view text, float max_width, QWidget* parent = nullptr);
// The same at most 180 px wide and three lines (the capture preview's action tooltips).
[[nodiscard]] QLabel* clamped_tooltip_text_180(std::string_view text, QWidget* parent = nullptr);

// ---- text ----

// Plain text (never read as markup) in Geist at `pixels` and `weight`, drawn in `color`; it takes no text
// interaction. The window's titles, headings and notes.
[[nodiscard]] QLabel* text_label(const QString& text, int pixels, const QColor& color, int weight = 400,
                                 QWidget* parent = nullptr);

// ---- empty state, focus ring ----

// The placeholder of an empty list: the "image-off" icon at `icon_size` px, `message` at 14 px and, when
// given, `hint` at 12 px, in a column 8 px apart, centred in the whole box, all in the muted text colour.
[[nodiscard]] QWidget* empty_state_box(const KitTheme& theme, float icon_size, std::string_view message,
                                       std::optional<std::string_view> hint = std::nullopt,
                                       QWidget* parent = nullptr);

// Whether the user is moving the focus with the keyboard: set by Tab and Shift+Tab, cleared by any mouse
// press, application-wide. It starts off and is watched from the first `with_focus_ring` on.
[[nodiscard]] bool keyboard_navigation_active();
void set_keyboard_navigation_active(bool active);

// While `element` has the focus and keyboard navigation is active, a 2 px ring in the accent colour stands
// 2 px off its edge (two spread shadows: 2 px of the background, then 4 px of the accent), following
// `corner_radius`. Otherwise the element looks as it did. The ring is a sibling drawn just below the
// element, owned by it; an element without a parent gets none. Returns `element`.
QWidget& with_focus_ring(QWidget& element, const KitTheme& theme, float corner_radius = 0);

// ---- swatch tiles ----

// The hover text of a clickable tile: the label, or "Background" when empty, with " (selected)".
[[nodiscard]] std::string swatch_hover_text(std::string_view label, bool selected);

using SwatchPaint = std::function<void(QPainter&, const QRectF&)>;

// A square tile with corner radius 6 and a 2 px border (the selection colour when selected, else none)
// around its content, which is inset 2 px. Clickable tiles carry the hover text as accessible name; a
// label also becomes the tooltip. Static tiles (no click callback) do nothing when clicked.
class SwatchTile : public QAbstractButton {
 public:
  SwatchTile(std::string_view element_id, float size, SwatchPaint paint, bool selected, std::string label,
             std::function<void()> on_click, QWidget* parent = nullptr);
  [[nodiscard]] bool clickable() const { return clickable_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float size_;
  SwatchPaint paint_;
  bool selected_;
  bool clickable_;
};

[[nodiscard]] SwatchTile* swatch_tile(std::string_view element_id, float size, SwatchPaint paint,
                                      bool selected, std::string label, std::function<void()> on_click,
                                      QWidget* parent = nullptr);
// A tile of the custom background (image or gradient), 49.6 px.
inline constexpr float kCustomSwatchSize = 49.6f;
[[nodiscard]] SwatchTile* swatch_tile_custom(std::string_view element_id, SwatchPaint background,
                                             bool selected, std::string label, std::function<void()> on_click,
                                             QWidget* parent = nullptr);
// A tile with a 16 px loader "{element_id}-spinner" on a theme surface; static unless given a click
// callback (a click that asks for what is still loading).
[[nodiscard]] SwatchTile* swatch_tile_loading(std::string_view element_id, float size,
                                              QWidget* parent = nullptr, std::function<void()> on_click = {});

}  // namespace kestrova
