// The zoom panel: planning zooms from the pointer track, and the selected zoom item's aim, level and speed
// beside the project's follow settings.

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/theme/theme.h"
#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

constexpr std::size_t kAccent = 9, kBorder = 18, kMutedText = 32;

// Null when nothing is selected, and also when the selected id belongs to no zoom segment. The
// pointer leads into the host's list, so use it at once and do not keep it across an edit.
const ZoomSegment* selected_zoom(const PanelHost& host) {
  const auto& id = host.selected_item_id();
  if (!id) return nullptr;
  const auto& zooms = host.state().zoom_segments;
  const auto it = std::ranges::find(zooms, *id, &ZoomSegment::id);
  return it == zooms.end() ? nullptr : &*it;
}

// One slider stands for both transitions. The segment's own lead-in comes first, then its
// lead-out, then the project's lead-in: with no lead-in, a lead-out of 0.6 and a project value of
// 0.4, it shows 0.6.
double transition_shown(const ZoomSegment& zoom, const ZoomSettings& settings) {
  return zoom.transition_in_duration.value_or(
      zoom.transition_out_duration.value_or(settings.transition_in_duration));
}

QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The preview frame with a round marker on the focus point; the window follows a held button over it.
class ZoomFocusPicker : public QWidget {
 public:
  // The picker handles no mouse events in its own code; it hands itself to the host, which follows
  // the drag. It only paints the outcome.
  explicit ZoomFocusPicker(PanelHost& host) : host_(host) {
    setObjectName("zoom-focus-picker");
    setFixedHeight(120);
    setCursor(Qt::CrossCursor);
    host.follow_zoom_focus_drag(*this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The host is held by a handle that can be empty, so a late paint draws nothing.
    if (!host_) return;
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel puts the one-pixel border on whole pixels, where antialiasing
    // would otherwise smear it over two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, 6, 6);
    painter.setClipPath(outline);
    if (const auto& frame = host_->preview_image(); frame && !frame->isNull()) {
      // The frame is stretched over the whole widget whatever its proportions, so a focus fraction
      // maps directly to the widget's width and height.
      painter.drawImage(rect(), *frame);
    } else {
      QFont font = painter.font();
      font.setPixelSize(11);
      painter.setFont(font);
      painter.setPen(palette[kMutedText]);
      painter.drawText(rect(), Qt::AlignCenter, "No frame yet");
    }
    const ZoomSegment* zoom = selected_zoom(*host_);
    // The focus is kept as fractions of the frame, with the centre as the fallback. In a widget
    // 300 wide and 120 high, (0.25, 0.5) puts the marker at (75, 60).
    const FocusPoint focus = zoom && zoom->focus_point ? *zoom->focus_point : FocusPoint{0.5, 0.5};
    QColor fill = palette[kAccent];
    // Scales the theme colour's own alpha instead of replacing it, so an opaque accent becomes
    // 0.6.
    fill.setAlphaF(fill.alphaF() * 0.6f);
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(255, 255, 255, 230), 2));
    painter.drawEllipse(QPointF(focus.x * width(), focus.y * height()), 6, 6);
    // The marker is drawn under the rounded clip, so it is cut off at the edge. The border comes
    // after the clip is lifted, or its outer half would be lost.
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette[kBorder], 1));
    painter.drawRoundedRect(box, 6, 6);
  }

 private:
  PanelHostRef host_;
};

}  // namespace

