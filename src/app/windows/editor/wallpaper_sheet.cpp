/*
 * Shows the wallpaper settings in a fixed-width sheet that slides in from the left edge. State
 * flows one way: show_props stores the new props and either rebuilds the widgets or only refreshes
 * their values, while the controls send events to the sink and do not change the settings
 * themselves. A string key of everything structural makes that choice, so dragging a slider does
 * not destroy the slider being dragged. The slide is driven by a clock and a timer, independently
 * of the content, and a rebuild in mid-slide keeps the sheet's position. The public calls that
 * slide or update the sheet belong on the UI thread.
 */
#include "app/windows/editor/wallpaper_sheet.h"

#include "app/windows/editor/wallpaper_sheet_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include "app/render/color_text.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"
#include "app/theme/theme_kit.h"
#include "app/ui/easing.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/ui/toggle_switch.h"
#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {

namespace e = editor_event;
using namespace wallpaper_sheet_detail;

// Opening runs from minus the full width to 0, closing from 0 to minus the full width. The clamp
// holds the end position once time is up, so a late call cannot overshoot. Half way through, the
// symmetric curve gives 0.5 and both directions stand at minus half the width.
double wallpaper_sheet_offset(bool closing, double elapsed_ms) {
  const auto t = static_cast<float>(std::clamp(elapsed_ms / kWallpaperSheetSlideMs, 0.0, 1.0));
  const double eased = cubic_bezier_ease(t, CubicBezier{0.42F, 0, 0.58F, 1});
  return closing ? -kWallpaperSheetWidth * eased : -kWallpaperSheetWidth * (1 - eased);
}

