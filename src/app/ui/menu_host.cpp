/*
 * Keeps one menu view per window in step with the menu state. The two entry points decide whether
 * the open menu is theirs and where it is anchored, then hand over to render, where a null menu
 * means removing the view. A host object, stored as a child of the window, remembers the view
 * between calls, and the opening's counter tells whether that view is still the right one. Closing
 * runs in a loop: a timer calls on_change, the owner lays out again, and that call finds no menu
 * and drops the view.
 */
#include "app/ui/menu_host.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// One per window: the menu view of the current opening and its closing flag.
class MenuHost : public QObject {
 public:
  explicit MenuHost(QWidget& window) : QObject(&window) { setObjectName("kestrova-menu-host"); }

  QPointer<MenuView> view;
  std::uint64_t counter = 0;
  // Shared with the view. Each opening gets a fresh flag, so an old view still waiting for
  // deletion does not see the new menu's state.
  std::shared_ptr<bool> closing = std::make_shared<bool>(false);
  bool exit_scheduled = false;
};

MenuHost& host_of(QWidget& window) {
  // The host is found by its object name, which must therefore stay unique among the window's
  // direct children.
  auto* host = window.findChild<MenuHost*>("kestrova-menu-host", Qt::FindDirectChildrenOnly);
  return host ? *host : *new MenuHost(window);
}

void drop_view(MenuHost& host) {
  // Later: this may run inside one of the view's own callbacks.
  if (host.view) {
    host.view->hide();
    host.view->deleteLater();
  }
  host.view = nullptr;
  host.counter = 0;
}

MenuView* render(MenuState& state, QWidget& window, const MenuState::OpenMenu* menu, QPointF anchor) {
  MenuHost& host = host_of(window);
  if (!menu) {
    drop_view(host);
    state.clear_just_closed();
    return nullptr;
  }
  // A different counter means another menu was opened while the old view was still up, so the view
  // is replaced, not reused.
  if (!host.view || host.counter != menu->counter) {
    drop_view(host);
    host.closing = std::make_shared<bool>(false);
    const MenuOptions& o = menu->options;
    host.view = new MenuView(
        menu->items,
        MenuView::Options{.min_width = o.min_width,
                          .max_width = o.max_width,
                          .max_height = o.max_height,
                          .compact = o.compact,
                          .neutral = o.neutral},
        [&state](std::size_t row) { state.confirm(row); }, [&state] { state.dismiss(); }, host.closing,
        &window);
    host.view->set_path_confirm([&state](const std::vector<std::size_t>& path) { state.confirm_path(path); });
    host.counter = menu->counter;
    host.view->show();
    host.view->setFocus();
  }
  *host.closing = menu->close_instant.has_value();
  // For a menu closed 40 ms ago, 60 ms of the 100 ms period remain and the timer is set to 61 ms.
  // Rounding up and adding 1 ms keeps it from firing before the period has ended. The flag allows
  // one pending timer however often the window lays out meanwhile.
  if (menu->close_instant && !host.exit_scheduled) {
    // The first layout after the closing period removes the menu; ask for it.
    const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                               *menu->close_instant + MenuState::kClosingPeriod - state.now());
    host.exit_scheduled = true;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1),
                       &host, [&state, &host] {
                         // Cleared before on_change, because the layout it triggers may need to
                         // schedule again.
                         host.exit_scheduled = false;
                         if (state.on_change) state.on_change();
                       });
  }
  // Recomputed on each call, so the menu follows a moved trigger or a resized window.
  const QRectF r = menu_geometry(anchor, menu->options, QSizeF(host.view->sizeHint()), QSizeF(window.size()));
  host.view->setGeometry(r.toRect());
  host.view->raise();
  return host.view;
}

}  // namespace

QRectF menu_geometry(QPointF anchor, const MenuOptions& options, QSizeF menu_size, QSizeF window_size) {
  QPointF corner = anchor + options.position + options.offset.value_or(QPointF());
  // With the corner at (100, 200), a menu of 80 x 50 and placement 3, the top-left becomes (20,
  // 150).
  const bool right = options.placement == 1 || options.placement == 3;
  const bool upwards = options.placement == 2 || options.placement == 3;
  QPointF top_left(right ? corner.x() - menu_size.width() : corner.x(),
                   upwards ? corner.y() - menu_size.height() : corner.y());
  const qreal m = kMenuWindowMargin;
  // The maximum is applied last so that the top-left margin wins. In a window 300 high, a menu 200
  // high at y 150 moves up to 92; one 400 high would get -108 and is set to 8.
  top_left.setX(std::max(m, std::min(top_left.x(), window_size.width() - m - menu_size.width())));
  top_left.setY(std::max(m, std::min(top_left.y(), window_size.height() - m - menu_size.height())));
  return QRectF(top_left, menu_size);
}

MenuView* render_menu_for(MenuState& state, QWidget& window, const std::string& element_id) {
  KESTROVA_CHECK_UI_THREAD();
  const MenuState::OpenMenu* menu = state.current();
  // A menu without a trigger has no id, which also compares unequal here.
  if (menu && menu->options.id != element_id) {
    // Another trigger's or a positioned menu: its own call draws it.
    state.clear_just_closed();
    return nullptr;
  }
  auto* trigger = menu ? window.findChild<QWidget*>(QString::fromStdString(element_id)) : nullptr;
  // A trigger that no longer exists in the window is handled like a closed menu: its view is
  // removed.
  if (!trigger) return render(state, window, nullptr, {});
  const QRect t(trigger->mapTo(&window, QPoint(0, 0)), trigger->size());
  const bool upwards = menu->options.placement >= 2;
  // Top plus height is the edge just below the trigger; QRect's bottom() would be one pixel less.
  return render(state, window, menu,
                upwards ? QPointF(t.topLeft()) : QPointF(t.left(), t.top() + t.height()));
}

MenuView* render_positioned_menu(MenuState& state, QWidget& window) {
  KESTROVA_CHECK_UI_THREAD();
  const MenuState::OpenMenu* menu = state.current();
  // A menu with an id belongs to render_menu_for, so its view is left alone.
  if (menu && menu->options.id) {
    state.clear_just_closed();
    return nullptr;
  }
  return render(state, window, menu, QPointF(0, 0));
}

}  // namespace kestrova
