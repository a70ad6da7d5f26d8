/*
 * Draws and drives a one-line text box as a Qt widget. Key, mouse and input-method events become
 * calls on state_, which holds text and caret; most of them then go through edited(), which
 * restarts the blink, lays the text out again, updates the input method and reports changed text
 * through on_change. relayout() measures the caret positions, hands them to state_ for pointer
 * hits and sizes the widget to its text, so it has to follow a change of text or look. Painting
 * reads those cached measures and alters no state.
 */
#include "app/windows/editor/inline_text_input.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QTextLayout>

#include "app/annotation/annotation_fonts.h"
#include "app/ui/easing.h"

namespace kestrova {

// Keys other than "serif" and "mono" share the "sans" entry. The first candidate file that Qt can
// load gives the name, and the result is kept even when none loads, so files are registered once
// per family. The static map has no lock, so calls must not overlap between threads.
QString font_family_for(std::string_view key) {
  static std::map<std::string, QString, std::less<>> registered;
  const std::string_view family = key == "serif" || key == "mono" ? key : std::string_view("sans");
  if (const auto it = registered.find(family); it != registered.end()) return it->second;
  QString name = QStringLiteral("DejaVu Sans");
  for (const FontTableEntry& entry : annotation_font_candidates()) {
    if (entry.family != family || entry.bold) continue;
    for (const FontCandidate& file : entry.candidates) {
      const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.path));
      const QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
      if (!names.isEmpty()) {
        name = names.front();
        break;
      }
    }
    // The first non-bold entry of the family decides; later entries are not tried.
    break;
  }
  registered.emplace(std::string(family), name);
  return name;
}

namespace {

std::optional<InlineKey> inline_key(int key) {
  switch (key) {
    case Qt::Key_Escape:
      return InlineKey::Escape;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return InlineKey::Enter;
    case Qt::Key_Backspace:
      return InlineKey::Backspace;
    case Qt::Key_Delete:
      return InlineKey::Delete;
    case Qt::Key_Left:
      return InlineKey::Left;
    case Qt::Key_Right:
      return InlineKey::Right;
    case Qt::Key_Home:
      return InlineKey::Home;
    case Qt::Key_End:
      return InlineKey::End;
    case Qt::Key_A:
      return InlineKey::A;
    case Qt::Key_C:
      return InlineKey::C;
    case Qt::Key_X:
      return InlineKey::X;
    case Qt::Key_V:
      return InlineKey::V;
    default:
      return std::nullopt;
  }
}

constexpr double kBorder = 1.5;

}  // namespace

// One cycle lasts a second: fading out until 200 ms, hidden until 500, fading in until 700, then
// fully shown. 100 and 600 ms both give 0.5. The double modulo keeps negative times in range, so
// -100 counts as 900.
double inline_caret_opacity(std::int64_t elapsed_ms) {
  const double t = static_cast<double>(((elapsed_ms % 1000) + 1000) % 1000) / 1000.0;
  if (t < 0.2) return 1 - t / 0.2;
  if (t < 0.5) return 0;
  if (t < 0.7) return (t - 0.5) / 0.2;
  return 1;
}

InlineTextInput::InlineTextInput(QWidget* parent) : QWidget(parent) {
  setObjectName("inline-text-editor");
  setAttribute(Qt::WA_InputMethodEnabled);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  // About 30 repaints a second, which gives each 200 ms fade some six steps.
  blink_.setInterval(33);
  connect(&blink_, &QTimer::timeout, this, [this] {
    // Without the focus there is no caret; taking the focus back starts the blink again.
    if (!ui_animations_enabled() || !hasFocus()) blink_.stop();
    update(caret_rect().toAlignedRect().adjusted(-1, -1, 1, 1));
  });
  blink_clock_.start();
}

void InlineTextInput::open(std::string_view text) {
  // The new state drops the old selection, composition and cached layout together; edited(false)
  // then refreshes the box without calling on_change.
  state_ = InlineTextState(text);
  relayout();
  edited(false);
}

void InlineTextInput::set_look(InlineTextLook look) {
  look_ = std::move(look);
  relayout();
}

double InlineTextInput::font_px() const {
  return std::max(look_.font_size * look_.zoom, 1.0);
}

