/*
 * Shows element tooltips in a separate native window driven through a backend. An event filter on
 * each element turns Qt's tooltip events into requests; the shared state ignores a repeat of the
 * last request, creates the window on first need, and has it measured, placed and shown. Requests
 * are in logical pixels relative to the owner window, while the backend works in the desktop's
 * device pixels, so placement converts one way and back with the same scale. Leaving, pressing or
 * typing hides the tooltip and forgets the request, which lets the same one show again.
 */
#include "app/ui/native_tooltip.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <QEvent>
#include <QHelpEvent>
#include <QPointer>
#include <QWidget>

#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// Makes the tooltip window; when it cannot be made the state stays "none" and a later request tries again.
void create_tooltip_window(NativeTooltipState& state, NativeWindowHandle owner) {
  if (owner == 0) return;
  const NativeWindowHandle tooltip = state.backend->create_window(owner);
  if (tooltip == 0) return;
  state.window = NativeTooltipWindow{
      .text = {}, .owner = owner, .tooltip = tooltip, .state = TooltipWindowState::Hidden};
}

void hide_window(NativeTooltipState& state) {
  NativeTooltipWindow& window = state.window;
  if (window.state != TooltipWindowState::Shown) return;
  state.backend->hide(window.tooltip);
  window.state = TooltipWindowState::Hidden;
}

// The text, sized within the work area less a margin, then shown beside the element.
void show_and_place(NativeTooltipState& state, const NativeTooltipRequest& request) {
  TooltipBackend& backend = *state.backend;
  NativeTooltipWindow& window = state.window;
  // Hidden before anything is measured, so each early return below leaves no tooltip with old text
  // or an old position on screen.
  hide_window(state);
  window.text = request.text;

  // The scale is divided by further down, so zero, negative and non-finite values become 1.
  const double scale = request.scale > 0 && std::isfinite(request.scale) ? request.scale : 1.0;
  // The request is in the owner's client area; the monitor and the placement need the desktop's pixels.
  const std::optional<QPoint> origin = backend.client_origin(window.owner);
  if (!origin) return;
  // The element's centre picks the monitor. Bounds starting at x = 100 and 40 wide, at scale 1.5,
  // give (100 + 20) * 1.5 = 180 device pixels from the client origin.
  const QPointF centre((request.bounds.x + request.bounds.width / 2) * scale,
                       (request.bounds.y + request.bounds.height / 2) * scale);
  const QPoint device_centre =
      *origin + QPoint(static_cast<int>(std::lround(centre.x())), static_cast<int>(std::lround(centre.y())));
  const std::optional<TooltipArea> area = backend.area_near(device_centre);
  if (!area) return;
  const QRect& work_area = area->work_area;
  const std::optional<QSize> size =
      backend.fit_text(window.tooltip, window.text, tooltip_max_width(work_area.width(), area->dpi));
  if (!size) return;

  // Placement runs in logical pixels so that the gap and bounds need no scaling. Origin, work area
  // and measured size are divided by the scale here, and the result is multiplied by it again
  // below.
  const QPointF logical_origin(origin->x() / scale, origin->y() / scale);
  const QRectF anchor(logical_origin.x() + request.bounds.x, logical_origin.y() + request.bounds.y,
                      request.bounds.width, request.bounds.height);
  const QRectF logical_area(work_area.x() / scale, work_area.y() / scale, work_area.width() / scale,
                            work_area.height() / scale);
  const QPointF placed = place_tooltip(anchor, QSizeF(size->width() / scale, size->height() / scale),
                                       request.placement, request.gap, logical_area);
  const QPoint device(static_cast<int>(std::lround(placed.x() * scale)),
                      static_cast<int>(std::lround(placed.y() * scale)));
  // The state becomes Shown just when the backend reports success; hide_window relies on it to
  // decide whether there is anything to hide.
  if (backend.show_at(window.tooltip, device)) window.state = TooltipWindowState::Shown;
}

}  // namespace

NativeTooltipState::NativeTooltipState(std::shared_ptr<TooltipBackend> b) : backend(std::move(b)) {}

NativeTooltipState::~NativeTooltipState() {
  if (!backend) return;
  hide_window(*this);
  if (window.state != TooltipWindowState::None) backend->destroy_window(window.tooltip);
}

std::shared_ptr<NativeTooltipState> new_native_tooltip_state(std::shared_ptr<TooltipBackend> backend) {
  return std::make_shared<NativeTooltipState>(std::move(backend));
}

void show_native_tooltip(NativeTooltipState& state, const NativeTooltipRequest& request,
                         NativeWindowHandle owner) {
  KESTROVA_CHECK_UI_THREAD();
  if (state.disabled || !state.backend) return;
  // Qt can ask again while the pointer rests on an element; an equal request returns before any
  // backend call, so the tooltip does not flicker.
  if (state.last_request == request) return;
  if (state.window.state == TooltipWindowState::None) create_tooltip_window(state, owner);
  if (state.window.state != TooltipWindowState::None) {
    // The native window was created for one owner. A request from another owner, one without text,
    // or one whose client origin cannot be read hides the tooltip instead of moving it.
    if (request.text.empty() || owner != state.window.owner || !state.backend->client_origin(owner)) {
      hide_window(state);
    } else {
      show_and_place(state, request);
    }
  }
  // Remembered even when nothing was shown, so an equal request is not tried again until this is
  // cleared or replaced.
  state.last_request = request;
}

