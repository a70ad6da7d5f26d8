// The Shortcuts page: a row per shortcut, which records the next key combination typed in the window.
#include "app/windows/settings/settings_window_internal.h"

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QPushButton>

#include "app/shortcuts/accelerator.h"
#include "app/shortcuts/key_names.h"
#include "app/shortcuts/shortcut_text.h"

namespace kestrova::settings_detail {

// The row registers no syncer, so its label and Clear button change only when rebuild_content()
// builds it again. Handlers that touch the shortcut or the recording state therefore end in a
// rebuild.
QWidget* SettingsWindow::shortcut_row(const SettingDescriptor& row, const ShortcutControl& control,
                                      bool compact) {
  const std::string key(row.key);
  const std::string current = control.get(settings_copy_);
  const bool recording = recording_key_ == key;
  const bool in_app = control.in_app;
  auto* box = new QWidget();
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(compact ? 4 : 8);
  if (!current.empty() && !recording) {
    auto* clear = new IconOnlyButton(fmt::format("{}-clear", key), "x", 16, 28, "Clear shortcut", box);
    connect(clear, &QAbstractButton::clicked, this, [this, set = control.set] {
      apply_setting_change([set](SettingsConfig& s) { set(s, ""); });
      rebuild_content();
    });
    line->addWidget(clear);
  }
  std::string label;
  if (recording) {
    label = in_app ? "Press key..." : "Press keys...";
  } else if (!current.empty()) {
    // A one-character in-app key is shown in upper case, so a stored "a" reads "A". The cast to
    // unsigned char is needed because std::toupper is undefined for negative char values.
    label = in_app && current.size() == 1
                ? std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(current[0]))))
                : accelerator_display_text(current);
  } else {
    label = in_app ? "Press a key" : "Record shortcut";
  }
  auto* button = new QPushButton(qs(label), box);
  button->setObjectName(qs(fmt::format("{}-shortcut", key)));
  // Matched by the recording="true" rule in restyle(), which gives the button its accent border
  // and text.
  button->setProperty("recording", recording);
  button->setMinimumWidth(compact ? (in_app ? 64 : 144) : (in_app ? 80 : 180));
  button->setFont(sized_font(compact ? 14 : 16));
  button->setCursor(Qt::PointingHandCursor);
  connect(button, &QPushButton::clicked, this, [this, key] { start_shortcut_recording(key); });
  line->addWidget(button);
  return common_frame(row, compact, box, QFont::Normal);
}

// ---- shortcut recording ----

namespace {

const ShortcutControl* shortcut_control(const std::vector<SettingDescriptor>& registry,
                                        std::string_view key) {
  for (const SettingDescriptor& row : registry) {
    if (row.key == key) return std::get_if<ShortcutControl>(&row.control);
  }
  return nullptr;
}

}  // namespace

// The key is copied before the rebuild, since the view may point into the click handler of the
// button being replaced.
void SettingsWindow::start_shortcut_recording(std::string_view key) {
  recording_key_ = std::string(key);
  pending_accelerator_.reset();
  // Focus moves from the clicked button to the window itself, so the key filter still has a
  // receiver in this window once the old row is gone.
  setFocus(Qt::OtherFocusReason);
  rebuild_content();
}

void SettingsWindow::stop_shortcut_recording() {
  recording_key_.reset();
  pending_accelerator_.reset();
  rebuild_content();
}

// An empty accelerator clears the shortcut. The trace line has to come before
// stop_shortcut_recording(), which resets the key it prints.
void SettingsWindow::apply_recorded_shortcut(const std::string& accelerator) {
  if (!recording_key_) return;
  const ShortcutControl* control = shortcut_control(registry_, *recording_key_);
  if (control == nullptr) return;
  apply_setting_change([set = control->set, accelerator](SettingsConfig& s) { set(s, accelerator); });
  context_.trace.line("settings", fmt::format("shortcut {} \"{}\"", *recording_key_, accelerator));
  stop_shortcut_recording();
}

// The accepted flag is the result here: eventFilter() swallows an accepted key and passes an
// ignored one on to the focused child.
void SettingsWindow::on_key_down(QKeyEvent& event) {
  const std::optional<RecordedKeystroke> keystroke = recorded_keystroke(event);
  if (!recording_key_) {
    if (keystroke && (keystroke->control || keystroke->platform) && keystroke->key == "f") {
      search_input_->setFocus(Qt::ShortcutFocusReason);
      search_input_->selectAll();
      event.accept();
    } else {
      event.ignore();
    }
    return;
  }
  // Accepted before the keystroke is examined, so while recording even a key that yields no
  // keystroke stays away from the children.
  event.accept();
  if (!keystroke) return;
  const ShortcutControl* control = shortcut_control(registry_, *recording_key_);
  const bool in_app = control != nullptr && control->in_app;
  // Escape and Backspace are tested before the conversion and without regard to modifiers, so
  // neither can be recorded: Ctrl+Backspace clears the shortcut too.
  if (keystroke->key == "escape") {
    stop_shortcut_recording();
  } else if (keystroke->key == "backspace") {
    apply_recorded_shortcut("");
  } else if (auto accelerator = keystroke_to_accelerator(
                 *keystroke, in_app ? KeystrokeMode::SingleKey : KeystrokeMode::Shortcut)) {
    // A single in-app key is stored on press. A combination waits for a key release, and a later
    // valid press before that release replaces it.
    if (in_app) {
      apply_recorded_shortcut(*accelerator);
    } else {
      pending_accelerator_ = std::move(accelerator);
    }
  }
}

// Called by eventFilter() on a key release; true means the release was used up. The value is moved
// out first because applying it ends the recording, which resets the pending one.
bool SettingsWindow::commit_pending_shortcut() {
  if (!recording_key_ || !pending_accelerator_) return false;
  const std::string accelerator = std::move(*pending_accelerator_);
  pending_accelerator_.reset();
  apply_recorded_shortcut(accelerator);
  return true;
}

}  // namespace kestrova::settings_detail