// Halves round away from zero, so 2.5 shows as 3 and -2.5 as -3. NaN shows as 0, and values beyond
// int are pinned to its limits first, since casting them would be undefined.
int rounded_value_label(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

WallpaperSheet::WallpaperSheet(std::shared_ptr<render::RenderCaches> caches, EventSink sink, QWidget* parent)
    : QWidget(parent), caches_(std::move(caches)), sink_(std::move(sink)), parts_(std::make_unique<Parts>()) {
  setObjectName("wallpaper-sheet-slot");
  setFixedWidth(kWallpaperSheetWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  frame_.setInterval(16);
  frame_.setTimerType(Qt::PreciseTimer);
  // The timer only prompts a step; how far the sheet has moved comes from slide_clock_.
  connect(&frame_, &QTimer::timeout, this, [this] { step_slide(); });
  hide();
}

// Defined where Parts is complete, which unique_ptr needs in order to delete it.
WallpaperSheet::~WallpaperSheet() = default;

void WallpaperSheet::slide_in() {
  KESTROVA_CHECK_UI_THREAD();
  closing_ = false;
  // Opening again during a slide out drops the pending callback, so the owner is not told of a
  // close that did not finish.
  on_closed_ = nullptr;
  show();
  slide_clock_.start();
  frame_.start();
  // Places the sheet at once, without waiting for the first timer tick.
  step_slide();
}

// on_closed runs once the slide has ended and the widget is hidden, unless slide_in comes first. A
// second call replaces the callback and restarts the slide from the open position.
void WallpaperSheet::slide_out(std::function<void()> on_closed) {
  KESTROVA_CHECK_UI_THREAD();
  closing_ = true;
  on_closed_ = std::move(on_closed);
  slide_clock_.start();
  frame_.start();
  step_slide();
}

void WallpaperSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the size is changed, as the x position belongs to the slide.
  if (sheet_ != nullptr) sheet_->resize(kWallpaperSheetWidth, height());
}

void WallpaperSheet::step_slide() {
  // The position follows from elapsed time, not from a count of ticks, so delayed ticks make the
  // motion coarser but not longer.
  const auto elapsed = static_cast<double>(slide_clock_.elapsed());
  if (sheet_ != nullptr) {
    sheet_->setGeometry(static_cast<int>(std::lround(wallpaper_sheet_offset(closing_, elapsed))), 0,
                        kWallpaperSheetWidth, height());
  }
  if (elapsed < kWallpaperSheetSlideMs) {
    if (QWidget* w = window()) request_animation_frame(*w);
    return;
  }
  frame_.stop();
  if (closing_) {
    hide();
    // The member is emptied before the call, so a callback that starts another slide can store a
    // new one without it being wiped afterwards.
    if (auto done = std::exchange(on_closed_, nullptr)) done();
  }
}

void WallpaperSheet::show_props(const WallpaperSheetProps& props) {
  KESTROVA_CHECK_UI_THREAD();
  // Stored before the choice below, because rebuild and update_values both read props_. The state
  // pointer is dereferenced unchecked and must be set.
  props_ = props;
  // Everything the built widgets show except the values that sliders, the name field and the colour fields
  // carry, which follow in place.
  const WallpaperSheetState& s = *props.state;
  const WallpaperSettings& w = props.wallpaper;
  // The preset name counts only as present or absent. With its text in the key, each typed letter
  // would rebuild the sheet and replace the field being typed in.
  std::string key = fmt::format("{}|{}|{}|{}|{}|{}|{}", s.selected_preset_id, s.preset_name.has_value(),
                                w.gradient ? w.gradient->id + fmt::format("{}", w.gradient->colors) : "-",
                                w.background_image ? w.background_image->size() : 0, w.aspect_ratio,
                                w.balance, w.window_frame.style);
  key += fmt::format("|{}|{}|{}", props.spacing_enabled, props.desktop_supported, s.choosing_background);
  // The background image is represented by its length, added above, and its first 256 characters,
  // which keeps the key short.
  key += fmt::format("|{}", w.background_image.value_or(std::string()).substr(0, 256));
  if (s.desktop_preview) key += fmt::format("|d{}", static_cast<int>(s.desktop_preview->status));
  for (const auto& [id, t] : s.thumbnails) key += fmt::format("|t{}{}", id, static_cast<int>(t.status));
  for (const auto& p : props.config.presets) key += "|p" + p.id + p.name;
  key += "|def" + props.config.default_preset_id.value_or("");
  for (const auto& b : props.config.custom_backgrounds) {
    key += "|b" + b.id;
    if (const auto* g = std::get_if<GradientBackgroundData>(&b.data))
      key += fmt::format("{}{}{}", g->id, g->colors, g->angle);
  }
  if (const auto& ed = s.background_editor) {
    // Colours enter as a count, so adding or removing a stop rebuilds. The angle is left out
    // because update_values sets it in place.
    key += fmt::format("|ed{}{}{}{}{}{}", ed->editing_id.value_or("-"), ed->is_image, ed->colors.size(),
                       ed->selected_stop ? static_cast<long>(*ed->selected_stop) : -1L,
                       ed->image_data.has_value(), ed->preview.has_value());
    for (const auto& in : ed->color_inputs) key += fmt::format(",{}", in.serial);
    // The selected stop's colour is the one colour value of the editor in the key, so changing it
    // does rebuild; the bounds check covers a selection past the end of the list.
    if (ed->selected_stop && *ed->selected_stop < ed->colors.size())
      key += "|sel" + ed->colors[*ed->selected_stop];
  }
  if (key != structure_) {
    structure_ = std::move(key);
    rebuild();
  } else {
    update_values();
  }
}

void WallpaperSheet::update_values() {
  const WallpaperSettings& w = props_.wallpaper;
  for (const Parts::Slider& s : parts_->sliders) {
    const double v = w.*(s.field);
    // setValue would otherwise emit valueChanged, and the handler from slider_row would send the
    // value back to the sink as if the user had moved the slider.
    const QSignalBlocker quiet(s.slider);
    // Sliders hold whole steps: 12.34 at scale 100 becomes 1234, while the label shows 12.
    // Infinite and NaN values are sorted out before lround, which has no defined result for them,
    // and the clamp keeps the rest within int.
    s.slider->setValue(std::isfinite(v) ? static_cast<int>(std::clamp(std::lround(v * s.scale), 0L, 1L << 30))
                                        : 0);
    s.value->setText(QString::number(rounded_value_label(v)));
  }
  if (parts_->preset_save != nullptr && props_.state->preset_name) {
    // A name made only of spaces cannot be saved.
    parts_->preset_save->setEnabled(render::trimmed_non_empty(*props_.state->preset_name).has_value());
  }
  if (const auto& ed = props_.state->background_editor; ed && parts_->angle != nullptr) {
    const QSignalBlocker quiet(parts_->angle);
    parts_->angle->setValue(rounded_value_label(ed->angle));
    parts_->angle_value->setText(QString::fromUtf8("%1°").arg(rounded_value_label(ed->angle)));
  }
  // Custom-painted widgets have no value to set, so they are asked to paint again.
  for (QWidget* p : parts_->painted) p->update();
}

void WallpaperSheet::rebuild() {
  const SheetColors c = sheet_colors();
  // Focus, scroll position and x are read here because the widgets that hold them are deleted
  // below.
  const bool had_focus_name = parts_->preset_name != nullptr && parts_->preset_name->hasFocus();
  int focused_color = -1;
  for (std::size_t i = 0; i < parts_->color_fields.size(); ++i)
    if (parts_->color_fields[i]->hasFocus()) focused_color = static_cast<int>(i);
  int scroll = 0;
  if (auto* area = qobject_cast<QScrollArea*>(sheet_)) scroll = area->verticalScrollBar()->value();
  // Keeps the sheet where a running slide has brought it; the very first build starts out of view
  // on the left.
  const int x = sheet_ != nullptr ? sheet_->x() : -kWallpaperSheetWidth;
  // Deleting the scroll area takes its child widgets along, which leaves the pointers in parts_
  // dangling until the next statement replaces them.
  delete sheet_;
  *parts_ = Parts{};

  auto* area = new QScrollArea(this);
  area->setObjectName("wallpaper-sheet");
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollbar("wallpaper-sheet", *area, ScrollAxes::Vertical);
  // The colours are captured by value, so this background keeps them until the next rebuild asks
  // for the sheet colours again.
  auto* content = new Painted(
      [c](QPainter& p, const QRectF& r) {
        p.fillRect(r, c.panel);
        p.fillRect(QRectF(r.right() - 0.5, r.top(), 1, r.height()), c.border);
      },
      area);
  content->setObjectName("wallpaper-sheet-content");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  area->setWidget(content);
  sheet_ = area;
  const Build build{*this, c, content, column};
  // The background editor takes the place of the ordinary page while it is open; the two are not
  // shown together.
  if (const auto& ed = props_.state->background_editor) {
    build.background_editor(*ed);
  } else {
    build.wallpaper();
  }

  area->setGeometry(x, 0, kWallpaperSheetWidth, height());
  area->show();
  // The scroll bar limits the old value to its new range, so a shorter page simply ends at its
  // bottom.
  area->verticalScrollBar()->setValue(scroll);
  // The builders leave values such as slider positions and their labels unset, and this fills them
  // in without sending events.
  update_values();
  if (had_focus_name && parts_->preset_name != nullptr) parts_->preset_name->setFocus();
  // The colour field is found again by index, and the new page may have fewer fields than the old
  // one.
  if (focused_color >= 0 && static_cast<std::size_t>(focused_color) < parts_->color_fields.size())
    parts_->color_fields[static_cast<std::size_t>(focused_color)]->setFocus();
}

// Captures the sheet's address and not this Build, which is a local of rebuild and gone by the
// time a button is pressed. The event is kept in the closure, so it can be sent repeatedly.
std::function<void()> WallpaperSheet::Build::send(EditorOptionEvent event) const {
  return [self = &sheet, event = std::move(event)] { self->sink_(event); };
}

// Builds a label, value text and slider, and registers them for update_values. The returned layout
// lets the caller add more beneath the bar.
QVBoxLayout* WallpaperSheet::Build::slider_row(QWidget* parent, QVBoxLayout* into, std::string_view id,
                                               std::string_view label, double WallpaperSettings::*member,
                                               double maximum, bool disabled,
                                               std::function<EditorOptionEvent(double)> make) const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  QHBoxLayout* head = nullptr;
  QWidget* head_row = row(box, 0, &head);
  head->addWidget(section_label(head_row, label, disabled, c));
  head->addStretch(1);
  QLabel* value = text(head_row, "", 12, 400, c.foreground);
  value->setObjectName(qs(fmt::format("{}-value", id)));
  head->addWidget(value);
  col->addWidget(head_row);
  // Slider positions are hundredths of a unit. This factor, the division in the handler and the
  // scale stored in parts_ must agree, or a value would change on its way through the sink and
  // back.
  QSlider* bar = slider(box, id, static_cast<int>(maximum * 100), 100);
  bar->setEnabled(!disabled);
  col->addWidget(bar);
  QObject::connect(bar, &QSlider::valueChanged, self,
                   [self, make = std::move(make)](int v) { self->sink_(make(v / 100.0)); });
  self->parts_->sliders.push_back({bar, value, 100, member});
  into->addWidget(box);
  return col;
}

}  // namespace kestrova
