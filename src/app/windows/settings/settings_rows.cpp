// The rows most settings use: a switch, a choice, a number and a line of text.
#include "app/windows/settings/settings_window_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>

#include "app/ui/primitives.h"

namespace kestrova::settings_detail {

// The control's type alone picks the builder, at compile time within the visitor. A new control
// type needs its own branch here.
QWidget* SettingsWindow::render_page_body(const SettingDescriptor& row, bool compact) {
  QWidget* element = std::visit(
      [&](const auto& control) -> QWidget* {
        using C = std::decay_t<decltype(control)>;
        // The visitor receives a const reference, so the type is decayed first; without that none
        // of these comparisons would match.
        if constexpr (std::is_same_v<C, ToggleControl>) return toggle_row(row, control, compact);
        if constexpr (std::is_same_v<C, ChoiceControl>) return choice_row(row, control, compact);
        if constexpr (std::is_same_v<C, NumberControl>) return number_row(row, control);
        if constexpr (std::is_same_v<C, TextControl>) return text_row(row, control);
        if constexpr (std::is_same_v<C, ShortcutControl>) return shortcut_row(row, control, compact);
        if constexpr (std::is_same_v<C, FolderControl>) return folder_row(row, control);
        if constexpr (std::is_same_v<C, NamingPatternControl>) return naming_row();
        if constexpr (std::is_same_v<C, ActionControl>) return action_row(row);
        if constexpr (std::is_same_v<C, KeyValueListControl>) return headers_row(row);
        if constexpr (std::is_same_v<C, MicrophonePickerControl>)
          return device_row(row, DeviceKind::Microphone);
        if constexpr (std::is_same_v<C, CameraPickerControl>) return device_row(row, DeviceKind::Camera);
      },
      row.control);
  // Set here, on the outermost widget, so the individual builders need not do it.
  element->setProperty("setting-key", qs(row.key));
  return element;
}

// Compact rows show the title alone. An empty description adds no label, so it leaves no gap
// either.
QWidget* title_and_description(const SettingDescriptor& row, bool compact, int title_weight,
                               QWidget* parent) {
  const ThemePalette p = current_theme_palette();
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  QLabel* title = text_label(qs(row.title), 14, p[kText], title_weight, block);
  title->setMinimumHeight(20);
  column->addWidget(title);
  if (!compact && !row.description.empty()) {
    QLabel* description = text_label(qs(row.description), 12, p[kMuted], QFont::Normal, block);
    description->setWordWrap(true);
    column->addWidget(description);
  }
  return block;
}

// Takes over the control: callers may build it without a parent, and setParent() hands it to the
// frame, which then deletes it. The text block takes the spare width while the control keeps its
// own, centred vertically.
QWidget* SettingsWindow::common_frame(const SettingDescriptor& row, bool compact, QWidget* control,
                                      int title_weight) {
  auto* frame = new QWidget();
  frame->setMinimumHeight(40);
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(0, compact ? 4 : 0, 0, compact ? 4 : 0);
  layout->setSpacing(16);
  layout->addWidget(title_and_description(row, compact, title_weight, frame), 1);
  control->setParent(frame);
  layout->addWidget(control, 0, Qt::AlignVCenter);
  return frame;
}

QWidget* SettingsWindow::toggle_row(const SettingDescriptor& row, const ToggleControl& control,
                                    bool compact) {
  auto* toggle = new Switch(fmt::format("{}-switch", row.key), qs(row.title), nullptr);
  // Reads only settings_copy_, so redraw() can run it after any change. The enabled state is
  // worked out again each time because it may depend on another setting; without a disabled_when
  // rule the switch stays enabled.
  auto sync = [this, toggle, control] {
    toggle->setChecked(control.get(settings_copy_));
    toggle->setEnabled(!(control.disabled_when && control.disabled_when(settings_copy_)));
  };
  sync();
  syncers_.push_back(sync);
  // clicked comes from the user and is not emitted by setChecked(), so sync() cannot write a value
  // back.
  connect(toggle, &QAbstractButton::clicked, this, [this, set = control.set](bool on) {
    apply_setting_change([set, on](SettingsConfig& s) { set(s, on); });
  });
  return common_frame(row, compact, toggle, QFont::Medium);
}

QWidget* SettingsWindow::choice_row(const SettingDescriptor& row, const ChoiceControl& control,
                                    bool compact) {
  auto* select = new QComboBox();
  select->setObjectName(qs(fmt::format("{}-select", row.key)));
  select->setFixedWidth(160);
  // A choice without its own option list offers the colour themes, with the theme id as the stored
  // value.
  if (control.options) {
    for (const ChoiceOption& option : *control.options) select->addItem(qs(option.label), qs(option.value));
  } else {
    for (const ColorTheme& theme : color_themes()) select->addItem(qs(theme.label), qs(theme.id));
  }
  auto sync = [this, select, get = control.get] {
    // A stored value that is not in the list gives -1, which leaves the box with no selection
    // instead of showing a wrong one.
    const int index = select->findData(qs(get(settings_copy_)));
    if (select->currentIndex() != index) {
      const QSignalBlocker quiet(select);
      select->setCurrentIndex(index);
    }
  };
  sync();
  syncers_.push_back(sync);
  // activated is emitted for a user's choice only, even when the same entry is picked again. What
  // gets stored is the item's data, not its visible label.
  connect(select, &QComboBox::activated, this, [this, select, set = control.set](int index) {
    const std::string value = select->itemData(index).toString().toStdString();
    apply_setting_change([set, value](SettingsConfig& s) { set(s, value); });
  });
  return common_frame(row, compact, select, QFont::Medium);
}

QWidget* SettingsWindow::number_row(const SettingDescriptor& row, const NumberControl& control) {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(12);
  auto* top = new QHBoxLayout();
  top->addWidget(text_label(qs(row.title), 14, p[kText], QFont::Medium, frame));
  top->addStretch(1);
  QLabel* value = text_label("", 14, p[kMuted], QFont::Normal, frame);
  value->setObjectName(qs(fmt::format("{}-value", row.key)));
  top->addWidget(value);
  column->addLayout(top);
  auto* slider = new QSlider(Qt::Horizontal, frame);
  slider->setObjectName(qs(fmt::format("{}-slider", row.key)));
  slider->setRange(static_cast<int>(control.min), static_cast<int>(control.max));
  // The slider works in whole numbers, so the step is cut to an integer and kept at 1 or more: 0.5
  // becomes 0 and then 1, and 2.5 becomes 2.
  slider->setSingleStep(std::max(1, static_cast<int>(control.step)));
  slider->setPageStep(std::max(1, static_cast<int>(control.step)));
  column->addWidget(slider);
  QLabel* description = text_label(qs(row.description), 12, p[kMuted], QFont::Normal, frame);
  description->setWordWrap(true);
  column->addWidget(description);
  // The label shows the stored number even when it lies outside the slider's range. With a range
  // of 0 to 100 and a stored 250, the label says 250 while the handle stands at 100. NaN is shown
  // as 0.
  auto sync = [this, slider, value, get = control.get] {
    const double number = get(settings_copy_);
    std::int64_t shown = 0;
    if (!std::isnan(number)) {
      const double rounded = std::round(number);
      // Converting a double that does not fit into int64 is undefined, so both ends are tested
      // first. The upper literal rounds to 2^63 as a double, the first value that no longer fits,
      // hence >= and not >.
      shown = rounded >= 9223372036854775807.0    ? std::numeric_limits<std::int64_t>::max()
              : rounded <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                                  : static_cast<std::int64_t>(rounded);
    }
    value->setText(qs(fmt::format("{}", shown)));
    // Without the blocker, moving the handle would emit valueChanged and store the clamped
    // position, turning that 250 into 100 just by showing the page.
    const QSignalBlocker quiet(slider);
    slider->setValue(static_cast<int>(std::clamp<std::int64_t>(shown, slider->minimum(), slider->maximum())));
  };
  sync();
  syncers_.push_back(sync);
  // Storing the value leads back to sync() through the change path, so the handle ends up at the
  // number that was stored, not necessarily where it was dropped.
  connect(slider, &QSlider::valueChanged, this, [this, control](int position) {
    // The slider's own value is a float widened to double, as the row's rule is written for.
    const double rounded = round_to_step(static_cast<double>(static_cast<float>(position)), control.step);
    apply_setting_change([set = control.set, rounded](SettingsConfig& s) { set(s, rounded); });
  });
  return frame;
}

// Hands out one field per key. The value and the store callback count only when the field is
// created; a later call gets the existing field with its old text and first callback. Callers must
// therefore give it a parent, place it in a layout and sync its text themselves.
QLineEdit* SettingsWindow::cached_text_input(const std::string& key, const std::string& value,
                                             std::function<void(const std::string&)> store) {
  QPointer<QLineEdit>& input = text_inputs_[key];
  // The pointer turns null when the field was destroyed along with content it was still part of,
  // and a new one is then made.
  if (input.isNull()) {
    input = new QLineEdit(qs(value));
    input->setObjectName(qs(key));
    // textEdited is emitted for typing but not for setText(), so syncing the field does not store
    // anything.
    connect(input.data(), &QLineEdit::textEdited, this,
            [store = std::move(store)](const QString& text) { store(text.toStdString()); });
  } else {
    // Taken out of the content that is about to be replaced, so its caret and selection survive.
    input->setParent(nullptr);
  }
  return input.data();
}

QWidget* SettingsWindow::text_row(const SettingDescriptor& row, const TextControl& control) {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(8);
  column->addWidget(text_label(qs(row.title), 14, p[kText], QFont::Medium, frame));
  QLineEdit* input = cached_text_input(
      std::string(row.key), control.get(settings_copy_), [this, set = control.set](const std::string& text) {
        apply_setting_change([set, text](SettingsConfig& s) { set(s, text); });
      });
  input->setParent(frame);
  input->setPlaceholderText(qs(control.placeholder));
  input->setEchoMode(control.masked ? QLineEdit::Password : QLineEdit::Normal);
  column->addWidget(input);
  if (control.hint) {
    QLabel* hint = text_label(qs(*control.hint), 12, p[kMuted], QFont::Normal, frame);
    hint->setWordWrap(true);
    column->addWidget(hint);
  }
  auto sync = [this, input = QPointer<QLineEdit>(input), get = control.get] {
    // A field being typed in keeps what the user typed; a change made elsewhere shows in the others.
    if (input && !input->hasFocus() && input->text().toStdString() != get(settings_copy_))
      input->setText(qs(get(settings_copy_)));
  };
  // Needed at once and not just on later changes, because a cached field still holds the text it
  // had before the rebuild.
  sync();
  syncers_.push_back(sync);
  return frame;
}

}  // namespace kestrova::settings_detail
