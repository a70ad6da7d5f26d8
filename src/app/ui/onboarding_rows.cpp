/*
 * Builds the onboarding rows as plain widget trees with no behaviour of their own. Both card rows
 * go through one helper, which hands its title line back so that the permission row can append a
 * badge to it. A single painted badge class serves the icon box, the granted mark and the step
 * label. Colours are copied into palettes and badges while building, so a row has to be built
 * again to take on another theme.
 */
#include "app/ui/onboarding_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

const QColor kGrantedGreen(0x22, 0xc5, 0x5e);

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Multiplies the alpha already there instead of replacing it, so a translucent accent stays
// proportionally fainter: 0.5 scaled by 0.1 gives 0.05.
QColor with_alpha_scaled(QColor colour, float factor) {
  colour.setAlphaF(colour.alphaF() * factor);
  return colour;
}

// A fully rounded box of `fill` with `glyph` centred in `ink`, or a centred text when no icon is given.
class RoundBadge : public QWidget {
 public:
  RoundBadge(int side, QColor fill, Icon glyph, QColor ink, QString text, QWidget* parent)
      : QWidget(parent), fill_(fill), glyph_(glyph), ink_(ink), text_(std::move(text)) {
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    p.fillPath(circle, fill_);
    // The icon's size decides between the two modes, and an icon wins over any text. A 16 px glyph
    // in a 32 px badge starts at (8, 8), a 12 px one in a 20 px badge at (4, 4).
    if (glyph_.size > 0) {
      const QRectF box((width() - glyph_.size) / 2.0, (height() - glyph_.size) / 2.0, glyph_.size,
                       glyph_.size);
      paint_icon(p, box, glyph_, ink_);
      return;
    }
    p.setPen(ink_);
    // The widget's own font is used, so a caller can set it after construction, as the step badge
    // does.
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QColor fill_;
  Icon glyph_;
  QColor ink_;
  QString text_;
};

// The card both rows share; `title_line` is filled by the caller.
QWidget* card(std::string_view icon_name, const QColor& accent, const KitTheme& theme,
              QHBoxLayout*& title_line, std::string_view title, std::string_view description,
              QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto* row = new QWidget(parent);
  row->setObjectName("onboarding-row");
  // Without this the palette's Window colour set below would not be painted for a child widget.
  row->setAutoFillBackground(true);
  QPalette palette = row->palette();
  palette.setColor(QPalette::Window, theme.card);
  row->setPalette(palette);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  layout->setAlignment(Qt::AlignTop);
  auto* badge = new RoundBadge(32, with_alpha_scaled(accent, 0.1f), icon(icon_name, 16), accent, {}, row);
  badge->setObjectName("onboarding-row-icon");
  layout->addWidget(badge, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(0);
  // Handed to the caller through the reference parameter. It joins the row's layout tree below, so
  // the row owns it and the caller only adds to it.
  title_line = new QHBoxLayout;
  title_line->setContentsMargins(0, 0, 0, 0);
  QLabel* heading = text_label(qs(title), 14, theme.card_foreground, 500, row);
  heading->setWordWrap(true);
  heading->setObjectName("onboarding-row-title");
  // The stretch gives the heading the spare width, which pushes anything appended later to the
  // right end of the line.
  title_line->addWidget(heading, 1);
  texts->addLayout(title_line);
  QLabel* body = text_label(qs(description), 12, theme.muted_foreground, 400, row);
  body->setWordWrap(true);
  body->setObjectName("onboarding-row-description");
  texts->addWidget(body);
  layout->addLayout(texts, 1);
  return row;
}

}  // namespace

QWidget* onboarding_info_row(std::string_view icon_name, std::string_view title, std::string_view description,
                             const QColor& accent, const KitTheme& theme, QWidget* parent) {
  // The card needs somewhere to put the title line, though nothing is added to it here.
  QHBoxLayout* title_line = nullptr;
  return card(icon_name, accent, theme, title_line, title, description, parent);
}

QWidget* onboarding_permission_row(std::string_view icon_name, std::string_view title,
                                   std::string_view description, const KitTheme& theme, QWidget* parent) {
  QHBoxLayout* title_line = nullptr;
  QWidget* row = card(icon_name, theme.primary, theme, title_line, title, description, parent);
  auto* granted =
      new RoundBadge(20, with_alpha_scaled(kGrantedGreen, 0.2f), icon("check", 12), kGrantedGreen, {}, row);
  granted->setObjectName("onboarding-row-granted");
  // Added after the stretching heading, so the badge sits at the line's right end, centred on the
  // title's height even when the title wraps.
  title_line->addWidget(granted, 0, Qt::AlignRight | Qt::AlignVCenter);
  return row;
}

QWidget* onboarding_step_line(std::string_view label, const std::vector<StepSegment>& segments,
                              const KitTheme& theme, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto* row = new QWidget(parent);
  row->setObjectName("onboarding-step");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // The empty icon makes the badge draw the label text instead.
  auto* badge = new RoundBadge(16, theme.secondary, Icon{}, theme.secondary_foreground, qs(label), row);
  badge->setObjectName("onboarding-step-badge");
  QFont small = badge->font();
  small.setPixelSize(12);
  small.setWeight(QFont::Medium);
  badge->setFont(small);
  layout->addWidget(badge, 0, Qt::AlignTop);
  // With no text to take the width, the stretch keeps the badge at the left edge.
  if (segments.empty()) {
    layout->addStretch(1);
    return row;
  }
  // Rich text only for the weights; every segment's text is escaped.
  QString html;
  for (const StepSegment& s : segments) {
    // Escaping comes before the span is added, so markup in a segment shows literally: a bold
    // "a<b" becomes a span holding "a&lt;b". The bold text is inserted by a single arg(), so a
    // "%1" inside it is left alone.
    const QString text = qs(s.text).toHtmlEscaped();
    html += s.bold ? QStringLiteral("<span style=\"font-weight:700\">%1</span>").arg(text) : text;
  }
  auto* line = new QLabel(row);
  line->setObjectName("onboarding-step-text");
  // Set explicitly so that Qt does not guess the format from the content; the escaped entities
  // need rich text to show as characters.
  line->setTextFormat(Qt::RichText);
  line->setText(html);
  line->setWordWrap(true);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, theme.foreground);
  line->setPalette(palette);
  layout->addWidget(line, 1);
  return row;
}

}  // namespace kestrova
