/*
 * Builds the modal dialog in which subtitle or cursor data is edited as JSON, and wires its
 * buttons to the panel host. The kind selects the wording; layout and wiring are the same for
 * both. Template, example and save requests go straight to the host, while text(), set_text() and
 * set_error() are the way in and out of the widgets. Every dismissal passes through the rejected
 * signal, the one place that calls close_data_editor.
 */
#include "app/windows/video_editor/data_editor_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/windows/video_editor/panel_host.h"

namespace kestrova {
namespace {

// Indexes into the theme palette; they must follow the palette's own order.
constexpr std::size_t kMutedText = 32, kErrorText = 35;

// Bare pointers to string literals, which live as long as the program. texts() fills the fields by
// position, so swapping two of them would still compile and show the wrong wording.
struct KindTexts {
  const char *title, *description, *label, *reference, *placeholder;
};

// Any kind other than Subtitles gets the cursor wording, so a new kind needs its own branch here.
KindTexts texts(DataEditorKind kind) {
  if (kind == DataEditorKind::Subtitles) {
    return {"Edit Subtitle Data", "Manually enter or modify subtitle data in JSON format.",
            "Subtitle Data (JSON)",
            "segments: Array of subtitle segments with:\n  start: Start time in seconds\n  end: End time in "
            "seconds\n  text: Subtitle text content\n  words: Word-level timing (optional)\nmeta: Metadata "
            "including language and model",
            "Enter subtitle data JSON..."};
  }
  return {
      "Edit Cursor Data", "Manually enter or modify cursor movement data in JSON format.",
      "Cursor Data (JSON)",
      "recordingArea: Video dimensions in pixels\nevents: Array of cursor events with:\n  timestamp: Time in "
      "seconds\n  x, y: Position (0-1, normalized)\n  type: move, down, up, or scroll\n  button: left, "
      "right, "
      "middle (optional)\n  cursor: arrow, pointingHand, iBeam, etc. (optional)\nmeta: Recording metadata",
      "Enter cursor data JSON..."};
}

// An icon painted at 14 px in a colour, with a hint.
class GlyphLabel : public QLabel {
 public:
  // The icon and colour are fetched once, so a later theme change does not recolour an existing
  // label.
  GlyphLabel(std::string_view name, QColor color, QWidget* parent)
      : QLabel(parent), icon_(kestrova::icon(name, 14)), color_(color) {
    setFixedSize(14, 14);
  }

 protected:
  // Replaces QLabel's painting entirely: text or a pixmap set on this label would not appear.
  // Tooltips do not depend on painting and still work.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_icon(painter, QRectF(rect()), icon_, color_);
  }

