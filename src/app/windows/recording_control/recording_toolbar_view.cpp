// The recording toolbar's view: the bar of controls for the idle and the recording states, and the
// countdown card below it. Every change of the toolbar's fields rebuilds the bar.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include "app/context/recording_state.h"
#include "app/theme/formatters.h"
#include "app/theme/theme_kit.h"
#include "app/ui/icons.h"
#include "app/ui/menu_host.h"
#include "app/windows/recording_control/recording_control.h"

namespace kestrova {
namespace {

// The bar spans y 4 to 48 and the card y 56 to 140. The 8 px between them belong to neither
// surface, so the mask set in render_pass() leaves them out of the window unless a menu covers
// them.
constexpr int kBarTop = 4;
constexpr int kBarHeight = 44;
constexpr int kCardTop = 56;
constexpr int kCardHeight = 84;

struct Colors {
  QColor surface, border, foreground, muted, hover, danger;
};

// The theme is looked up on each call, so a repaint picks up the current colours, while labels
// keep the palette they were given until the next rebuild. With no theme set, the fixed dark
// colours apply.
Colors toolbar_colors() {
  if (const KitTheme* theme = current_kit_theme()) {
    return Colors{theme->popover,          theme->border, theme->popover_foreground,
                  theme->muted_foreground, theme->hover,  theme->danger};
  }
  return Colors{QColor("#18181b"), QColor("#3f3f46"), QColor("#fafafa"),
                QColor("#a1a1aa"), QColor("#27272a"), QColor("#ef4444")};
}

enum class Mark : std::uint8_t { None, Round, Square };

// One control of the bar: an icon (with a chevron for the device selectors) or a 14 px mark.
class ToolbarButton : public QAbstractButton {
 public:
  // The tooltip doubles as the accessible name because the button has no text. NoFocus keeps a
  // click from taking keyboard focus, and WA_Hover makes Qt repaint on enter and leave, which the
  // hover fill in paintEvent() relies on.
  ToolbarButton(QWidget* parent, std::string_view id, std::string_view tip, std::string_view icon_name,
                Mark mark, bool chevron)
      : QAbstractButton(parent), icon_name_(icon_name), mark_(mark), chevron_(chevron) {
    setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    setToolTip(QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size())));
    setAccessibleName(toolTip());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(chevron ? 44 : 32, 32);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Colors colors = toolbar_colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (underMouse() || isDown())) {
      p.setPen(Qt::NoPen);
      p.setBrush(colors.hover);
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF box(0, 0, 16, 16);
    if (mark_ != Mark::None) {
      QRectF m(0, 0, 14, 14);
      m.moveCenter(QRectF(rect()).center());
      p.setPen(Qt::NoPen);
      p.setBrush(mark_ == Mark::Round ? colors.danger : colors.foreground);
      if (mark_ == Mark::Round) {
        p.drawEllipse(m);
      } else {
        p.drawRoundedRect(m, 1, 1);
      }
      return;
    }
    QRectF at = box;
    // With a chevron, the 16 px icon centred at x 16 covers 8 to 24 and the 12 px chevron centred
    // at 33 covers 27 to 39 of the 44 px width. Without one, 32 / 2 puts the icon at the same 16.
    at.moveCenter(QPointF(chevron_ ? 16 : width() / 2.0, height() / 2.0));
    paint_icon(p, at, kestrova::icon(icon_name_, 16), colors.foreground);
    if (chevron_) {
      QRectF c(0, 0, 12, 12);
      c.moveCenter(QPointF(33, height() / 2.0));
      paint_icon(p, c, kestrova::icon("chevron-down", 12), colors.muted);
    }
  }

 private:
  std::string icon_name_;
  Mark mark_;
  bool chevron_;
};

// Only a spacer: it paints nothing itself. RecordingControl::paintEvent() finds it by its object
// name and draws the line in its place, so the two names must stay equal.
QWidget* separator(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedSize(5, 20);
  line->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->setObjectName("recording-separator");
  return line;
}

// What is recorded, elided to the label's width; the whole name in its tooltip.
QLabel* target_label(QWidget* bar, const std::string& text_utf8, const QColor& muted) {
  auto* label = new QLabel(bar);
  label->setObjectName("recording-target-label");
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  const QString text = QString::fromStdString(text_utf8);
  // 120 is the 128 px label width less the 4 px margins on both sides, so these three numbers
  // change together. The text is measured with the same font the label was given.
  label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, 120));
  label->setToolTip(text);
  label->setFixedWidth(128);
  label->setContentsMargins(4, 0, 4, 0);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, muted);
  label->setPalette(palette);
  return label;
}

