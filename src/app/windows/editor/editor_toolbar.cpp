/*
 * Builds the editor's row of tool and action buttons, followed by an option row that changes with
 * the tool. `render` copies the window's state into the buttons and remakes the option row when
 * the tool or the styles differ from the last call. Clicks go the other way: tools, option rows
 * and the colour control call `send`, which hands an event to `on_event`, while the action buttons
 * call `on_action`. The option menus share one menu state, whose change callback draws the menu,
 * watches for presses outside it and gives the focus back at the end.
 */
#include "app/windows/editor/editor_toolbar.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <fmt/format.h>

#include "app/render/color_text.h"
#include "app/shortcuts/shortcut_text.h"
#include "app/theme/theme.h"
#include "app/ui/color_picker_popover.h"
#include "app/ui/icons.h"
#include "app/ui/menu_host.h"
#include "app/windows/editor/editor_gestures.h"
#include "app/windows/editor/editor_option_rows.h"
#include "app/windows/editor/inline_text_input.h"

namespace kestrova {

namespace {

// The order on screen, which is not the enum's order. `tool_buttons_` is filled in this order and
// `render` pairs the two by index.
constexpr std::array<EditorTool, 12> kToolbarTools{
    EditorTool::Pen,    EditorTool::Highlight, EditorTool::Rectangle, EditorTool::Circle,
    EditorTool::Line,   EditorTool::Arrow,     EditorTool::Text,      EditorTool::Number,
    EditorTool::Redact, EditorTool::Select,    EditorTool::Crop,      EditorTool::Wallpaper,
};
constexpr std::size_t kDrawingToolCount = 10;  // the divider comes after select
// 16 px icons with 4 px around: the arrow's widest options still fit beside the window controls at the
// editor's narrowest width (950 px).
constexpr int kButtonSize = 24;

std::string shortcut_of(const EditorShortcuts& s, EditorTool tool) {
  switch (tool) {
    case EditorTool::Select:
      return s.select;
    case EditorTool::Pen:
      return s.pen;
    case EditorTool::Highlight:
      return s.highlight;
    case EditorTool::Rectangle:
      return s.rectangle;
    case EditorTool::Circle:
      return s.circle;
    case EditorTool::Line:
      return s.line;
    case EditorTool::Arrow:
      return s.arrow;
    case EditorTool::Text:
      return s.text;
    case EditorTool::Number:
      return s.number;
    case EditorTool::Redact:
      return s.redact;
    case EditorTool::Crop:
      return s.crop;
    case EditorTool::Wallpaper:
      return s.wallpaper;
  }
  // Reached only by a value outside the enum. The empty text then reads as "no shortcut" in the
  // tooltip.
  return {};
}

// Text that doesn't parse as a colour gives the fallback instead of an invalid `QColor`.
QColor qcolor(std::string_view text, const QColor& fallback) {
  const auto rgba = parse_color_text(text);
  if (!rgba) return fallback;
  return QColor::fromRgbF(rgba->r, rgba->g, rgba->b, rgba->a);
}

// A 16 px loader turning while it is shown.
class Spinner : public QWidget {
 public:
  Spinner(const std::string& id, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromStdString(id));
    setFixedSize(16, 16);
    // The spinner covers the middle of its button; presses and hover have to pass through it to
    // the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Each 16 ms tick adds 16/900 of a turn, so a full turn takes about 900 ms. `fmod` keeps the
      // value below 1, so it never grows until small steps get lost in rounding.
      turn_ = std::fmod(turn_ + 16.0F / 900.0F, 1.0F);
      update();
    });
  }

 protected:
  // The timer runs only between show and hide, so a spinner kept for later use causes no repaints.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Icon glyph = icon("loader-2", 16);
    glyph.rotation = turn_;
    paint_icon(p, QRectF(rect()), glyph, current_theme_palette()[1]);
  }

 private:
  QTimer timer_;
  float turn_ = 0;
};

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName("editor-toolbar-divider");
  line->setFixedSize(1, 18);
  // A plain `QWidget` paints no background of its own; with this it fills itself from the
  // palette's Window colour set below. That colour is read once, here, whereas the buttons read
  // the theme at every paint.
  line->setAutoFillBackground(true);
  QPalette colors = line->palette();
  colors.setColor(QPalette::Window, current_theme_palette()[18]);
  line->setPalette(colors);
  return line;
}

}  // namespace