// Requests from other elements are left alone: a late leave event from the previous element cannot
// hide the tooltip of the current one.
void hide_native_tooltip_for(NativeTooltipState& state, std::string_view element_id) {
  KESTROVA_CHECK_UI_THREAD();
  if (!state.last_request || state.last_request->element_id != element_id) return;
  state.last_request.reset();
  hide_window(state);
}

// Keeps last_request, unlike hide_native_tooltip_for, so an equal request still counts as a repeat
// afterwards.
void hide_native_tooltip(NativeTooltipState& state) {
  KESTROVA_CHECK_UI_THREAD();
  hide_window(state);
}

QPointF place_tooltip(const QRectF& anchor, QSizeF size, TooltipPlacement placement, float gap,
                      const QRectF& area) {
  const bool vertical = placement == TooltipPlacement::Bottom || placement == TooltipPlacement::Top;
  // Along the placement axis: the preferred side, else the other one when only that one fits.
  const auto side = [&](double start, double end, double extent, double lo, double hi, bool after) {
    const double after_pos = end + gap;
    const double before_pos = start - gap - extent;
    const bool after_fits = after_pos + extent <= hi;
    const bool before_fits = before_pos >= lo;
    if (after) return after_fits || !before_fits ? after_pos : before_pos;
    return before_fits || !after_fits ? before_pos : after_pos;
  };
  // The low edge is applied last, so a tooltip larger than the area starts at its left or top and
  // runs over the far side.
  const auto clamp = [](double v, double extent, double lo, double hi) {
    return std::max(lo, std::min(v, hi - extent));
  };
  double x = 0, y = 0;
  if (vertical) {
    y = side(anchor.top(), anchor.bottom(), size.height(), area.top(), area.bottom(),
             placement == TooltipPlacement::Bottom);
    x = anchor.center().x() - size.width() / 2;
  } else {
    x = side(anchor.left(), anchor.right(), size.width(), area.left(), area.right(),
             placement == TooltipPlacement::Right);
    y = anchor.center().y() - size.height() / 2;
  }
  return {clamp(x, size.width(), area.left(), area.right()),
          clamp(y, size.height(), area.top(), area.bottom())};
}

int tooltip_max_width(int work_area_width, int dpi) {
  // Adding 48, half of 96, rounds to the nearest pixel: 144 dpi gives 1200 / 96 = 12, so a 1920 px
  // work area allows 1896. The result is never below 1, even for a tiny area.
  const int margin = (dpi * 8 + 48) / 96;  // 8 logical pixels, whole device pixels
  return std::max(1, work_area_width - 2 * margin);
}

namespace {

// Turns Qt's tooltip events of one element into requests of the state.
class NativeTooltipFilter : public QObject {
 public:
  // The element is the filter's QObject parent and so deletes it. The shared pointer keeps the
  // tooltip state alive for as long as any filter uses it.
  NativeTooltipFilter(QWidget& element, std::shared_ptr<NativeTooltipState> state, TooltipPlacement placement,
                      float gap)
      : QObject(&element), state_(std::move(state)), placement_(placement), gap_(gap) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* element = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::ToolTip:
        show(*element);
        return true;  // never Qt's drawn tooltip as well
      case QEvent::ToolTipChange:
        // Refreshes the text only if this element made the last request. The new text makes the
        // request differ, so it passes the repeat check.
        if (state_->last_request && state_->last_request->element_id == id(*element)) show(*element);
        break;
      case QEvent::Enter:
        // Qt asks only active windows for tooltips unless told otherwise; ours are rarely active.
        element->window()->setAttribute(Qt::WA_AlwaysShowToolTips);
        break;
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
        hide_native_tooltip_for(*state_, id(*element));
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // An unnamed element is identified by its address, which no other living widget shares. Elements
  // with the same object name count as one here.
  static std::string id(const QWidget& element) {
    const QString name = element.objectName();
    return name.isEmpty() ? fmt::format("element-{}", static_cast<const void*>(&element))
                          : name.toStdString();
  }

  void show(QWidget& element) {
    QWidget* window = element.window();
    // The position is taken relative to the top-level window, because that window's handle is
    // passed as the owner.
    const QPoint at = element.mapTo(window, QPoint(0, 0));
    NativeTooltipRequest request{
        .bounds = TooltipBounds{static_cast<float>(at.x()), static_cast<float>(at.y()),
                                static_cast<float>(element.width()), static_cast<float>(element.height())},
        .element_id = id(element),
        .text = element.toolTip().toStdString(),
        .scale = static_cast<float>(window->devicePixelRatioF()),
        .gap = gap_,
        .point = std::nullopt,
        .placement = placement_};
    show_native_tooltip(*state_, request, window->winId());
  }

  std::shared_ptr<NativeTooltipState> state_;
  TooltipPlacement placement_;
  float gap_;
};

}  // namespace

void with_native_style(QWidget& element, std::shared_ptr<NativeTooltipState> state,
                       TooltipPlacement placement, float gap) {
  KESTROVA_CHECK_UI_THREAD();
  element.setProperty("styleVariant", "native");
  // Applies to the window the element is in now; the filter sets it again on Enter, which covers
  // an element moved to another window later.
  element.window()->setAttribute(Qt::WA_AlwaysShowToolTips);
  element.installEventFilter(new NativeTooltipFilter(element, std::move(state), placement, gap));
}

}  // namespace kestrova
