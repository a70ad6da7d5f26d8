// The Storage page: the two folders, with their chooser, and the file naming pattern.
#include "app/windows/settings/settings_window_internal.h"

#include <filesystem>

#include <fmt/format.h>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/config/settings_store.h"
#include "app/naming/naming_pattern.h"
#include "app/ui/primitives.h"

namespace kestrova::settings_detail {

namespace {

// Key in expanded_sections_ whose presence means the token chips are shown. The set belongs to the
// window, so the open state outlasts a rebuild of the row.
constexpr std::string_view kNamingTokensSection = "storage.namingPattern.tokens";

// Decoding replaces each malformed sequence with U+FFFD, so encoding again gives different bytes.
// A lone 0xFF, for example, comes back as the three bytes EF BF BD and the comparison fails.
bool is_valid_utf8(const QByteArray& bytes) {
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

}  // namespace

// Everything here is fixed when the row is built: there is no syncer, so a new path, a new message
// or the Reset button appears only after rebuild_content(). An empty path stands for the default
// location.
QWidget* SettingsWindow::folder_row(const SettingDescriptor& row, const FolderControl& control) {
  const ThemePalette p = current_theme_palette();
  // The enum value doubles as the index into folder_message_, here as in pick_folder() and
  // reset_folder().
  const std::size_t which = static_cast<std::size_t>(control.folder);
  const std::string key(row.key);
  const std::string path = control.folder == SettingsFolder::Screenshots
                               ? settings_copy_.storage.screenshots_path
                               : settings_copy_.storage.recordings_path;
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(text_label("Save Location", 14, p[kText], QFont::Medium, frame));
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  QLabel* shown = text_label(path.empty() ? QString("Default location") : qs(path), 12,
                             path.empty() ? p[kMuted] : p[kText], QFont::Normal, frame);
  shown->setObjectName(qs(fmt::format("{}-path", key)));
  shown->setStyleSheet(QString("background: %1; border-radius: 6px; padding: 7px 10px;").arg(css(p[kField])));
  shown->setMinimumWidth(0);
  // With its size hint ignored and a minimum width of 0, a long path is cut off instead of
  // widening the page. The tooltip carries the full text.
  shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  shown->setToolTip(path.empty() ? QString() : qs(path));
  line->addWidget(shown, 1);
  auto* browse =
      new IconOnlyButton(fmt::format("{}-browse", key), "folder-open", 16, 28, "Choose folder", frame);
  connect(browse, &QAbstractButton::clicked, this, [this, folder = control.folder] { pick_folder(folder); });
  line->addWidget(browse);
  // Reset is offered only while a path is stored, as an empty one already is the default.
  if (!path.empty()) {
    auto* reset =
        new IconOnlyButton(fmt::format("{}-reset", key), "rotate-ccw", 16, 28, "Reset to default", frame);
    connect(reset, &QAbstractButton::clicked, this,
            [this, folder = control.folder] { reset_folder(folder); });
    line->addWidget(reset);
  }
  column->addLayout(line);
  // Set when pick_folder() refuses a choice. It is kept in the window, so it stays through
  // rebuilds until a choice is stored or the folder is reset.
  if (folder_message_[which]) {
    QLabel* message = text_label(qs(*folder_message_[which]), 12, p[kError], QFont::Normal, frame);
    message->setObjectName(qs(fmt::format("{}-error", key)));
    message->setWordWrap(true);
    column->addWidget(message);
  }
  return frame;
}

namespace {

// The help button's tooltip: the heading, then each token in a chip beside its description and example.
// The table's 4 px cell spacing keeps the chips apart; with the line's own 12 px it makes the 16 px gap.
QString naming_tokens_tooltip(const std::vector<NamingToken>& tokens, const QColor& chip,
                              const QColor& line) {
  QString rows;
  for (const NamingToken& token : tokens) {
    // All four values go into one arg() call, which fills the placeholders in a single pass, so a
    // "%1" inside a token or description is not replaced in turn. Escaping keeps characters such
    // as "<" as text in this rich-text tooltip.
    rows += QString(
                "<tr><td style=\"background-color:%1; padding-left:4px; padding-right:4px\">%2</td>"
                "<td style=\"padding-left:12px; color:%3\">%4</td></tr>")
                .arg(chip.name(QColor::HexRgb), qs(token.token).toHtmlEscaped(), line.name(QColor::HexRgb),
                     qs(fmt::format("{} ({})", token.description, token.example)).toHtmlEscaped());
  }
  return QString(
             "<div style=\"font-weight:500; margin-bottom:8px\">Available tokens:</div>"
             "<table cellspacing=\"4\" cellpadding=\"0\" style=\"font-size:12px\">%1</table>")
      .arg(rows);
}

}  // namespace

QWidget* SettingsWindow::naming_row() {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // One reading of the clock serves all the token examples, so the tooltip and the chips agree
  // with each other. The preview takes its own time at each sync.
  const LocalDateTime now = platform::local_time_now();
  const std::vector<NamingToken> tokens = naming_tokens(now);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(text_label("Naming Pattern", 14, p[kText], QFont::Medium, frame));
  auto* help_button = new IconOnlyButton("naming-pattern-help", "help-circle", 14, 28,
                                         naming_tokens_tooltip(tokens, p[kTrack], p[kMuted]), frame);
  help_button->setAccessibleName("Available tokens");
  connect(help_button, &QAbstractButton::clicked, this, [this] {
    const std::string section(kNamingTokensSection);
    // erase() returns how many entries it removed: 1 means the section was open and is now closed,
    // 0 means it was closed and has to be inserted. The rebuild then adds or drops the chips.
    if (!expanded_sections_.erase(section)) expanded_sections_.insert(section);
    rebuild_content();
  });
  header->addWidget(help_button);
  header->addStretch(1);
  column->addLayout(header);

  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  // The field is shared across rebuilds and may come back with older text, so the sync() call
  // further down brings it up to date.
  QLineEdit* input = cached_text_input(
      "storage.namingPattern", settings_copy_.storage.naming_pattern, [this](const std::string& text) {
        apply_setting_change([text](SettingsConfig& s) { s.storage.naming_pattern = text; });
      });
  input->setParent(frame);
  input->setPlaceholderText(qs(kDefaultNamingPattern));
  line->addWidget(input, 1);
  auto* reset = new IconOnlyButton("naming-pattern-reset", "rotate-ccw", 16, 28, "Reset to default", frame);
  connect(reset, &QAbstractButton::clicked, this, [this, input = QPointer<QLineEdit>(input)] {
    apply_setting_change(
        [](SettingsConfig& s) { s.storage.naming_pattern = std::string(kDefaultNamingPattern); });
    // Written directly because sync() leaves a focused field alone. setText() does not emit
    // textEdited, so this does not store the pattern a second time.
    if (input) input->setText(qs(kDefaultNamingPattern));
  });
  line->addWidget(reset);
  column->addLayout(line);

  if (expanded_sections_.contains(std::string(kNamingTokensSection))) {
    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    for (const NamingToken& token : tokens) {
      auto* chip = new QPushButton(qs(token.token), frame);
      chip->setObjectName(qs(fmt::format("naming-token-{}", token.token)));
      chip->setProperty("chip", true);
      chip->setToolTip(qs(fmt::format("{} → {}", token.description, token.example)));
      // The token goes to the end of the stored pattern, not to the caret: "shot-" plus a token T
      // gives "shot-T". The field is then filled from settings_copy_, which the change path has
      // just refreshed, even if it has the focus.
      connect(chip, &QPushButton::clicked, this,
              [this, added = token.token, input = QPointer<QLineEdit>(input)] {
                apply_setting_change([added](SettingsConfig& s) { s.storage.naming_pattern += added; });
                if (input) input->setText(qs(settings_copy_.storage.naming_pattern));
              });
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
  }

  QLabel* problem = text_label("", 14, p[kError], QFont::Normal, frame);
  problem->setObjectName("naming-pattern-error");
  column->addWidget(problem);
  auto* preview_line = new QHBoxLayout();
  preview_line->setSpacing(4);
  preview_line->addWidget(text_label("Preview:", 14, p[kMuted], QFont::Normal, frame));
  QLabel* preview = text_label("", 12, p[kText], QFont::Normal, frame);
  preview->setObjectName("naming-pattern-preview");
  QFont mono("Geist Mono");
  mono.setPixelSize(12);
  preview->setFont(mono);
  preview->setStyleSheet(
      QString("background: %1; border-radius: 2px; padding: 2px 6px;").arg(css(p[kTrack])));
  preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
  preview_line->addWidget(preview);
  preview_line->addStretch(1);
  column->addLayout(preview_line);

  // Runs once now and again at each redraw(). The labels are held as plain pointers, which works
  // because rebuild_content() empties syncers_ before it replaces the widgets they belong to.
  auto sync = [this, problem, preview, input = QPointer<QLineEdit>(input)] {
    const std::string& pattern = settings_copy_.storage.naming_pattern;
    // setText() would move the caret to the end, so a field with the focus keeps its text and
    // caret.
    if (input && !input->hasFocus() && input->text().toStdString() != pattern) input->setText(qs(pattern));
    // No message means the pattern is accepted, and the label is hidden so that it takes no room.
    // The preview is expanded in either case, as a PNG screenshot taken at this moment.
    const auto message = naming_pattern_problem(pattern);
    problem->setText(message ? qs(*message) : QString());
    problem->setVisible(message.has_value());
    preview->setText(
        qs(expand_naming_pattern(pattern, kScreenshotKindWord, "png", platform::local_time_now())));
  };
  sync();
  syncers_.push_back(sync);
  return frame;
}

// ---- folders ----

void SettingsWindow::pick_folder(SettingsFolder which) {
  // One folder dialog at a time, whichever row asked.
  if (folder_picker_busy_) return;
  // Must be cleared on every way out of the dialog, cancel included, or no folder could be chosen
  // again. The finished handler does so before its early returns.
  folder_picker_busy_ = true;
  const std::size_t index = static_cast<std::size_t>(which);
  const bool screenshots = which == SettingsFolder::Screenshots;
  // What the row showed when the dialog opened: a different value at its end makes the choice stale.
  const std::string shown =
      screenshots ? settings_copy_.storage.screenshots_path : settings_copy_.storage.recordings_path;
  auto* dialog =
      new QFileDialog(this, screenshots ? "Choose screenshots folder" : "Choose recordings folder");
  dialog->setObjectName("settings-folder-dialog");
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!shown.empty()) dialog->setDirectory(qs(shown));
  QPointer<SettingsWindow> self(this);
  connect(dialog, &QFileDialog::finished, this, [self, dialog, which, index, shown](int result) {
    if (!self) return;
    self->folder_picker_busy_ = false;
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    // Taken from the shared settings rather than settings_copy_, which may lag behind them. If the
    // dialog opened on /a and the setting has since become /b, the choice is dropped and /b stays.
    const SettingsConfig now = settings_snapshot(self->context_.state.settings);
    if ((which == SettingsFolder::Screenshots ? now.storage.screenshots_path : now.storage.recordings_path) !=
        shown)
      return;
    const QString chosen = dialog->selectedFiles().first();
    const QByteArray bytes = QFile::encodeName(chosen);
    // A name that is not UTF-8 reaches us with replacement characters: stored, it would name another
    // folder, so it is refused where the user looks.
    std::error_code ignored;
    // Two cases are refused: bytes that fail the UTF-8 round trip, and a name containing U+FFFD
    // that leads to no existing folder. A folder whose real name contains that character passes.
    // With the error_code overload a failed lookup counts as "not a directory" instead of
    // throwing.
    if (!is_valid_utf8(bytes) || (chosen.contains(QChar::ReplacementCharacter) &&
                                  !std::filesystem::is_directory(bytes.toStdString(), ignored))) {
      self->folder_message_[index] =
          "This folder's name is not valid UTF-8 text and cannot be stored. Choose another folder.";
      self->rebuild_content();
      return;
    }
    // Cleared before the rebuild, or the row would show the old refusal beside the newly stored
    // path.
    self->folder_message_[index].reset();
    std::string path = bytes.toStdString();
    self->apply_setting_change([which, path](SettingsConfig& s) {
      (which == SettingsFolder::Screenshots ? s.storage.screenshots_path : s.storage.recordings_path) = path;
    });
    self->rebuild_content();
  });
  // open() returns at once, so the outcome is handled in the finished handler and not after this
  // call.
  dialog->open();
}

// Clearing the stored path selects the default location. The rebuild is needed to change the path
// label and remove the Reset button, as the row has no syncer.
void SettingsWindow::reset_folder(SettingsFolder which) {
  folder_message_[static_cast<std::size_t>(which)].reset();
  apply_setting_change([which](SettingsConfig& s) {
    (which == SettingsFolder::Screenshots ? s.storage.screenshots_path : s.storage.recordings_path).clear();
  });
  rebuild_content();
}

}  // namespace kestrova::settings_detail