// An icon button: ghost, or accented while its tool or mode is on; a spinner in place of the icon while busy.
class ToolbarButton : public QAbstractButton {
 public:
  ToolbarButton(const std::string& id, std::string label, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QString::fromStdString(id));
    setFixedSize(kButtonSize, kButtonSize);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on enter and leave, which the `underMouse` test in `paintEvent` depends on.
    setAttribute(Qt::WA_Hover);
    // Reached with Tab but not by a click, so pressing a button leaves the keyboard focus where it
    // was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QString::fromStdString(label));
  }

  // The spinner is made at the first busy call and afterwards only shown or hidden. It is replaced
  // when the icon name has changed, because its object name is derived from it: a busy "copy"
  // button holds "copy-spinner".
  void set_look(std::string icon_name, bool accented, bool busy) {
    if (busy && (!spinner_ || spinner_->objectName().toStdString() != icon_name + "-spinner")) {
      delete spinner_;
      spinner_ = new Spinner(icon_name + "-spinner", this);
      spinner_->move((kButtonSize - 16) / 2, (kButtonSize - 16) / 2);
    }
    if (spinner_) spinner_->setVisible(busy);
    // Compares with the previous look, so it has to come before the assignments below. An
    // unchanged look costs no repaint, which matters as `render` calls this for every button each
    // time.
    if (icon_name != icon_ || accented != accented_ || busy != busy_) update();
    icon_ = std::move(icon_name), accented_ = accented, busy_ = busy;
  }
  // The accessible name is the bare label; the shortcut appears in the tooltip alone.
  void set_tip(const std::string& label, const std::string& tip) {
    setAccessibleName(QString::fromStdString(label));
    setToolTip(QString::fromStdString(tip));
  }
  [[nodiscard]] const std::string& icon_name() const { return icon_; }
  [[nodiscard]] bool accented() const { return accented_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled button fades to 40 percent. A busy one keeps full strength, although `render`
    // disables copy, upload and pin while they run.
    p.setOpacity(isEnabled() || busy_ ? 1.0 : 0.4);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = palette[1];
    if (accented_) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette[9]);
      p.drawRoundedRect(r, 6, 6);
      ink = palette[10];
    } else if (underMouse() && isEnabled()) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette[8]);
      p.drawRoundedRect(r, 6, 6);
    }
    // While busy the spinner child fills this place, so the icon is left out. In a 24 px button
    // the 16 px icon starts at (24 - 16) / 2 = 4.
    if (!busy_)
      paint_icon(p, QRectF((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16), kestrova::icon(icon_, 16),
                 ink);
  }

 private:
  std::string icon_;
  bool accented_ = false, busy_ = false;
  Spinner* spinner_ = nullptr;
};

