// The cursor tab: how the recorded pointer is drawn, and its track file. Without "cursor.json" the panel
// offers only to import or create one, whatever the style holds.

#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include <QComboBox>
#include <QLabel>
#include <QPixmap>

#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

using CursorInputs = std::tuple<bool, CursorStyle, std::string>;

// The values the panel is drawn from, in the order of the CursorInputs tuple. build_cursor_panel
// hands this function to rebuild_on_change together with itself, so a row that comes to depend on
// another value needs that value here too. The tuple holds copies, which stay as they were when
// the state is edited later.
CursorInputs cursor_inputs(const PanelHost& host) {
  return {host.project_path().has_value(), host.state().cursor_style, host.cursor_summary()};
}

// Applies one change to the cursor style inside a single commit_edit; nothing happens once `self`
// tests false. The inner lambda holds `change` by reference, which is valid only while this call
// runs, so commit_edit has to run it before it returns.
void edit_style(PanelHostRef self, const std::function<void(CursorStyle&)>& change) {
  if (self) self->commit_edit([&](VideoEditorState& s) { change(s.cursor_style); });
}

// Used both by the panel without a track and by the full one, so the caller passes the id and
// label.
QAbstractButton* data_editor_button(PanelHostRef self, std::string_view id, std::string_view label) {
  auto* button = icon_label_button(id, "edit-3", label);
  // The button is also the connection's context object, so the handler goes when the button does.
  // The handler copies `self` and tests it at each click, because the host may not last as long as
  // the widget.
  QObject::connect(button, &QAbstractButton::clicked, button, [self] {
    if (self) self->open_data_editor(DataEditorKind::Cursor);
  });
  return button;
}

// Same pattern as data_editor_button, but a click asks the host to pick a file.
QAbstractButton* import_button(PanelHostRef self, std::string_view id, std::string_view label) {
  auto* button = icon_label_button(id, "file-up", label);
  QObject::connect(button, &QAbstractButton::clicked, button, [self] {
    if (self) self->pick_cursor_data();
  });
  return button;
}

// A 40 px square of the chosen image, decoded at that size off the UI thread.
QWidget* cursor_image_preview(const std::string& path) {
  // Created without a parent: whoever takes the returned widget must place it in a layout or give
  // it one.
  auto* preview = new QLabel;
  preview->setObjectName("cursor-custom-preview");
  preview->setFixedSize(40, 40);
  preview->setAlignment(Qt::AlignCenter);
  // The callback keeps a bare pointer to the label, so it must not run after the label is
  // destroyed. It builds a QPixmap and changes a widget, both of which belong on the UI thread
  // even though the decoding does not.
  read_preview_picture(preview, path, QSize(40, 40), PreviewFit::Fit,
                       [preview](QImage image) { preview->setPixmap(QPixmap::fromImage(image)); });
  return preview;
}

// Fills in only the rows. `sync` stays empty because build_cursor_panel takes the rows and keeps
// the sync it has already set.
SidePanelContent without_track(PanelHostRef self) {
  return {
      .rows = {panel_header("Cursor Data", "No cursor data available for this video"),
               muted_text("You can add cursor data manually by importing a JSON file or creating it in the "
                          "editor.",
                          14),
               // One under the other: side by side they are wider than the panel.
               panel_button_row({import_button(self, "cursor-import-data", "Import from File")}),
               panel_button_row({data_editor_button(self, "cursor-edit-data", "Create Manually")}),
               panel_label_value_row(
                   "Cursor Data Format",
                   "Cursor data is a JSON file containing mouse movement events with normalized coordinates "
                   "(0-1). Each event has a timestamp, x/y position, and event type (move, down, up, "
                   "scroll).")},
      .sync = {}};
}

// The custom cursor's preview with its remove button, or the button that uploads one.
QWidget* custom_cursor_row(const PanelHostRef& self, const CursorStyle& style) {
  // The optional path decides the row: with a value the user can only remove the image, without
  // one only upload. Replacing an image therefore takes two steps.
  if (style.custom_cursor_image) {
    auto* remove = icon_label_button("cursor-remove-custom", "x", "Remove");
    // `self` arrives by reference but is captured by copy, so the handler does not depend on the
    // caller's variable.
    QObject::connect(remove, &QAbstractButton::clicked, remove, [self] {
      if (self) self->remove_custom_cursor();
    });
    return labeled_field("Custom Cursor",
                         panel_button_row({cursor_image_preview(*style.custom_cursor_image), remove}));
  }
  auto* upload = icon_label_button("cursor-upload-custom", "upload", "Upload Custom Cursor");
  QObject::connect(upload, &QAbstractButton::clicked, upload, [self] {
    if (self) self->pick_custom_cursor();
  });
  return labeled_block("Custom Cursor", panel_button_row({upload}),
                       "Upload a PNG, SVG, or other image to use as cursor");
}

// "Cursor Data" with its edit and import buttons, over the summary of the track.
void add_cursor_data_rows(std::vector<QWidget*>& rows, PanelHost& host) {
  // The buttons' handlers outlive this call and get the checked reference; `host` itself is used
  // only here, to read the summary.
  PanelHostRef self(host);
  auto* data_title = new QLabel("Cursor Data");
  QFont title_font = data_title->font();
  title_font.setPixelSize(14);
  title_font.setWeight(QFont::Medium);
  data_title->setFont(title_font);
  QWidget* summary = muted_text(QString::fromStdString(host.cursor_summary()));
  summary->setObjectName("cursor-data-summary");
  // These ids end in "-panel", which keeps them distinct from the ids of the same two buttons in
  // without_track.
  rows.push_back(panel_button_row({data_title, data_editor_button(self, "cursor-edit-data-panel", "Edit"),
                                   import_button(self, "cursor-import-data-panel", "Import")}));
  rows.push_back(summary);
}

}  // namespace