 private:
  Icon icon_;
  QColor color_;
};

QPushButton* button(const char* id, const char* label, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

// The host's widget becomes the parent, so Qt deletes the dialog with it at the latest. The child
// widgets hang off the dialog in the same way and need no deletes.
DataEditorDialog::DataEditorDialog(PanelHost& host, DataEditorKind kind, const std::string& text)
    : QDialog(&host.host_widget()), kind_(kind) {
  const KindTexts t = texts(kind);
  const ThemePalette palette = current_theme_palette();
  setObjectName("data-editor-dialog");
  setWindowTitle(t.title);
  setModal(true);
  setFixedWidth(672);
  auto* card = new QVBoxLayout(this);
  card->setObjectName("data-editor-card");
  card->setContentsMargins(20, 20, 20, 20);
  card->setSpacing(12);

  auto* description = new QLabel(t.description, this);
  QFont small = description->font();
  small.setPixelSize(12);
  description->setFont(small);
  QPalette muted = description->palette();
  muted.setColor(QPalette::WindowText, palette[kMutedText]);
  description->setPalette(muted);
  card->addWidget(description);

  auto* field_row = new QHBoxLayout();
  auto* label = new QLabel(t.label, this);
  label->setFont(small);
  field_row->addWidget(label);
  auto* help = new GlyphLabel("help-circle", palette[kMutedText], this);
  help->setToolTip(t.reference);
  field_row->addSpacing(8);
  field_row->addWidget(help);
  field_row->addStretch(1);
  auto* template_button = button("data-editor-template", "Load Template", this);
  auto* example_button = button("data-editor-example", "Load Example", this);
  field_row->addWidget(template_button);
  field_row->addSpacing(4);
  field_row->addWidget(example_button);
  card->addLayout(field_row);

  input_ = new QPlainTextEdit(this);
  input_->setObjectName("data-editor-input");
  QFont mono("Geist Mono");
  // If the named font is not installed, the hint asks Qt for another fixed-width one, which keeps
  // the JSON's indentation aligned.
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(12);
  input_->setFont(mono);
  input_->setPlaceholderText(t.placeholder);
  input_->setMinimumHeight(336);
  // Tab types a tab character into the JSON and does not move the focus.
  input_->setTabChangesFocus(false);
  card->addWidget(input_, 1);

  error_row_ = new QWidget(this);
  error_row_->setObjectName("data-editor-error");
  // A plain child widget does not paint its own background, so without this the wash would not be
  // seen.
  error_row_->setAutoFillBackground(true);
  QColor wash = palette[kErrorText];
  // Scales the colour's own alpha: an opaque colour ends at 0.12, one at 0.5 at 0.06.
  wash.setAlphaF(wash.alphaF() * 0.12f);
  QPalette error_palette = error_row_->palette();
  error_palette.setColor(QPalette::Window, wash);
  error_palette.setColor(QPalette::WindowText, palette[kErrorText]);
  // Child widgets inherit this palette, which gives the message label below its error colour. The
  // glyph paints itself and is passed the colour directly.
  error_row_->setPalette(error_palette);
  auto* error_layout = new QHBoxLayout(error_row_);
  error_layout->setContentsMargins(10, 10, 10, 10);
  error_layout->setSpacing(8);
  error_layout->addWidget(new GlyphLabel("alert-circle", palette[kErrorText], error_row_));
  error_ = new QLabel(error_row_);
  error_->setFont(small);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_layout->addWidget(error_, 1);
  error_row_->hide();
  card->addWidget(error_row_);

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  auto* cancel = button("data-editor-cancel", "Cancel", this);
  auto* save = button("data-editor-save", "Save", this);
  // Push buttons in a QDialog are auto-default unless told otherwise. Clearing it on Save and
  // Cancel keeps Enter pressed elsewhere in the dialog from saving or discarding the text.
  save->setDefault(false);
  save->setAutoDefault(false);
  cancel->setAutoDefault(false);
  footer->addWidget(cancel);
  footer->addSpacing(8);
  footer->addWidget(save);
  card->addLayout(footer);

  set_text(text);
  // The handlers may run long after the constructor, so they hold this checked reference and not
  // `host`.
  PanelHostRef owner(host);
  connect(template_button, &QPushButton::clicked, this, [owner] {
    if (owner) owner->load_data_template();
  });
  connect(example_button, &QPushButton::clicked, this, [owner] {
    if (owner) owner->load_data_example();
  });
  // Save neither accepts nor closes the dialog. It stays open with the text intact, so the host
  // can still report a failure through set_error.
  connect(save, &QPushButton::clicked, this, [owner] {
    if (owner) owner->save_data_editor();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  // Cancel, Escape and the window's close button all end in reject(), so connecting to the signal
  // and not to the Cancel button covers all three.
  connect(this, &QDialog::rejected, this, [owner] {
    if (owner) owner->close_data_editor();
  });
}

std::string DataEditorDialog::text() const {
  return input_->toPlainText().toStdString();
}

// Replaces the whole document and clears its undo history. An error already on show stays until
// set_error is called.
void DataEditorDialog::set_text(const std::string& text) {
  input_->setPlainText(QString::fromStdString(text));
}

void DataEditorDialog::set_error(const std::string& message) {
  error_->setText(QString::fromStdString(message));
  error_row_->setVisible(!message.empty());
}

std::string DataEditorDialog::error() const {
  // Asks whether the row itself was hidden. isVisible() would also be false while the dialog is
  // not on screen, and a set message would be lost.
  return error_row_->isHidden() ? std::string() : error_->text().toStdString();
}

}  // namespace kestrova