void InlineTextInput::relayout() {
  const double px = font_px();
  QFont font(look_.family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  const QString text = QString::fromStdString(state_.text());
  // An empty text would give no useful line metrics, so "M" stands in for the height; the width
  // and caret positions below are set to 0 in that case.
  QTextLayout layout(text.isEmpty() ? QStringLiteral("M") : text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  line_height_ = std::max(line.ascent() + line.descent(), px);
  const double shaped = text.isEmpty() ? 0 : line.naturalTextWidth();
  // The width floor leaves an empty box something to click on: 12 at 20 px, 14 at 40 px and 24 at
  // 100 px.
  const double line_width = std::max(shaped, std::clamp(0.35 * px, 12.0, 24.0));
  caret_width_ = std::clamp(0.06 * px, 1.5, 3.0);
  caret_x_.clear();
  // The loop includes length(), the caret after the last character. cursorToX() counts UTF-16
  // units, hence the conversion from character index.
  for (std::size_t i = 0; i <= state_.length(); ++i) {
    caret_x_.push_back(text.isEmpty() ? 0 : line.cursorToX(static_cast<int>(state_.utf16_from_index(i))));
  }
  inner_ = {look_.padding_x + kBorder, look_.padding_y + kBorder};
  // caret_x_ is measured from the start of the text, while state_ gets the positions shifted by
  // inner_, so that mouse x values in widget coordinates can be compared with them directly.
  std::vector<double> local;
  for (const double x : caret_x_) local.push_back(inner_.x() + x);
  state_.set_layout(std::move(local));
  const double w = line_width + caret_width_ + 2 + 2 * (look_.padding_x + kBorder);
  const double h = line_height_ + 2 * (look_.padding_y + kBorder);
  // The box is moved out by padding and border so that the text itself starts at the origin, to
  // within a pixel. With origin x 100 and padding 4, the box starts at 94 and the text at 94 + 5.5
  // = 99.5.
  setGeometry(static_cast<int>(std::floor(look_.origin.x() - look_.padding_x - kBorder)),
              static_cast<int>(std::floor(look_.origin.y() - look_.padding_y - kBorder)),
              static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
  update();
}

void InlineTextInput::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  blink_clock_.restart();
  if (ui_animations_enabled()) blink_.start();
}

void InlineTextInput::edited(bool changed) {
  // Every edit and caret move shows the caret at once and starts its blink again.
  blink_clock_.restart();
  if (ui_animations_enabled()) {
    blink_.start();
  } else {
    blink_.stop();
  }
  // The layout has to come before the input method's update, whose queries read the new caret
  // rectangle. on_change runs last, when the box already matches the text.
  relayout();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  if (changed && on_change) on_change(state_.text());
}

QRectF InlineTextInput::caret_rect() const {
  // The index is clamped because the caret may have moved past the positions measured last.
  const double x = caret_x_.empty() ? 0 : caret_x_[std::min(state_.cursor(), caret_x_.size() - 1)];
  return {inner_.x() + x, inner_.y(), caret_width_, line_height_};
}

void InlineTextInput::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen paints half its width to either side of the path, so an inset of half the border keeps
  // the whole stroke inside the widget.
  const QRectF box = QRectF(rect()).adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
  if (look_.background) {
    QPainterPath fill;
    fill.addRoundedRect(box, look_.radius, look_.radius);
    painter.fillPath(fill, *look_.background);
  }
  painter.setPen(QPen(look_.border, kBorder));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box, look_.radius, look_.radius);

  if (state_.has_selection() && !caret_x_.empty()) {
    const auto [lo, hi] = std::minmax(*state_.anchor(), state_.cursor());
    const double x0 = caret_x_[std::min(lo, caret_x_.size() - 1)],
                 x1 = caret_x_[std::min(hi, caret_x_.size() - 1)];
    painter.fillRect(QRectF(inner_.x() + x0, inner_.y(), std::max(x1 - x0, 2.0), line_height_),
                     look_.selection);
  }
  // Font and pixel size must match those in relayout(), or the glyphs would drift away from the
  // cached caret positions.
  QFont font(look_.family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(font_px()))));
  const QString text = QString::fromStdString(state_.text());
  QTextLayout layout(text, font);
  QList<QTextLayout::FormatRange> formats;
  if (const auto marked = state_.marked_range()) {
    // The composition is underlined in the text's colour.
    QTextLayout::FormatRange range;
    range.start = static_cast<int>(state_.utf16_from_index(marked->first));
    range.length = static_cast<int>(state_.utf16_from_index(marked->second)) - range.start;
    range.format.setFontUnderline(true);
    range.format.setUnderlineColor(look_.text);
    formats.append(range);
  }
  layout.setFormats(formats);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  painter.setPen(look_.text);
  layout.draw(&painter, inner_);
  const double opacity = ui_animations_enabled() ? inline_caret_opacity(blink_clock_.elapsed()) : 1.0;
  if (hasFocus() && !state_.has_selection() && opacity > 0) {
    QPainterPath caret;
    caret.addRoundedRect(caret_rect(), 0.5, 0.5);
    painter.setOpacity(opacity);
    painter.fillPath(caret, look_.text);
  }
}

