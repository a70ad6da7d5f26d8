// The keyboard panel: the on-video key-press overlay on or off, its text size, and its defaults.

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>

#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {

SidePanelContent build_keyboard_panel(PanelHost& host, const PanelFacts& facts) {
  const QString title = "Keyboard Overlay", description = "Display key presses during playback";
  if (!host.project_path()) return no_recording_panel(title, description);
  // The empty `sync` means this message follows no later change; it stays until the tab is built
  // again.
  if (!facts.keyboard_data)
    return {.rows = {panel_message_box({"No keyboard data available for this video."})}, .sync = {}};
  PanelHostRef self(host);
  // Wraps a change to the keyboard style alone into one `commit_edit`, so each use is a single
  // undo step.
  const auto edit = [self](auto change) {
    if (self) self->commit_edit([&](VideoEditorState& s) { change(s.keyboard_style); });
  };
  const KeyboardStyle& style = host.state().keyboard_style;
  QWidget* visible = panel_switch_row("keyboard-visible", "Show Keys", style.visible,
                                      [edit](bool on) { edit([on](KeyboardStyle& k) { k.visible = on; }); });
  QComboBox* size =
      panel_select("keyboard-font-size", {{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}},
                   style.font_size, [self](const std::string& value) {
                     if (self) self->set_panel_select(PanelSelect::KeyboardFontSize, value);
                   });
  KitButton* reset = labeled_button("keyboard-reset", "Reset to defaults");
  // Assigning a fresh `KeyboardStyle` resets the whole style, visibility included, in one edit.
  QObject::connect(reset, &QAbstractButton::clicked, reset,
                   [edit] { edit([](KeyboardStyle& k) { k = KeyboardStyle{}; }); });
  // The wrapper row with left alignment keeps the button at its own width instead of stretching
  // it.
  auto* reset_row = new QWidget;
  auto* reset_layout = new QHBoxLayout(reset_row);
  reset_layout->setContentsMargins(0, 0, 0, 0);
  reset_layout->addWidget(reset, 0, Qt::AlignLeft);
  QWidget* details = panel_group({labeled_field("Size", size), reset_row});

  SidePanelContent content{.rows = {panel_header(title, description), panel_group({visible, details})},
                           .sync = {}};
  // Updates the controls in place, so undo and reset show here without a rebuild.
  content.sync = [self, visible, details, size] {
    if (!self) return;
    const KeyboardStyle& now = self->state().keyboard_style;
    // The name must match the one given to `panel_switch_row` above: without a match `findChild`
    // returns null, and the pointer is used unchecked.
    auto* on = visible->findChild<QAbstractButton*>("keyboard-visible");
    // Stops `setChecked` from signalling a toggle that would commit another edit.
    const QSignalBlocker quiet(on);
    on->setChecked(now.visible);
    details->setVisible(now.visible);
    set_panel_select_value(size, now.font_size);
  };
  // Hides the details from the start when the overlay is off.
  content.sync();
  return content;
}

}  // namespace kestrova
