// The subtitles tab. Two faces: with no subtitle segments it makes them (speech to text from the
// microphone, an import, or the data editor); with segments it styles them and manages the data. A face
// is built whole; when what decides it changes, the panel is built again.

#include <array>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "app/theme/theme.h"
#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

// Palette entries by role.
constexpr std::size_t kMutedText = 32;

// The value is what the state stores and what the callbacks receive; the label is only shown.
struct Option {
  std::string_view value;
  std::string_view label;
};
// These values are looked up against the fields of SubtitleStyle, so a changed spelling here
// leaves older stored values without a matching option.
constexpr std::array<Option, 3> kSizes = {{{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}};
constexpr std::array<Option, 2> kPositions = {{{"bottom", "Bottom"}, {"top", "Top"}}};
constexpr std::array<Option, 3> kBackgrounds = {{{"dark", "Dark"}, {"light", "Light"}, {"none", "None"}}};

// Only `value` identifies the model to the host. The download and memory figures are display text
// and take part in no calculation.
struct ModelInfo {
  std::string_view value, label, description, download, memory;
};
constexpr std::array<ModelInfo, 3> kModels = {{
    {"base", "Base", "Fast, basic accuracy", "~142 MB", "~500 MB"},
    {"small", "Small", "Balanced speed and accuracy", "~466 MB", "~1 GB"},
    {"medium", "Medium", "Slower, higher accuracy", "~1.5 GB", "~2.6 GB"},
}};

// Passes the length along, since a string_view need not end in a zero byte.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// A select of `options`, showing `current` (no option chosen when none has that value).
template <std::size_t N>
QComboBox* select(std::string_view id, const std::array<Option, N>& options, std::string_view current,
                  std::function<void(std::string)> chosen) {
  // Made without a parent; the layout it is later added to takes it over.
  auto* box = new QComboBox;
  box->setObjectName(qs(id));
  for (const Option& option : options) box->addItem(qs(option.label), qs(option.value));
  // findData gives -1 for an unknown value, and setting -1 leaves the box with nothing chosen.
  box->setCurrentIndex(box->findData(qs(current)));
  // `activated` fires for the user's choice and not for setCurrentIndex, so filling the box never
  // writes back to the state. The callback gets the item data, e.g. "small", not the label
  // "Small".
  QObject::connect(box, &QComboBox::activated, box, [box, chosen = std::move(chosen)](int index) {
    if (index >= 0) chosen(box->itemData(index).toString().toStdString());
  });
  return box;
}

// Moves the box to the state's value with its signals blocked, so that a refresh is not taken for
// an edit. Like select(), it shows nothing chosen for an unknown value.
void show_value(QComboBox* box, std::string_view value) {
  const QSignalBlocker quiet(box);
  box->setCurrentIndex(box->findData(qs(value)));
}

// The row becomes the parent of the children through its layout. The stretch at the end takes up
// the spare width, which keeps them together on the left.
QWidget* row_of(std::initializer_list<QWidget*> children, int gap = 8) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  for (QWidget* child : children) layout->addWidget(child);
  layout->addStretch(1);
  return row;
}

// The button is also the context of the connection, so the callback goes away with it. An empty
// label is allowed: the busy button below starts that way and gets its text from sync.
KitButton* action(std::string_view id, std::optional<std::string_view> icon, std::string_view label,
                  std::function<void()> clicked) {
  auto* button = new KitButton(id, label, icon);
  QObject::connect(button, &QAbstractButton::clicked, button, std::move(clicked));
  return button;
}

// Two lines with "or" between them.
QWidget* or_divider() {
  // A lambda, because each side of the word needs a widget of its own. The colour is read when the
  // row is built, not on each paint.
  auto line = [] {
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(
        QString("background:%1;border:none;").arg(current_theme_palette()[kMutedText].name()));
    return rule;
  };
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(8);
  // Both lines have stretch 1 and the word none, so the lines share the spare width equally and
  // the word stays in the middle.
  layout->addWidget(line(), 1);
  layout->addWidget(muted_text("or", 12));
  layout->addWidget(line(), 1);
  return row;
}