namespace {

constexpr int kTriggerPad = 6;       // at both ends of an option trigger
constexpr int kTriggerChevron = 12;  // the chevron's box

// The closed form of an option menu: its preview, the chosen label (when it has one) and a chevron.
class OptionTrigger : public QAbstractButton {
 public:
  OptionTrigger(const std::string& id, const std::string& title, float preview_width, OptionSample preview,
                std::string label, QWidget* parent)
      : QAbstractButton(parent),
        preview_width_(preview_width),
        preview_(std::move(preview)),
        label_(std::move(label)) {
    setObjectName(QString::fromStdString(id));
    setAccessibleName(QString::fromStdString(title));
    setToolTip(QString::fromStdString(title));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    // The width is fixed here from the label, so a new label needs a new trigger, which
    // `rebuild_options` makes. With a 16 px preview and no label it is 6 + 16 + 4 + 12 + 6 = 44
    // px; a label adds its own width and 4 px.
    const int text = label_.empty() ? 0 : fontMetrics().horizontalAdvance(QString::fromStdString(label_)) + 4;
    setFixedSize(kTriggerPad + static_cast<int>(preview_width_) + 4 + text + kTriggerChevron + kTriggerPad,
                 kButtonSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (underMouse() || isDown()) {
      p.setPen(Qt::NoPen);
      p.setBrush(palette[8]);
      p.drawRoundedRect(r, 6, 6);
    }
    const QColor ink = palette[1];
    qreal x = kTriggerPad;
    // Samples change the pen, brush and font freely. The save and restore around the call keep
    // those changes away from the label and chevron. An empty sample just leaves its space blank.
    if (preview_) {
      p.save();
      preview_(p, QRectF(x, (height() - 16) / 2.0, preview_width_, 16), ink);
      p.restore();
    }
    x += preview_width_ + 4;
    if (!label_.empty()) {
      p.setPen(ink);
      // The label gets the room between the preview and the chevron's box: with a 16 px preview it
      // runs from x = 26 to 18 px before the right edge.
      const qreal chevron = width() - kTriggerPad - kTriggerChevron;
      p.drawText(QRectF(x, 0, chevron - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::fromStdString(label_));
    }
    paint_icon(p, QRectF(width() - kTriggerPad - kTriggerChevron, (height() - 12) / 2.0, 12, 12),
               kestrova::icon("chevron-down", 12), palette[32]);
  }

 private:
  float preview_width_;
  OptionSample preview_;
  std::string label_;
};

// Draws in the theme's colour rather than the ink passed in, read at paint time so it follows the
// current theme. A corner radius of half the thickness rounds the ends fully: a 4 px bar gets 2
// px.
OptionSample bar_sample(double length, double thickness) {
  return [length, thickness](QPainter& p, const QRectF& box, const QColor&) {
    const QColor bar = current_theme_palette()[32];
    const QRectF r(box.center().x() - length / 2, box.center().y() - thickness / 2, length, thickness);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(r, thickness / 2, thickness / 2);
  };
}

OptionSample icon_sample(std::string_view name, float size) {
  // The name is copied into a string because the sample may be painted long after the caller's
  // view has ended.
  return [name = std::string(name), size](QPainter& p, const QRectF& box, const QColor& ink) {
    paint_icon(p, QRectF(box.center().x() - size / 2, box.center().y() - size / 2, size, size),
               icon(name, size), ink);
  };
}

OptionSample path_sample(std::string_view path, float size) {
  // The path is held as a view, not a copy, so its characters must outlive every copy of this
  // sample.
  return [path, size](QPainter& p, const QRectF& box, const QColor& ink) {
    paint_icon(p, QRectF(box.center().x() - size / 2, box.center().y() - size / 2, size, size),
               Icon{path, size}, ink);
  };
}

// A 16 px box centring a 14 px square with 2 px corners in the colour, filled when asked.
OptionSample square_sample(QColor color, bool filled) {
  return [color, filled](QPainter& p, const QRectF& box, const QColor&) {
    // The 2 px pen straddles the edge of this 12 px rectangle, one pixel outside on each side,
    // which gives the 14 px outer size.
    const QRectF r(box.center().x() - 6, box.center().y() - 6, 12, 12);
    p.setPen(QPen(color, 2));
    p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
    p.drawRoundedRect(r, 2, 2);
  };
}

OptionSample badge_sample(std::string text) {
  return [text = std::move(text)](QPainter& p, const QRectF& box, const QColor&) {
    const ThemePalette palette = current_theme_palette();
    // About 16.67 px, so the badge reaches a third of a pixel beyond each side of a 16 px box.
    const qreal side = 50.0 / 3.0;
    const QRectF r(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(palette[9]);
    p.drawRoundedRect(r, 4, 4);
    QFont f = p.font();
    f.setPixelSize(9);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(palette[10]);
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(text));
  };
}

// The text choice in its own font: the label in a 64 px box, then "Aa" at 12 px in a secondary colour.
OptionSample font_sample(std::string key, std::string label) {
  return [key = std::move(key), label = std::move(label)](QPainter& p, const QRectF& box, const QColor& ink) {
    QFont f = p.font();
    f.setFamily(font_family_for(key));
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(ink);
    // The text box is 4 px taller than the sample at the top and at the bottom, 24 px for a 16 px
    // sample, so fonts with tall letters have room.
    p.drawText(QRectF(box.left(), box.top() - 4, 64, box.height() + 8), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(label));
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(current_theme_palette()[32]);  // the secondary text colour
    // Starts at 64 + 12 = 76 and is 24 wide, so the sample ends at 100, the `sample_width` that
    // `choices` gives text rows. Change the two together.
    p.drawText(QRectF(box.left() + 64 + 12, box.top() - 4, 24, box.height() + 8),
               Qt::AlignVCenter | Qt::AlignLeft, "Aa");
  };
}

// A row without a visual gives an empty function, which callers must test before calling, as
// `OptionTrigger` does.
OptionSample choice_sample(const ToolChoiceRow& row) {
  switch (row.visual) {
    case ToolChoiceRow::Visual::Font:
      return font_sample(row.visual_text, row.label);
    case ToolChoiceRow::Visual::Badge:
      return badge_sample(row.visual_text);
    case ToolChoiceRow::Visual::Icon:
      return icon_sample(row.visual_text, 16);
    case ToolChoiceRow::Visual::None:
      break;
  }
  return {};
}

}  // namespace

// Names the focused widget and focuses one by name, inside the toolbar's window.
class EditorToolbar::Focus : public MenuFocus {
 public:
  // Lets the menu code remember and restore focus by object name alone, without holding widget
  // pointers that a rebuild of the option row would leave dangling.
  explicit Focus(QWidget& owner) : owner_(owner) {}
  [[nodiscard]] std::optional<std::string> focused_element() const override {
    const QWidget* w = QApplication::focusWidget();
    // A widget without a name could not be found again later, so it counts as no focus.
    if (w == nullptr || w->objectName().isEmpty()) return std::nullopt;
    return w->objectName().toStdString();
  }
  void focus(const std::string& element) override {
    // Looks through the whole window, not just the toolbar, since the focus may have been
    // elsewhere in the editor. A name that no longer exists leaves the focus alone.
    if (auto* w = owner_.window()->findChild<QWidget*>(QString::fromStdString(element))) w->setFocus();
  }

