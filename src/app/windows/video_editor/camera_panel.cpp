// The camera panel: whether and how the recorded camera picture sits over the video as a bubble.

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/theme/theme.h"
#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

constexpr std::size_t kText = 1, kAccent = 9, kCard = 12;

// Laid out as the grid appears on screen. The strings serve three purposes: they are sent to the
// host, compared with the stored position, and turned into the cell labels.
constexpr std::array<std::array<std::string_view, 3>, 3> kPositions = {{
    {"top-left", "top-center", "top-right"},
    {"middle-left", "middle-center", "middle-right"},
    {"bottom-left", "bottom-center", "bottom-right"},
}};

// Rounds to the nearest whole number, halves away from zero: 4.5 shows as "5".
QString whole(double value) {
  return QString::fromStdString(fmt::format("{}", std::lround(value)));
}

// Colours are written into the style sheet as fixed values, so a cell changes with the theme or
// the selection only when it is painted again. A selected cell keeps its fill on hover; the others
// turn 30 percent brighter.
void paint_cell(QPushButton* cell, bool selected) {
  const ThemePalette palette = current_theme_palette();
  const QColor fill = selected ? palette[kAccent] : palette[kCard];
  const QColor text = selected ? QColor(255, 255, 255) : palette[kText];
  cell->setStyleSheet(
      QString("QPushButton{background:%1;color:%2;border:none;border-radius:4px;font-size:10px;"
              "padding:6px 2px;}QPushButton:hover{background:%3;}")
          .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb),
               (selected ? fill : fill.lighter(130)).name(QColor::HexArgb)));
}

}  // namespace

// Builds the controls once and leaves later changes to the returned sync function, which must not
// outlive the rows because it holds plain pointers to them.
SidePanelContent build_camera_panel(PanelHost& host, const PanelFacts& facts) {
  const QString title = "Camera Overlay", description = "Customize camera appearance in your video";
  if (!host.project_path()) return no_recording_panel(title, description);
  if (!facts.camera_video) {
    return {.rows = {panel_message_box({"No camera recording available for this video.",
                                        "Enable camera during recording to use camera overlay."})},
            .sync = {}};
  }
  PanelHostRef self(host);
  // Wraps a change to the camera style in a host edit. The inner lambda refers to change by
  // reference, so commit_edit has to run it before returning.
  const auto edit = [self](auto change) {
    if (self) self->commit_edit([&](VideoEditorState& s) { change(s.camera_style); });
  };
  const CameraStyle& style = host.state().camera_style;

  QWidget* visible = panel_switch_row("camera-visible", "Show Camera", style.visible,
                                      [edit](bool on) { edit([on](CameraStyle& c) { c.visible = on; }); });
  QWidget* mirrored = panel_switch_row("camera-mirrored", "Mirror", style.mirrored,
                                       [edit](bool on) { edit([on](CameraStyle& c) { c.mirrored = on; }); });

  auto* grid = new QWidget;
  auto* cells_layout = new QGridLayout(grid);
  cells_layout->setContentsMargins(0, 0, 0, 0);
  cells_layout->setSpacing(4);
  // Keeps each button with its position name for sync. The views point into kPositions, which
  // lasts for the whole run, so copying them into callbacks needs no string of its own.
  std::vector<std::pair<QPushButton*, std::string_view>> cells;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const std::string_view name =
          kPositions[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      // The label is the position name with spaces for hyphens: "top-left" reads "top left".
      auto* cell =
          new QPushButton(QString::fromUtf8(name.data(), static_cast<int>(name.size())).replace('-', ' '));
      cell->setObjectName(QString::fromStdString(fmt::format("camera-pos-{}-{}", row, column)));
      cell->setCursor(Qt::PointingHandCursor);
      cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      QObject::connect(cell, &QPushButton::clicked, cell, [self, name] {
        if (self) self->set_camera_position(name);
      });
      cells_layout->addWidget(cell, row, column);
      cells.emplace_back(cell, name);
    }
  }
  // Equal stretch keeps the three columns the same width although their labels differ in length.
  for (int column = 0; column < 3; ++column) cells_layout->setColumnStretch(column, 1);

  QComboBox* size =
      panel_select("camera-size", {{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}, style.size,
                   [self](const std::string& value) {
                     if (self) self->set_panel_select(PanelSelect::CameraSize, value);
                   });
  QComboBox* shape = panel_select(
      "camera-shape", {{"rectangle", "Rectangle"}, {"square", "Square"}, {"vertical", "Vertical"}},
      style.shape, [self](const std::string& value) {
        if (self) self->set_panel_select(PanelSelect::CameraShape, value);
      });
  QWidget* padding = state_slider_row(host, "camera-padding", "Edge Padding", {}, style.padding, 0, 10);
  QWidget* corners = state_slider_row(host, "camera-corners", "Radius", {}, style.border_radius, 0, 100);
  QWidget* shadow = state_slider_row(host, "camera-shadow", "Shadow", {}, style.shadow, 0, 100);
  KitButton* reset = labeled_button("camera-reset", "Reset to defaults");
  // Replaces the whole style with a default one, so the visibility switch goes back to its default
  // along with the settings below it.
  QObject::connect(reset, &QAbstractButton::clicked, reset,
                   [edit] { edit([](CameraStyle& c) { c = CameraStyle{}; }); });

  QWidget* details = panel_group({mirrored, labeled_field("Position", grid), labeled_field("Size", size),
                                  labeled_field("Shape", shape), padding, corners, shadow});
  auto* reset_row = new QWidget;
  auto* reset_layout = new QHBoxLayout(reset_row);
  reset_layout->setContentsMargins(0, 0, 0, 0);
  reset_layout->addWidget(reset, 0, Qt::AlignLeft);
  // Placed inside the details, so the reset button disappears with them when the camera is hidden.
  details->layout()->addWidget(reset_row);

  SidePanelContent content{.rows = {panel_header(title, description), panel_group({visible, details})},
                           .sync = {}};
  // Reads the state afresh and pushes it into the controls; nothing is written back to the host.
  content.sync = [self, visible, details, cells, size, shape, padding, corners, shadow] {
    if (!self) return;
    const CameraStyle& now = self->state().camera_style;
    auto* on = visible->findChild<QAbstractButton*>("camera-visible");
    // The blocker lasts until the end of the function and so covers the setChecked() call below.
    // Without it, refreshing the switch could start another edit.
    const QSignalBlocker quiet(on);
    on->setChecked(now.visible);
    details->setVisible(now.visible);
    auto* mirror = details->findChild<QAbstractButton*>("camera-mirrored");
    const QSignalBlocker quiet_mirror(mirror);
    mirror->setChecked(now.mirrored);
    // Repaints all nine cells, which clears the old selection as well; a stored name that matches
    // none leaves the grid without a selected cell.
    for (const auto& [cell, name] : cells) paint_cell(cell, name == now.position);
    set_panel_select_value(size, now.size);
    set_panel_select_value(shape, now.shape);
    // Only the text is rounded; the slider receives the exact value, so 4.6 reads "5" while the
    // handle stays at 4.6.
    update_slider_row(padding, whole(now.padding), now.padding);
    update_slider_row(corners, whole(now.border_radius), now.border_radius);
    update_slider_row(shadow, whole(now.shadow), now.shadow);
  };
  // The cells have no colours until this first call, and the details are not yet hidden for a
  // camera that is off.
  content.sync();
  return content;
}

}  // namespace kestrova