// What decides the face: segments or none, shown or hidden, microphone or not.
using Face = std::tuple<bool, bool, bool>;
// Segments count only as some or none: going from 3 to 4 keeps the face, going from 1 to 0 changes
// it. build_subtitle_panel picks the face by the first element, so the order matters.
Face face_of(const PanelHost& host, const PanelFacts& facts) {
  return {host.subtitle_segment_count() > 0, host.state().subtitle_style.visible, facts.mic_audio};
}

// The one way the controls here change the style, so each change passes through commit_edit.
// Callers hand in lambdas that hold their locals by reference, so the change has to run before
// commit_edit returns. An empty host reference makes it do nothing.
void edit_style(PanelHostRef self, const std::function<void(SubtitleStyle&)>& change) {
  if (self) self->commit_edit([&](VideoEditorState& s) { change(s.subtitle_style); });
}

// Builds the rows from the current style and leaves behind a sync that refreshes the same widgets
// later. Callbacks hold a PanelHostRef instead of the plain reference and test it on every use, as
// they run long after this function has returned.
SidePanelContent styling_face(PanelHost& host, const PanelFacts& facts) {
  PanelHostRef self(host);
  const SubtitleStyle& style = host.state().subtitle_style;
  SidePanelContent content;
  content.rows.push_back(
      panel_toggle_header("Subtitles", "Show subtitles in your video", style.visible,
                          [self](bool on) { edit_style(self, [on](SubtitleStyle& s) { s.visible = on; }); }));
  // Hidden subtitles end the face here, without a sync of its own. Switching the header's toggle
  // on changes the second element of Face, and the wrapper in build_subtitle_panel then has the
  // panel rebuilt with all controls.
  if (!style.visible) {
    content.rows.push_back(
        muted_text("Subtitles are disabled. Enable them to show subtitles in your video.", 14));
    return content;
  }
  QComboBox* size = select("subtitle-font-size", kSizes, style.font_size, [self](std::string v) {
    edit_style(self, [&](SubtitleStyle& s) { s.font_size = v; });
  });
  QComboBox* position = select("subtitle-position", kPositions, style.position, [self](std::string v) {
    edit_style(self, [&](SubtitleStyle& s) { s.position = v; });
  });
  QComboBox* background =
      select("subtitle-background", kBackgrounds, style.background_color,
             [self](std::string v) { edit_style(self, [&](SubtitleStyle& s) { s.background_color = v; }); });
  auto* title = new QLabel("Subtitle Data");
  QFont title_font = title->font();
  title_font.setPixelSize(14);
  title_font.setWeight(QFont::Medium);
  title->setFont(title_font);
  QWidget* data_row = row_of({title,
                              action("subtitle-edit-data", "edit-3", "Edit",
                                     [self] {
                                       if (self) self->open_data_editor(DataEditorKind::Subtitles);
                                     }),
                              action("subtitle-import-data", "file-up", "Import", [self] {
                                if (self) self->pick_subtitle_data();
                              })});
  // Left empty here; the first sync writes the text before the panel is handed over.
  QLabel* summary = muted_text({}, 12);
  summary->setObjectName("subtitle-summary");
  content.rows.insert(content.rows.end(),
                      {labeled_field("Size", size), labeled_field("Position", position),
                       labeled_field("Background", background), panel_divider(), data_row, summary});
  // The buttons that sync disables during a transcription. Without microphone audio it stays empty
  // and the loop in sync has nothing to do.
  std::vector<QAbstractButton*> busy_disabled;
  auto remove = [self] {
    if (self) self->delete_subtitles();
  };
  // Regenerating needs the microphone sound, so without it the row has only the delete button,
  // with a longer label since it stands alone.
  if (facts.mic_audio) {
    auto* regenerate = action("subtitle-regenerate", std::nullopt, "Regenerate", [self] {
      if (self) self->generate_subtitles();
    });
    auto* erase = action("subtitle-delete", std::nullopt, "Delete", remove);
    erase->setProperty("styleName", "danger-text");
    busy_disabled = {regenerate, erase};
    content.rows.push_back(row_of({regenerate, erase}));
  } else {
    auto* erase = action("subtitle-delete", std::nullopt, "Delete Subtitles", remove);
    erase->setProperty("styleName", "danger-text");
    content.rows.push_back(row_of({erase}));
  }
  // Assigns a fresh record, so every style field returns to its default, `visible` included, and
  // not just the three with a select above.
  auto* reset = action("subtitle-reset", std::nullopt, "Reset to defaults",
                       [self] { edit_style(self, [](SubtitleStyle& s) { s = SubtitleStyle{}; }); });
  reset->setProperty("styleName", "compact muted");
  content.rows.push_back(row_of({reset}));
  // Holds plain pointers to the widgets in `rows`, so it may run only while those widgets exist.
  // The segments, the toggle and the header text are not refreshed here, as a change that affects
  // them leads to a new face.
  content.sync = [self, size, position, background, summary, busy_disabled] {
    if (!self) return;
    const SubtitleStyle& now = self->state().subtitle_style;
    show_value(size, now.font_size);
    show_value(position, now.position);
    show_value(background, now.background_color);
    // The host's own summary wins; when it is empty the count stands in, e.g. "12 segments".
    const std::string& text = self->subtitle_summary();
    summary->setText(text.empty()
                         ? QString::fromStdString(fmt::format("{} segments", self->subtitle_segment_count()))
                         : QString::fromStdString(text));
    for (QAbstractButton* button : busy_disabled) button->setEnabled(!self->transcribing());
  };
  return content;
}