void InlineTextInput::keyPressEvent(QKeyEvent* event) {
  const auto modifiers = event->modifiers();
  const bool ctrl = (modifiers & Qt::ControlModifier) != 0, shift = (modifiers & Qt::ShiftModifier) != 0,
             alt = (modifiers & Qt::AltModifier) != 0;
  if (const auto key = inline_key(event->key())) {
    const InlineKeyResult r = state_.handle_key(
        *key, ctrl, shift, alt,
        []() -> std::optional<std::string> {
          const QString text = QGuiApplication::clipboard()->text();
          // An empty clipboard text is reported as nothing to paste, which leaves the selection in
          // place instead of deleting it.
          if (text.isEmpty()) return std::nullopt;
          return text.toStdString();
        },
        [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
    if (r.handled) {
      event->accept();
      // Cancel and submit end here when their callback is set, skipping edited().
      if (r.cancel && on_cancel) return on_cancel();
      if (r.submit && on_submit) return on_submit();
      edited(r.changed);
      return;
    }
  }
  // A typed character, as an input method would commit it.
  const QString typed = event->text();
  // Letters that handle_key() declined, such as A without Ctrl, arrive here too. isPrint() keeps
  // out control characters, and the missing range makes the typed text replace the selection.
  if (!ctrl && !alt && !typed.isEmpty() && typed.at(0).isPrint()) {
    event->accept();
    edited(state_.replace_text(std::nullopt, typed.toStdString(), false));
    return;
  }
  event->accept();  // nothing typed here reaches the editor's shortcuts
}

void InlineTextInput::inputMethodEvent(QInputMethodEvent* event) {
  bool changed = false;
  const QString commit = event->commitString();
  if (!commit.isEmpty() || event->replacementLength() > 0) {
    std::optional<std::pair<std::size_t, std::size_t>> range;
    if (event->replacementLength() > 0) {
      // replacementStart() is relative to the caret and may be negative, hence the signed sum:
      // caret 5, start -2 and length 2 give the range 3 to 5.
      const auto start =
          static_cast<std::ptrdiff_t>(state_.utf16_from_index(state_.cursor())) + event->replacementStart();
      const auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(start, 0));
      range = std::pair{from, from + static_cast<std::size_t>(event->replacementLength())};
    }
    changed = state_.replace_text(range, commit.toStdString(), false) || changed;
  }
  const QString preedit = event->preeditString();
  if (!preedit.isEmpty()) {
    // The commit comes first, so a new composition lands behind the committed text. replace_text()
    // stands left of || because it must run even when changed is already true.
    changed = state_.replace_text(std::nullopt, preedit.toStdString(), true) || changed;
  } else if (state_.marked_range() && commit.isEmpty()) {
    // An empty preedit without a commit means the composition was abandoned, so its text is taken
    // out again.
    changed = state_.replace_text(std::nullopt, "", false) || changed;
  }
  event->accept();
  edited(changed);
}

QVariant InlineTextInput::inputMethodQuery(Qt::InputMethodQuery query) const {
  const auto cursor16 = static_cast<int>(state_.utf16_from_index(state_.cursor()));
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return caret_rect();
    case Qt::ImSurroundingText:
      return QString::fromStdString(state_.text());
    case Qt::ImCursorPosition:
      return cursor16;
    case Qt::ImAnchorPosition:
      // An anchor equal to the cursor tells the input method that nothing is selected.
      return state_.anchor() ? static_cast<int>(state_.utf16_from_index(*state_.anchor())) : cursor16;
    case Qt::ImCurrentSelection:
      return QString::fromStdString(state_.selected_text().value_or(""));
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhNone);
    default:
      return QWidget::inputMethodQuery(query);
  }
}

void InlineTextInput::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  // The composed text stays in the box as ordinary text, so the click can move the caret freely.
  state_.unmark();
  const std::size_t at = state_.index_for_x(event->position().x()).value_or(state_.length());
  // Qt delivers the third click as a plain press after the double-click event, so it is recognised
  // by clicks_ and the time since then. A fourth press finds clicks_ at 3 and starts a new run.
  if (clicks_ == 2 && double_click_.isValid() &&
      double_click_.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    // The third click of a run selects everything.
    clicks_ = 3;
    state_.select_all();
    state_.selecting = false;
    edited(false);
    return;
  }
  state_.move_cursor_to(at, (event->modifiers() & Qt::ShiftModifier) != 0);
  state_.selecting = true;
  clicks_ = 1;
  edited(false);
}

void InlineTextInput::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const std::size_t at = state_.index_for_x(event->position().x()).value_or(state_.length());
  clicks_ = 2;
  double_click_.start();
  state_.select_word_at(at);
  state_.selecting = false;
  edited(false);
}

void InlineTextInput::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // A drag leaves the text and its measures as they are, so a repaint is enough and relayout() is
  // not needed.
  if (state_.drag_select_to(event->position().x())) update();
}

void InlineTextInput::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  state_.selecting = false;
}

void InlineTextInput::drag_to(double parent_x) {
  // Takes an x in the parent's coordinates, for a drag followed from outside this widget: with the
  // box at 94, 130 becomes 36.
  if (state_.drag_select_to(parent_x - x())) update();
}

}  // namespace kestrova