 private:
  QWidget& owner_;
};

// "Pen" with "P" gives "Pen (P)"; an empty accelerator gives plain "Pen", without empty brackets.
std::string toolbar_tooltip(std::string_view label, std::string_view accelerator) {
  if (accelerator.empty()) return std::string(label);
  return fmt::format("{} ({})", label, accelerator);
}

std::string tool_accelerator(const EditorShortcuts& shortcuts, EditorTool tool) {
  std::string key = shortcut_of(shortcuts, tool);
  // Taking each byte as `unsigned char` is required: `toupper` is undefined for negative values,
  // which bytes above 127 would be where `char` is signed.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  return key;
}

std::span<const EditorTool> toolbar_tools() {
  return kToolbarTools;
}

// Lists the option row's contents from left to right. Each tool ends with the colour control, and
// select, crop and wallpaper, which fall to the default, have nothing else.
std::vector<OptionItem> option_row_items(EditorTool tool) {
  using enum OptionItem;
  switch (tool) {
    case EditorTool::Pen:
    case EditorTool::Line:
      return {Thickness, Divider, Color};
    case EditorTool::Highlight:
      return {Opacity, Color};
    case EditorTool::Rectangle:
    case EditorTool::Circle:
      return {Thickness, Divider, ShapeFill, Divider, Color};
    case EditorTool::Arrow:
      return {Thickness, Divider, ArrowStyle, Divider, Color};
    case EditorTool::Text:
      return {TextOptions, Divider, Color};
    case EditorTool::Number:
      return {NumberOptions, Divider, Color};
    case EditorTool::Redact:
      return {RedactOptions, Color};
    default:
      return {Color};
  }
}

// The buttons made here live as long as the toolbar, and `render` only updates them. The option
// row stays empty until the first `render`.
EditorToolbar::EditorToolbar(QWidget* parent) : QWidget(parent), focus_(std::make_unique<Focus>(*this)) {
  setObjectName("editor-title-cluster");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setSizeConstraint(QLayout::SetNoConstraint);  // see minimumSizeHint
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (std::size_t i = 0; i < kToolbarTools.size(); ++i) {
    if (i == kDrawingToolCount) row->addWidget(divider(this));
    const EditorToolInfo& info = editor_tool_info(kToolbarTools[i]);
    auto* button = new ToolbarButton(std::string(info.key), std::string(info.label), this);
    // The tool is captured by value, so the click needs neither the loop variable nor the table
    // row.
    connect(button, &QAbstractButton::clicked, this,
            [this, tool = info.tool] { send(editor_event::SelectTool{tool}); });
    tool_buttons_.push_back(button);
    row->addWidget(button);
  }
  // Appends the button as it makes it, so the order of the calls below is the order on screen.
  // `on_action` is looked up at the click, so the window may set it after construction, and a
  // click before that does nothing.
  const auto action = [this, row](const char* id, const char* label, ToolbarAction code) {
    auto* button = new ToolbarButton(id, label, this);
    connect(button, &QAbstractButton::clicked, this, [this, code] {
      if (on_action) on_action(code);
    });
    row->addWidget(button);
    return button;
  };
  capture_ = action("tool-capture", "Capture & Attach", ToolbarAction::ToggleCaptureMode);
  row->addWidget(divider(this));
  undo_ = action("undo", "Undo", ToolbarAction::Undo);
  redo_ = action("redo", "Redo", ToolbarAction::Redo);
  copy_ = action("action-copy", "Copy", ToolbarAction::Copy);
  save_ = action("action-save", "Save", ToolbarAction::Save);
  upload_ = action("action-cloud", "Upload to Cloud", ToolbarAction::CloudUpload);
  pin_ = action("action-pin", "Pin Screenshot", ToolbarAction::Pin);
  row->addWidget(divider(this));
  options_ = new QWidget(this);
  options_->setObjectName("editor-tool-options");
  options_row_ = new QHBoxLayout(options_);
  options_row_->setContentsMargins(0, 0, 0, 0);
  options_row_->setSpacing(4);
  row->addWidget(options_);

  // Opening, closing and moving within a menu reach the screen through this one callback.
  menus_.on_change = [this] { show_menus(); };
}

EditorToolbar::~EditorToolbar() {
  // Cleared before anything else so that no menu change can call back into a toolbar that is being
  // torn down.
  menus_.on_change = nullptr;
  if (watching_presses_) qApp->removeEventFilter(this);
}

// Tool buttons, menu rows and the colour control all report through here. Without an `on_event`
// the menu still closes and the event is dropped.
void EditorToolbar::send(const EditorOptionEvent& event) {
  // A chosen row ends its menu before the window changes.
  if (menus_.is_open()) menus_.close();
  if (on_event) on_event(event);
}

void EditorToolbar::render(const EditorToolbarProps& props) {
  // Has to be worked out before `props_` is overwritten. A switch from pen to arrow rebuilds the
  // row, while a change of `can_undo` alone keeps the existing controls, and with them the trigger
  // of an open menu. `options_built_` forces the first build even when the props equal the
  // defaults.
  const bool options_changed = !options_built_ || props.tool != props_.tool || props.styles != props_.styles;
  props_ = props;
  // Both arrays are in `kToolbarTools` order, so one index serves them.
  for (std::size_t i = 0; i < kToolbarTools.size(); ++i) {
    const EditorToolInfo& info = editor_tool_info(kToolbarTools[i]);
    tool_buttons_[i]->set_look(std::string(info.icon), props.tool == info.tool, false);
    tool_buttons_[i]->set_tip(std::string(info.label),
                              toolbar_tooltip(info.label, tool_accelerator(props.shortcuts, info.tool)));
  }
  capture_->set_look("camera", props.capture_mode, false);
  capture_->set_tip("Capture & Attach", toolbar_tooltip("Capture & Attach", "hold Ctrl for edge picker"));
  const auto keys = [](std::string_view text) { return format_accelerator(text); };
  undo_->set_look("rotate-ccw", false, false);
  undo_->set_tip("Undo", toolbar_tooltip("Undo", keys("CommandOrControl+Z")));
  undo_->setEnabled(props.can_undo);
  redo_->set_look("rotate-cw", false, false);
  redo_->set_tip("Redo", toolbar_tooltip("Redo", keys("CommandOrControl+Shift+Z")));
  redo_->setEnabled(props.can_redo);
  // While copying, the icon gives way to the spinner. The check mark shows once `copied` is set,
  // and the button is off during the copy, so a second one can't be started from it.
  copy_->set_look(props.copied ? "check" : "copy", false, props.copying);
  const char* copy_label = props.copying ? "Copying…" : "Copy";
  copy_->set_tip(copy_label, toolbar_tooltip(copy_label, keys("CommandOrControl+C")));
  copy_->setEnabled(!props.copying);
  save_->set_look("save", false, false);
  save_->set_tip("Save", toolbar_tooltip("Save", keys("CommandOrControl+S")));
  // A running upload wins over an earlier finished one. The "loader-2" icon itself isn't painted
  // while busy; it gives the spinner the name "loader-2-spinner".
  upload_->set_look(props.uploading ? "loader-2" : (props.uploaded ? "check" : "cloud-upload"), false,
                    props.uploading);
  upload_->set_tip("Upload to Cloud", toolbar_tooltip("Upload to Cloud", keys(props.upload_shortcut)));
  upload_->setEnabled(!props.uploading);
  pin_->set_look("pin", false, props.pinning);
  const char* pin_label = props.pinning ? "Pinning…" : "Pin Screenshot";
  // This action has no shortcut, so the tooltip is the label alone.
  pin_->set_tip(pin_label, pin_label);
  pin_->setEnabled(!props.pinning);
  // Comes after `props_` is stored, since the option row is built from `props_` and not from the
  // argument.
  if (options_changed) rebuild_options();
  options_built_ = true;
}

void EditorToolbar::open_menu(const std::string& id, std::vector<MenuItem> items, float width) {
  MenuOptions options;
  options.id = id;
  options.min_width = width;
  options.offset = QPointF(0, 4);
  options.compact = true;
  // Set before the toggle, because the change it causes runs `show_menus`, which draws the menu
  // for this id. The id is also the trigger button's object name, by which `eventFilter` finds it.
  open_menu_id_ = id;
  // A second click on the same trigger comes here as well, with freshly made rows, and closes the
  // menu instead of opening it again.
  toggle_menu(menus_, *focus_, focus_record_, std::move(options), std::move(items), "menu");
}

// Runs at each menu change and brings the view, the press filter and the focus in line with the
// state. Before a first menu has been opened there is no id and nothing to do.
void EditorToolbar::show_menus() {
  if (window() == nullptr || open_menu_id_.empty()) return;
  (void)render_menu_for(menus_, *window(), open_menu_id_);
  const bool open = menus_.is_open();
  // The menu lives inside the window: a press anywhere else in it ends the menu, as a pop-up's would.
  if (open != watching_presses_) {
    // The filter sits on the application only while a menu is open, since every event in the
    // program passes through it. The flag makes this happen once per opening and closing, and
    // tells the destructor whether a filter is left to remove.
    open ? qApp->installEventFilter(this) : qApp->removeEventFilter(this);
    watching_presses_ = open;
  }
  // Done after the closed state has been rendered, so the focus goes back to a window whose menu
  // has already been taken down.
  if (!open) restore_focus_after_menu(menus_, *focus_, focus_record_);
}

// Returns true to swallow an event and false to let it continue. Presses on an open menu or its
// trigger continue. If a press on the trigger closed the menu here, the click that follows would
// find it closed and open it again.
bool EditorToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !menus_.is_open()) return false;
  // Qt shows a press to the window's QWindow first, then to the widget under the pointer and, while that
  // leaves it unhandled, to the widget's parents (a menu row's press reaches the editor window): where the
  // pointer is decides, at the first widget.
  auto* target = qobject_cast<QWidget*>(watched);
  // The window-level delivery is let through undecided; the same press comes again with a widget
  // as its target.
  if (target == nullptr) return false;
  const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
  // Tests by position rather than by target, and accepts null because the trigger lookup may find
  // nothing. Hidden widgets don't count, even when the pointer is within their old place.
  const auto under = [&](const QWidget* w) {
    return w != nullptr && w->isVisible() && w->rect().contains(w->mapFromGlobal(at));
  };
  // A press in another window of the application skips both tests and closes the menu.
  if (target->window() == window()) {
    // `MenuView` has no meta-object of its own: a cast, not `findChildren<MenuView*>`, tells a menu.
    for (const QWidget* w : window()->findChildren<QWidget*>()) {
      if (dynamic_cast<const MenuView*>(w) != nullptr && under(w)) return false;
    }
    // Its trigger toggles it.
    if (under(window()->findChild<QWidget*>(QString::fromStdString(open_menu_id_)))) return false;
  }
  menus_.dismiss();
  return true;  // the press only closes the menu
}