// The generating controls exist only with microphone audio; importing and creating by hand are
// offered in both cases. Widgets whose look depends on the transcription are all created at once,
// and sync_generation shows or hides them.
SidePanelContent making_face(PanelHost& host, const PanelFacts& facts) {
  PanelHostRef self(host);
  SidePanelContent content;
  content.rows.push_back(panel_header(
      "Subtitles", facts.mic_audio ? "Generate subtitles from microphone audio or import manually"
                                   : "No microphone audio available. Import subtitles manually."));
  // Stays empty without microphone audio, which is why content.sync tests it before the call.
  std::function<void()> sync_generation;
  if (facts.mic_audio) {
    // Cuts the model records down to the value and label that select() takes, in the same order.
    // The array may be local because select() copies the texts into the box.
    std::array<Option, kModels.size()> model_options{};
    for (std::size_t i = 0; i < kModels.size(); ++i) model_options[i] = {kModels[i].value, kModels[i].label};
    QComboBox* model =
        select("subtitle-model", model_options, host.transcription_model(), [self](std::string v) {
          if (self) self->set_transcription_model(std::move(v));
        });
    QLabel* description = muted_text({}, 12);
    QLabel* sizes = muted_text({}, 12);
    // The stored text goes in through the constructor, before the signal is connected, so the
    // first fill is not reported as a change. Sync leaves this box alone, so a refresh cannot
    // disturb the cursor while the user types.
    auto* prompt = new QPlainTextEdit(QString::fromStdString(host.transcription_prompt()));
    prompt->setObjectName("subtitle-prompt");
    prompt->setFixedHeight(96);
    prompt->setPlaceholderText("Add context to improve accuracy...");
    // Runs on every change of the text, so the host has the latest prompt when generating starts,
    // with no separate step to save it.
    QObject::connect(prompt, &QPlainTextEdit::textChanged, prompt, [self, prompt] {
      if (self) self->set_transcription_prompt(prompt->toPlainText().toStdString());
    });
    auto generate = [self] {
      if (self) self->generate_subtitles();
    };
    auto* idle = action("subtitle-generate", "subtitles", "Generate Subtitles", generate);
    auto* spinner = loader("subtitle-generate-spinner", 14);
    // The running button shows the progress; pressed, it ends the run.
    auto* busy = action("subtitle-generate-busy", std::nullopt, {}, [self] {
      if (self) self->cancel_transcription();
    });
    busy->setToolTip("Cancel transcription");
    QWidget* button_row = row_of({idle, spinner, busy});
    QLabel* failure = muted_text({}, 12, TextTone::Error);
    failure->setObjectName("subtitle-failure");
    content.rows.insert(
        content.rows.end(),
        {labeled_field("Model", model), description, sizes, labeled_field("Custom Prompt (optional)", prompt),
         muted_text("Add context like speaker names, technical terms, or topics", 12), button_row, failure,
         or_divider(),
         muted_text("You can also add subtitles manually by importing a JSON/SRT file or creating "
                    "them in the editor.",
                    14)});
    // Reads everything from the host, not from the widgets, so it shows the right state whoever
    // started, ended or changed the transcription.
    sync_generation = [self, model, description, sizes, idle, spinner, busy, failure] {
      show_value(model, self->transcription_model());
      // Looks up the host's model by value. A model outside the table hides both lines; "small"
      // gives "Download: ~466 MB (first time only) · Memory: ~1 GB".
      const auto info =
          std::ranges::find(kModels, std::string_view(self->transcription_model()), &ModelInfo::value);
      description->setVisible(info != kModels.end());
      sizes->setVisible(info != kModels.end());
      if (info != kModels.end()) {
        description->setText(qs(info->description));
        sizes->setText(QString::fromStdString(
            fmt::format("Download: {} (first time only) · Memory: {}", info->download, info->memory)));
      }
      const TranscriptionStatus& status = self->transcription_status();
      const bool running = self->transcribing();
      // Either the generate button is visible or the spinner with the cancel button, never both,
      // so a second run cannot be started from here during the first.
      idle->setVisible(!running);
      spinner->setVisible(running);
      busy->setVisible(running);
      busy->setText(QString::fromStdString(transcription_button_label(status)));
      // The text is set in every state, but only a failed run makes the label visible.
      failure->setVisible(status.kind == TranscriptionStatus::Kind::Failed);
      failure->setText(QString::fromStdString(status.message));
    };
  } else {
    content.rows.push_back(muted_text(
        "You can add subtitles manually by importing a JSON/SRT file or creating them in the editor.", 14));
  }
  content.rows.push_back(row_of({action("subtitle-import", "file-up", "Import from File",
                                        [self] {
                                          if (self) self->pick_subtitle_data();
                                        }),
                                 action("subtitle-create", "edit-3", "Create Manually", [self] {
                                   if (self) self->open_data_editor(DataEditorKind::Subtitles);
                                 })}));
  content.rows.push_back(panel_label_value_row(
      "Subtitle Data Format",
      "Subtitle data is a JSON file containing segments with start/end times (in seconds) and text content. "
      "You can also import standard SRT files."));
  content.sync = [self, sync_generation = std::move(sync_generation)] {
    if (self && sync_generation) sync_generation();
  };
  return content;
}

}  // namespace