// The time recorded so far, in a monospaced face so the digits do not shift.
QLabel* elapsed_label(QWidget* bar, std::uint64_t seconds, const QColor& foreground) {
  auto* time = new QLabel(bar);
  time->setObjectName("recording-elapsed");
  QFont mono("Geist Mono");
  mono.setPixelSize(12);
  time->setFont(mono);
  time->setMinimumWidth(64);
  time->setAlignment(Qt::AlignCenter);
  time->setText(QString::fromStdString(format_duration_clock(static_cast<double>(seconds))));
  QPalette palette = time->palette();
  palette.setColor(QPalette::WindowText, foreground);
  time->setPalette(palette);
  return time;
}

// The countdown's card: the seconds left, what they mean, and a button that cancels.
QWidget* countdown_card(QWidget* control, std::uint32_t seconds_left, const Colors& colors,
                        std::function<void()> on_cancel) {
  auto* countdown = new QWidget(control);
  countdown->setObjectName("recording-countdown");
  auto* card = new QHBoxLayout(countdown);
  card->setContentsMargins(16, 8, 8, 8);
  card->setSpacing(12);
  auto* seconds = new QLabel(QString::number(seconds_left), countdown);
  seconds->setObjectName("recording-countdown-seconds");
  QFont big = seconds->font();
  big.setPixelSize(30);
  big.setWeight(QFont::DemiBold);
  seconds->setFont(big);
  card->addWidget(seconds);
  auto* lines = new QVBoxLayout();
  auto* first = new QLabel("Recording starts soon", countdown);
  QFont small = first->font();
  small.setPixelSize(12);
  small.setWeight(QFont::Medium);
  first->setFont(small);
  auto* second = new QLabel("Press Escape to cancel", countdown);
  // setFont() copied the medium weight into the first label, so changing `small` here affects the
  // second one alone.
  small.setWeight(QFont::Normal);
  second->setFont(small);
  QPalette muted = second->palette();
  muted.setColor(QPalette::WindowText, colors.muted);
  second->setPalette(muted);
  QPalette plain = first->palette();
  plain.setColor(QPalette::WindowText, colors.foreground);
  first->setPalette(plain);
  seconds->setPalette(plain);
  lines->addWidget(first);
  lines->addWidget(second);
  card->addLayout(lines, 1);
  auto* cancel =
      new ToolbarButton(countdown, "recording-countdown-cancel", "Cancel countdown", "x", Mark::None, false);
  QObject::connect(cancel, &QAbstractButton::clicked, control, std::move(on_cancel));
  card->addWidget(cancel);
  return countdown;
}

}  // namespace

// A rebuild may be asked for from inside a rebuild. A nested call only raises render_again_ and
// returns, so the pass that is still filling bar_ does not lose it. However many nested calls come
// in one pass, they cost a single extra pass.
void RecordingControl::render() {
  // A change made while drawing (the window growing opens a waiting menu) asks for one more pass.
  if (rendering_) {
    render_again_ = true;
    return;
  }
  rendering_ = true;
  do {
    // Cleared before fit_window(), because a request can come from there as well as from
    // render_pass(); clearing it later would lose that request. The loop ends after the first pass
    // that raises none.
    render_again_ = false;
    // The window shrinks back to the bar once no menu waits or shows.
    fit_window();
    render_pass();
  } while (render_again_);
  rendering_ = false;
}