// One rebuild of the option row, a function an item. A menu's rows are made when it opens, from a copy of
// the styles the row was built with.
struct EditorToolbar::OptionsBuild {
  EditorToolbar& bar;
  // Refers to the toolbar's `props_.styles`, and the build itself ends with `rebuild_options`.
  // Whatever a click runs later must therefore hold its own copy of the styles and the toolbar
  // pointer, never `this`.
  const EditorPreferences& s;
  ThemePalette palette;

  // A trigger button in the row that opens the menu `items` makes.
  void trigger(const std::string& id, const std::string& title, float preview_width, OptionSample preview,
               std::string label, std::function<std::vector<MenuItem>()> items, float menu_width) const {
    auto* button =
        new OptionTrigger(id, title, preview_width, std::move(preview), std::move(label), bar.options_);
    // The rows are made by calling `items` at each click. Having the toolbar as context drops the
    // connection if the toolbar goes first.
    QObject::connect(button, &QAbstractButton::clicked, &bar,
                     [toolbar = &bar, id, items = std::move(items), menu_width] {
                       toolbar->open_menu(id, items(), menu_width);
                     });
    bar.options_row_->addWidget(button);
  }

  // A labelled value list inside the tool options: "Size: 20" opening its entries.
  static MenuItem value_row(EditorToolbar* toolbar, std::string caption, std::vector<ValueEntry> entries,
                            std::string current, std::function<EditorOptionEvent(const ValueEntry&)> event,
                            std::optional<QFont> entry_font = std::nullopt) {
    // The caption shows the current value beside its name, and choosing an entry turns it into an
    // event through `event`. Each row copies the entry and the function, as both parameters are
    // gone when the row is chosen.
    std::vector<MenuItem> rows;
    for (const ValueEntry& e : entries) {
      MenuItem row = MenuItem::item(e.label, [toolbar, e, event] { toolbar->send(event(e)); });
      // Compared by key, not by label, so the caller has to write the current value exactly as the
      // keys are written. A value outside the list leaves every row unchecked.
      row.trailing_check = e.key == current;
      row.font = entry_font;
      rows.push_back(std::move(row));
    }
    return MenuItem::submenu_item(fmt::format("{} {}", caption, value_select_text(entries, current)),
                                  std::move(rows));
  }