// Entry point: picks a face, builds it, and wraps its sync in a check that the face still fits.
// Without a project, sync is left empty, and since calling an empty std::function throws, it has
// to be tested first.
SidePanelContent build_subtitle_panel(PanelHost& host, const PanelFacts& facts) {
  if (!host.project_path()) {
    return {.rows = {panel_header("Subtitles", {}),
                     panel_message_box({"Open a recording to edit its settings."})},
            .sync = {}};
  }
  // Remembered so that later syncs can tell whether the state still calls for the face that was
  // built.
  const Face built = face_of(host, facts);
  SidePanelContent content = std::get<0>(built) ? styling_face(host, facts) : making_face(host, facts);
  PanelHostRef self(host);
  // The face's own sync moves into the wrapper before content.sync is overwritten. The facts are
  // copied as well, so what this check notices is a change in the host's segments or in the
  // visibility.
  content.sync = [self, built, facts, face_sync = std::move(content.sync)] {
    if (!self) return;
    // Deleting the last segment, for example, turns the first element from true to false. The old
    // widgets are then left as they are, since they belong to the wrong face.
    if (face_of(*self, facts) != built) {
      // Not from inside this sync, which the new panel replaces.
      QTimer::singleShot(0, &self->host_widget(), [self] {
        // Tested again because the host may have gone between the sync and the timer.
        if (self) self->rebuild_side_panel();
      });
      return;
    }
    if (face_sync) face_sync();
  };
  // Fills the labels and visibilities the faces left open. The state is the one the face was
  // chosen from, so this first run goes on to the face's sync.
  content.sync();
  return content;
}

}  // namespace kestrova