// Creates the widgets once and leaves later changes to the sync function at the end, which updates
// them in place. The wallpaper panel hands its sync to rebuild_on_change instead.
SidePanelContent build_zoom_panel(PanelHost& host, const PanelFacts& facts) {
  const QString title = "Auto Zoom", description = "Highlight clicks, drags and scrolls with zoom";
  if (!host.project_path()) return no_recording_panel(title, description);
  PanelHostRef self(host);

  auto* generate =
      icon_label_button("zoom-auto-generate", "mouse-pointer-click", "Generate from Interactions");
  generate->setEnabled(facts.cursor_data);
  QObject::connect(generate, &QAbstractButton::clicked, generate, [self] {
    if (self) self->auto_zoom();
  });
  SidePanelContent content{.rows = {panel_header(title, description), generate}, .sync = {}};
  if (!facts.cursor_data) content.rows.push_back(muted_text("No cursor data recorded for this video"));
  content.rows.push_back(panel_divider());

  QWidget* nothing_selected =
      panel_message_box({"Select a zoom segment on the timeline to edit its settings"});

  // A copy, or a default segment when none is selected, so that the rows can be built with
  // starting values; sync hides them until there is a selection.
  const ZoomSegment shown = selected_zoom(host) ? *selected_zoom(host) : ZoomSegment{};
  // Read only while building. The sync function fetches the settings again, since this reference
  // must not outlive the call.
  const ZoomSettings& settings = host.state().zoom_settings;
  QComboBox* mode = panel_select("zoom-target-mode", {{"cursor", "Cursor"}, {"manual", "Manual"}},
                                 shown.target_mode.value_or("cursor"), [self](const std::string& value) {
                                   if (self) self->set_zoom_target_mode(value);
                                 });
  auto* picker = new ZoomFocusPicker(host);
  QLabel* follows = muted_text("Zoom follows cursor position and movement");
  // The level is a factor from 1 to 3, shown as a percentage: 1 is no zoom and 3 is 300%.
  QWidget* level = state_slider_row(host, "zoom-level", "Zoom Level", {}, shown.zoom_level, 1, 3,
                                    "Magnification level (100% = no zoom, 300% = 3x)");
  QWidget* speed = state_slider_row(host, "zoom-speed", "Zoom Speed", {}, transition_shown(shown, settings),
                                    0.2, 2, "Duration of zoom in/out transitions");
  QWidget* smooth = state_slider_row(host, "zoom-follow-smoothness", "Smooth Follow", {},
                                     settings.follow_smoothness, 0.08, 0.8);
  QWidget* ahead = state_slider_row(host, "zoom-look-ahead", "Look Ahead", {}, settings.look_ahead, 0, 0.3);
  KitButton* reset_level = labeled_button("zoom-reset-level", "Reset zoom level");
  KitButton* reset_speed = labeled_button("zoom-reset-speed", "Reset zoom speed");
  QObject::connect(reset_level, &QAbstractButton::clicked, reset_level, [self] {
    if (self) self->reset_zoom_level();
  });
  QObject::connect(reset_speed, &QAbstractButton::clicked, reset_speed, [self] {
    if (self) self->reset_zoom_speed();
  });
  auto* resets = new QWidget;
  auto* reset_rows = new QVBoxLayout(resets);
  reset_rows->setContentsMargins(0, 0, 0, 0);
  reset_rows->setSpacing(8);
  reset_rows->addWidget(reset_level, 0, Qt::AlignLeft);
  reset_rows->addWidget(reset_speed, 0, Qt::AlignLeft);
  QWidget* selected =
      panel_group({panel_header("Zoom Settings", "Configure settings for the selected zoom segment"),
                   labeled_field("Zoom Target", mode), picker, follows, level, speed, smooth, ahead, resets});
  // One row holds both, so the panel can switch them before the frame has taken its rows.
  content.rows.push_back(panel_group({nothing_selected, selected}));

  // Holds plain pointers to the panel's widgets, so it may run only while these exist; the host
  // handle is the one thing it tests.
  content.sync = [self, nothing_selected, selected, mode, picker, follows, level, speed, smooth, ahead] {
    if (!self) return;
    const ZoomSegment* zoom = selected_zoom(*self);
    nothing_selected->setVisible(zoom == nullptr);
    selected->setVisible(zoom != nullptr);
    // Everything below reads the segment, so without a selection the hidden rows keep their last
    // values.
    if (zoom == nullptr) return;
    const ZoomSettings& now = self->state().zoom_settings;
    // Only a stored "manual" counts. An unset mode acts as "cursor", the same default that the
    // selector shows.
    const bool manual = zoom->target_mode == "manual";
    set_panel_select_value(mode, zoom->target_mode.value_or("cursor"));
    picker->setVisible(manual);
    // The preview frame or the focus point may have changed without the picker being told, so a
    // repaint is asked for at each sync.
    picker->update();
    follows->setVisible(!manual);
    update_slider_row(level, text(percent_label(zoom->zoom_level)), zoom->zoom_level);
    const double transition = transition_shown(*zoom, now);
    update_slider_row(speed, text(speed_label_for_duration(transition)), transition);
    update_slider_row(smooth, text(speed_label_for_duration(now.follow_smoothness)), now.follow_smoothness);
    // Kept in seconds and shown in milliseconds, so 0.15 reads "150ms". Rounding keeps a product
    // just below a whole number from losing one.
    update_slider_row(ahead, QString::fromStdString(fmt::format("{}ms", std::lround(now.look_ahead * 1000))),
                      now.look_ahead);
  };
  // The first run sets the visibility and the labels, so that the panel does not appear with both
  // groups showing.
  content.sync();
  return content;
}

}  // namespace kestrova