  // Makes one checkable row per choice; the chosen key is copied into a string and passed to
  // `event`, which wraps it in the right style change.
  static std::vector<MenuItem> choices(EditorToolbar* toolbar, EditorTool tool,
                                       std::span<const KeyLabel> list, std::string_view current,
                                       std::function<EditorOptionEvent(std::string)> event) {
    std::vector<MenuItem> rows;
    for (const KeyLabel& c : list) {
      const ToolChoiceRow choice = tool_choice_row(tool, list, c.key);
      // Text rows have no label because their sample already draws the name in its own font; a
      // label would show it twice.
      MenuItem row =
          MenuItem::item(tool == EditorTool::Text ? std::string() : choice.label,
                         [toolbar, key = std::string(c.key), event] { toolbar->send(event(key)); });
      row.sample = choice_sample(choice);
      row.sample_width = tool == EditorTool::Text ? 100 : 16;
      row.trailing_check = c.key == current;
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void thickness() const {
    // Copied out so that the lambdas capture the pointer and not this short-lived build.
    EditorToolbar* const toolbar = &bar;
    std::vector<OptionEntry> entries;
    for (const ThicknessChoice& c : thickness_choices()) {
      // The same bar is drawn 32 px long in the menu and 16 px long on the trigger.
      entries.push_back({fmt::format("{}px", number_text(c.value)), bar_sample(32, c.preview),
                         [toolbar, v = c.value] { toolbar->send(style_change::SetStrokeWidth{v}); }});
    }
    // Empty when the current width is none of the choices; the menu then opens without a chosen
    // row.
    const auto chosen = selected_thickness(s.stroke_width);
    trigger(
        "tool-option-thickness", "Line thickness", 16, bar_sample(16, thickness_trigger_bar(s.stroke_width)),
        "", [entries, chosen] { return option_menu_items(entries, true, chosen); }, 140);
  }

  void opacity() const {
    EditorToolbar* const toolbar = &bar;
    std::vector<OptionEntry> entries;
    for (const double o : highlight_opacities())
      entries.push_back(
          {opacity_label(o), {}, [toolbar, o] { toolbar->send(style_change::SetHighlightOpacity{o}); }});
    // An opacity outside the list leaves the trigger with its icon and no label.
    const auto chosen = selected_opacity(s.highlight_opacity);
    trigger(
        "tool-option-highlight", "Highlight opacity", 16, icon_sample("highlighter", 16),
        chosen ? opacity_label(s.highlight_opacity) : "",
        [entries, chosen] { return option_menu_items(entries, true, chosen); }, 120);
  }

  void arrow_style() const {
    EditorToolbar* const toolbar = &bar;
    std::vector<OptionEntry> entries;
    std::optional<std::size_t> chosen;
    for (const KeyLabel& a : arrow_styles()) {
      // Taken before the entry is added, so the size is the index it is about to get: 0 for the
      // first. An unknown style leaves `chosen` empty and the trigger unlabelled.
      if (a.key == s.arrow_style) chosen = entries.size();
      entries.push_back(
          {std::string(a.label), path_sample(arrow_style_icon_path(a.key), 24),
           [toolbar, key = std::string(a.key)] { toolbar->send(style_change::SetArrowStyle{key}); }});
    }
    trigger(
        "tool-option-arrow", "Arrow style", 20, path_sample(arrow_style_icon_path(s.arrow_style), 20),
        chosen ? entries[*chosen].label : "",
        [entries, chosen] { return option_menu_items(entries, true, chosen); }, 170);
  }

  void shape_fill() const {
    EditorToolbar* const toolbar = &bar;
    // The squares preview the fill in the current drawing colour, or in the theme's ink when that
    // colour's text can't be parsed.
    const QColor ink = qcolor(s.color, palette[1]);
    std::vector<OptionEntry> entries;
    std::optional<std::size_t> chosen;
    for (const KeyLabel& f : shape_fills()) {
      if (f.key == s.shape_fill_mode) chosen = entries.size();
      entries.push_back(
          {std::string(f.label), square_sample(ink, f.key == "filled"),
           [toolbar, key = std::string(f.key)] { toolbar->send(style_change::SetShapeFillMode{key}); }});
    }
    trigger(
        "tool-option-shape", "Shape fill", 16, square_sample(ink, s.shape_fill_mode == "filled"),
        chosen ? entries[*chosen].label : "",
        [entries, chosen] { return option_menu_items(entries, true, chosen); }, 130);
  }

  void text_options() const {
    // The lambda takes its own copy of the styles. It stays right for as long as the trigger
    // exists, because a style change replaces the trigger.
    trigger(
        "tool-option-text-button", "Text options", 16, icon_sample("type", 16), "",
        [toolbar = &bar, s = s] {
          std::vector<MenuItem> rows{MenuItem::header("Text options")};
          auto fonts = choices(toolbar, EditorTool::Text, font_choices(), s.text_font_family,
                               [](std::string k) { return style_change::SetTextFontFamily{std::move(k)}; });
          rows.insert(rows.end(), fonts.begin(), fonts.end());
          rows.push_back(MenuItem::separator());
          // The sizes read in the chosen font.
          QFont sizes(font_family_for(s.text_font_family));
          sizes.setPixelSize(16);
          sizes.setWeight(QFont::Medium);
          // `number_text` turns the size into text so it can match an entry's key, and `stod`
          // turns the chosen key back. The keys must be numeric, as `stod` throws on anything
          // else.
          rows.push_back(value_row(
              toolbar, "Size:", text_size_entries(), number_text(s.text_font_size),
              [](const ValueEntry& e) { return style_change::SetTextFontSize{std::stod(e.key)}; }, sizes));
          // The row works as a switch: it sends the opposite of the value the trigger was built
          // with, and shows that value itself on its right.
          MenuItem background = MenuItem::item("Background:", [toolbar, on = !s.text_background] {
            toolbar->send(style_change::SetTextBackground{on});
          });
          background.trailing_switch = s.text_background;
          rows.push_back(std::move(background));
          return rows;
        },
        160);
  }

  void number_options() const {
    trigger(
        "tool-option-number-button", "Number options", 16, badge_sample(number_style_sample(s.number_style)),
        "",
        [toolbar = &bar, s = s] {
          std::vector<MenuItem> rows{MenuItem::header("Number options")};
          auto styles = choices(toolbar, EditorTool::Number, number_style_choices(), s.number_style,
                                [](std::string k) { return style_change::SetNumberStyle{std::move(k)}; });
          rows.insert(rows.end(), styles.begin(), styles.end());
          rows.push_back(MenuItem::separator());
          // The list of starting values depends on the number style, so a new style changes this
          // list when the row is rebuilt.
          rows.push_back(value_row(
              toolbar, "Starting:", number_start_entries(s.number_style), number_text(s.number_start_value),
              [](const ValueEntry& e) { return style_change::SetNumberStartValue{std::stod(e.key)}; }));
          // The size is stored as a key, so it is sent as it stands, without a conversion to a
          // number.
          rows.push_back(value_row(toolbar, "Size:", number_size_entries(), s.number_size,
                                   [](const ValueEntry& e) { return style_change::SetNumberSize{e.key}; }));
          return rows;
        },
        192);
  }

  void redact_options() const {
    trigger(
        "tool-option-redact-button", "Redaction options", 16,
        icon_sample(redaction_style_icon(s.redact_style, "grid-3x3"), 16), "",
        [toolbar = &bar, s = s] {
          std::vector<MenuItem> rows{MenuItem::header("Redaction options")};
          auto styles = choices(toolbar, EditorTool::Redact, redaction_choices(), s.redact_style,
                                [](std::string k) { return style_change::SetRedactStyle{std::move(k)}; });
          rows.insert(rows.end(), styles.begin(), styles.end());
          // Blackout offers no intensity, so the separator and the list are both left out.
          if (s.redact_style != "blackout") {
            rows.push_back(MenuItem::separator());
            rows.push_back(value_row(
                toolbar, "Intensity:", redact_intensity_entries(), number_text(s.redact_intensity),
                [](const ValueEntry& e) { return style_change::SetRedactIntensity{std::stod(e.key)}; }));
          }
          return rows;
        },
        160);
  }

  void color() const {
    // The highlighter has a colour, swatches and opacity of its own. The other tools share the
    // drawing colour, shown fully opaque, so picking a highlight colour doesn't touch the pen's.
    const bool highlighter = bar.props_.tool == EditorTool::Highlight;
    std::vector<std::string> swatches;
    for (const std::string_view c : highlighter ? highlighter_swatches() : drawing_swatches())
      swatches.emplace_back(c);
    auto* control =
        color_control("editor-color-picker", highlighter ? s.highlight_color : s.color, 16,
                      highlighter ? static_cast<float>(s.highlight_opacity) : 1.0f, std::move(swatches),
                      [toolbar = &bar, highlighter](const std::string& color) {
                        // Uses the tool the control was built for; a change of tool rebuilds the
                        // control, so the two stay in step.
                        if (highlighter) {
                          toolbar->send(style_change::SetHighlightColor{color});
                        } else {
                          toolbar->send(style_change::SetColor{color});
                        }
                      });
    control->setParent(bar.options_);
    bar.options_row_->addWidget(control);
  }
};

void EditorToolbar::rebuild_options() {
  // Empties the row from the front until `takeAt` gives null. The layout item and its widget are
  // separate objects: the item can be deleted at once, the widget has to wait.
  while (QLayoutItem* item = options_row_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop and the widget stays a child of `options_` until then,
      // so it would remain visible over the new controls.
      w->hide();
      w->setObjectName({});  // its id belongs to the new control from now on
      w->deleteLater();      // the colour popover's callback may still be running
    }
    delete item;
  }
  // Lives only for this call. It reads `props_`, which `render` has already updated, and takes the
  // theme palette as it is now.
  const OptionsBuild build{*this, props_.styles, current_theme_palette()};
  // Each step appends to the layout, so the list's order becomes the order on screen.
  for (const OptionItem item : option_row_items(props_.tool)) {
    switch (item) {
      case OptionItem::Divider:
        options_row_->addWidget(divider(options_));
        break;
      case OptionItem::Thickness:
        build.thickness();
        break;
      case OptionItem::Opacity:
        build.opacity();
        break;
      case OptionItem::ArrowStyle:
        build.arrow_style();
        break;
      case OptionItem::ShapeFill:
        build.shape_fill();
        break;
      case OptionItem::TextOptions:
        build.text_options();
        break;
      case OptionItem::NumberOptions:
        build.number_options();
        break;
      case OptionItem::RedactOptions:
        build.redact_options();
        break;
      case OptionItem::Color:
        build.color();
        break;
    }
  }
}

}  // namespace kestrova