// Rebuilds the bar and the card from the fields, then the menu, and last joins their outlines into
// the window's mask. Go through render(), which guards against nesting.
void RecordingControl::render_pass() {
  const Colors colors = toolbar_colors();
  // The width comes from these facts and not from the layout, and the same facts decide below
  // whether the label and the camera selector appear. A control added to the row needs its space
  // counted there too.
  const float content =
      toolbar_content_width(ToolbarWidthInput{.recording = recording_,
                                              .has_label = target_.label.has_value(),
                                              .camera_enabled_at_start = camera_enabled_at_start_,
                                              .width_override = std::nullopt});
  // Truncated to whole pixels and then centred: a content width of 401.5 in a 600 px window gives
  // a bar of 401 at x 99.
  const int bar_width = static_cast<int>(content);
  const int bar_x = (width() - bar_width) / 2;

  delete bar_;
  bar_ = new QWidget(this);
  bar_->setObjectName("recording-control-bar");
  bar_->setGeometry(bar_x, kBarTop, bar_width, kBarHeight);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(2);

  // A countdown disables Start, Close and the selectors, yet the card's own cancel button stays
  // enabled and calls the same close_clicked(). Pause, Stop and Discard look at busy_ alone.
  const bool inert = countdown_active_ || busy_;
  auto button = [&](std::string_view id, std::string_view tip, std::string_view icon_name, Mark mark,
                    bool chevron, bool disabled, auto on_click) {
    auto* b = new ToolbarButton(bar_, id, tip, icon_name, mark, chevron);
    b->setEnabled(!disabled);
    QObject::connect(b, &QAbstractButton::clicked, this, on_click);
    row->addWidget(b);
    return b;
  };
  auto add_separator = [&] {
    QWidget* line = separator(bar_);
    // Children paint over their window, so the spacer has to be transparent for the line drawn in
    // paintEvent() to show.
    line->setStyleSheet(QString("background: transparent;"));
    row->addWidget(line);
  };

  if (target_.label) {
    row->addWidget(target_label(bar_, *target_.label, colors.muted));
    add_separator();
  }

  auto device_group = [&] {
    // While recording, the camera selector is offered only if the camera was on at the start;
    // toolbar_content_width() is given the same flag.
    if (!recording_ || camera_enabled_at_start_) {
      button("recording-camera", "Select camera", choices_.camera ? "video" : "video-off", Mark::None, true,
             countdown_active_ || busy_,
             [this] { toggle_device_menu(MediaDeviceKind::Camera, "recording-camera"); });
    }
    button("recording-microphone", "Select microphone", choices_.microphone ? "mic" : "mic-off", Mark::None,
           true, countdown_active_ || busy_,
           [this] { toggle_device_menu(MediaDeviceKind::Microphone, "recording-microphone"); });
    button("recording-system-audio",
           choices_.system_audio ? "Turn system sounds off" : "Turn system sounds on",
           choices_.system_audio ? "volume-2" : "volume-x", Mark::None, false, inert,
           [this] { toggle_system_audio(); });
  };

  if (recording_) {
    const bool paused = recording_state() == RecordingState::Paused;
    button("recording-pause", paused ? "Resume recording" : "Pause recording", paused ? "play" : "pause",
           Mark::None, false, busy_, [this] { toggle_pause(); });
    button("recording-stop", "Stop recording", "", Mark::Square, false, busy_,
           [this] { stop_recording(false); });
    row->addWidget(elapsed_label(bar_, elapsed_seconds_, colors.foreground));
    add_separator();
    device_group();
    add_separator();
    button("recording-discard", "Discard recording", "trash-2", Mark::None, false, busy_,
           [this] { close_clicked(); });
  } else {
    button("recording-start", "Start recording", "", Mark::Round, false, inert, [this] { start_clicked(); });
    add_separator();
    device_group();
    add_separator();
    button("recording-cancel", "Close", "x", Mark::None, false, inert, [this] { close_clicked(); });
  }
  row->addStretch(1);
  bar_->show();

  delete countdown_;
  // paintEvent() tests this pointer, so it must be null when no new card follows.
  countdown_ = nullptr;
  QRegion shape;
  {
    QPainterPath path;
    path.addRoundedRect(QRectF(bar_->geometry()), 10, 10);
    shape = QRegion(path.toFillPolygon().toPolygon());
  }
  // Tests whether a value is present, so a countdown at 0 still shows its card.
  if (!recording_ && countdown_seconds_) {
    countdown_ = countdown_card(this, *countdown_seconds_, colors, [this] { close_clicked(); });
    // As wide as its digits and lines need, centred under the bar, within the window.
    const int card_width = std::min(countdown_->sizeHint().width(), width());
    countdown_->setGeometry((width() - card_width) / 2, kCardTop, card_width, kCardHeight);
    countdown_->show();
    QPainterPath path;
    path.addRoundedRect(QRectF(countdown_->geometry()), 10, 10);
    shape += QRegion(path.toFillPolygon().toPolygon());
  }
  // The one device menu, under whichever selector opened it.
  MenuView* menu = render_menu_for(device_menu_, *this, "recording-camera");
  if (!menu) menu = render_menu_for(device_menu_, *this, "recording-microphone");
  if (menu) shape += QRegion(menu->geometry());
  setMask(shape);
  // The surfaces behind the bar and the card are painted by this widget, so it has to repaint
  // after they move.
  update();
}

// Paints the backgrounds the child widgets sit on, using their geometry from the last pass. Either
// pointer may be null, and then its surface is skipped.
void RecordingControl::paintEvent(QPaintEvent*) {
  const Colors colors = toolbar_colors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto surface = [&](const QRect& r) {
    p.setPen(QPen(colors.border, 1));
    p.setBrush(colors.surface);
    // A 1 px pen straddles its path, so the half-pixel inset puts the border on whole pixels
    // inside r and within the mask.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  };
  if (bar_) {
    surface(bar_->geometry());
    // Separators: a 1 px line, 20 px high, in the border colour at 70 % of its alpha.
    QColor line = colors.border;
    line.setAlphaF(line.alphaF() * 0.7f);
    p.setPen(Qt::NoPen);
    p.setBrush(line);
    for (QWidget* child : bar_->findChildren<QWidget*>("recording-separator")) {
      // Separator positions are relative to the bar, so they are moved into the window's
      // coordinates. A 5 px spacer at x 50 covers 50 to 54, its centre is 52, and the line fills
      // 52 to 53.
      const QRect r = child->geometry().translated(bar_->pos());
      p.drawRect(QRectF(r.center().x(), r.top(), 1, r.height()));
    }
  }
  if (countdown_) surface(countdown_->geometry());
}

}  // namespace kestrova