// Builds the rows from top to bottom and stops early in three cases: no open project, no track, or
// the overlay switched off. Switches that reveal further rows only edit the style; the dependent
// rows are chosen when the panel is built again.
SidePanelContent build_cursor_panel(PanelHost& host, const PanelFacts& facts) {
  PanelHostRef self(host);
  SidePanelContent content;
  // Set before any early return, so the shortened forms of the panel carry it too and can give way
  // to the full one.
  content.sync = rebuild_on_change<CursorInputs>(host, SidebarTab::Cursor, build_cursor_panel, cursor_inputs);
  if (!host.project_path()) {
    content.rows = {panel_header("Cursor", {}),
                    panel_message_box({"Open a recording to edit its settings."})};
    return content;
  }
  if (!facts.cursor_data) {
    // Only the rows are taken over; assigning the whole result would replace `sync` with the empty
    // one.
    content.rows = without_track(self).rows;
    return content;
  }
  // A reference into the host's state, good for reading while the rows are built. The handlers
  // below capture `self` and not this reference, since they run later and must change the state
  // through the host.
  const CursorStyle& style = host.state().cursor_style;
  std::vector<QWidget*>& rows = content.rows;
  rows.push_back(
      panel_toggle_header("Cursor Overlay", "Show cursor in your video", style.enabled,
                          [self](bool on) { edit_style(self, [on](CursorStyle& c) { c.enabled = on; }); }));
  // The toggle is already in the rows, so the overlay can be switched on again. Everything below,
  // including the track's buttons and the reset, is left out while it is off.
  if (!style.enabled) {
    rows.push_back(muted_text("Cursor overlay is disabled. Enable it to show cursor in your video.", 14));
    return content;
  }

  rows.push_back(custom_cursor_row(self, style));

  // Size is itself a percentage from 50 to 250, so the label only rounds it: 99.6 reads "100%".
  rows.push_back(edit_slider(host, "cursor-size", "Size", style.size, 50, 250, [](double v) {
    return QString::fromStdString(fmt::format("{}%", std::lround(v)));
  }));
  // fromUtf8 gets a bare pointer and reads up to the terminating zero, so the text from
  // smoothing_label has to end in one.
  rows.push_back(edit_slider(host, "cursor-smoothing", "Smoothing", style.smoothing, 0, 1,
                             [](double v) { return QString::fromUtf8(smoothing_label(v).data()); }));
  rows.push_back(muted_text("Reduces cursor shake for smoother movement"));

  rows.push_back(panel_header(
      "Motion Blur", "Blur the cursor along its movement",
      panel_switch("cursor-motion-blur", "Motion Blur", style.motion_blur,
                   [self](bool on) { edit_style(self, [on](CursorStyle& c) { c.motion_blur = on; }); })));
  // The strength is kept as 0 to 1 and shown as a percentage: 0.125 becomes 12.5 and lround makes
  // it "13%". With blur off the slider is gone, but the stored strength is not changed here.
  if (style.motion_blur) {
    rows.push_back(edit_slider(
        host, "cursor-blur-strength", "Blur Strength", style.motion_blur_strength, 0, 1,
        [](double v) { return QString::fromStdString(fmt::format("{}%", std::lround(100 * v))); }));
  }

  // A custom image is drawn as it is: the built-in cursor's colours do not apply to it.
  if (!style.custom_cursor_image) {
    rows.push_back(labeled_field("Color", panel_select(
                                              "cursor-color", cursor_color_options(), style.color,
                                              [self](std::string value) {
                                                // The two colour lists report through
                                                // set_panel_select, with a key naming the field, and
                                                // not through edit_style.
                                                if (self)
                                                  self->set_panel_select(PanelSelect::CursorColor, value);
                                              },
                                              OptionDots::Colors)));
    rows.push_back(labeled_field("Border", panel_select(
                                               "cursor-border", cursor_border_options(), style.border_color,
                                               [self](std::string value) {
                                                 if (self)
                                                   self->set_panel_select(PanelSelect::CursorBorderColor,
                                                                          value);
                                               },
                                               OptionDots::Colors)));
  }

  rows.push_back(panel_header(
      "Hide When Idle", "Fade out cursor when not moving",
      panel_switch("cursor-hide-on-idle", "Hide When Idle", style.hide_on_idle,
                   [self](bool on) { edit_style(self, [on](CursorStyle& c) { c.hide_on_idle = on; }); })));
  // The timeout matters only while hiding is on, so its slider, from 0.5 to 5, appears only then.
  if (style.hide_on_idle) {
    rows.push_back(edit_slider(host, "cursor-idle-timeout", "Timeout", style.hide_on_idle_timeout, 0.5, 5,
                               [](double v) { return QString::fromStdString(seconds_label(v)); }));
  }

  rows.push_back(panel_divider());
  add_cursor_data_rows(rows, host);

  auto* reset = labeled_button("cursor-reset", "Reset to defaults");
  reset->setProperty("styleNames", QStringList{"compact", "muted"});
  // Replaces the whole style in one edit, so the overlay switch and the custom image return to
  // their defaults along with the sliders. The track is not part of the style and stays.
  QObject::connect(reset, &QAbstractButton::clicked, reset,
                   [self] { edit_style(self, [](CursorStyle& c) { c = CursorStyle{}; }); });
  rows.push_back(panel_button_row({reset}));
  return content;
}

}  // namespace kestrova
