/*
 * Builds menu rows and keeps at most one menu, which is open, closing or gone. Opening installs
 * the rows, closing or dismissing stamps the menu with the clock's time, and finish_exit drops it
 * once the stamp is 100 ms old. No timer runs here: expiry is noticed when a query, a confirmation
 * or another closing call reaches finish_exit. The id remembered by dismiss is consumed by the
 * next toggle.
 */
#include "app/ui/menu_state.h"

#include "common/sync/thread_check.h"

namespace kestrova {

MenuItem MenuItem::item(std::string label, std::function<void()> action) {
  MenuItem m;
  m.label = std::move(label);
  m.action = std::move(action);
  return m;
}

MenuItem MenuItem::submenu_item(std::string label, std::vector<MenuItem> rows) {
  MenuItem m;
  m.label = std::move(label);
  m.submenu = std::move(rows);
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::Separator;
  return m;
}

MenuItem MenuItem::header(std::string text) {
  MenuItem m;
  m.kind = Kind::Label;
  m.label = std::move(text);
  return m;
}

MenuMark menu_item_mark(const MenuItem& item) {
  if (item.checked.value_or(false)) return MenuMark::Check;
  if (item.selected.value_or(false)) return MenuMark::Dot;
  return MenuMark::None;
}

MenuOptions menu_placement_options(std::string id) {
  MenuOptions o;
  o.min_width = 224;
  o.max_width = 256;
  o.max_height = 224;
  o.id = std::move(id);
  o.position = QPointF(-104, 8);
  o.neutral = true;
  return o;
}

MenuState::MenuState(Clock now) : now_(std::move(now)) {}

void MenuState::changed() {
  if (on_change) on_change();
}

void MenuState::open(MenuOptions options, std::vector<MenuItem> items) {
  KESTROVA_CHECK_UI_THREAD();
  just_closed_.reset();
  ++open_count_;
  open_ = OpenMenu{std::move(options), std::move(items), open_count_, std::nullopt};
  changed();
}

void MenuState::toggle(MenuOptions options, std::vector<MenuItem> items) {
  KESTROVA_CHECK_UI_THREAD();
  // Taken out before any test, so a remembered id blocks one toggle at most: after "a" is
  // dismissed, the first toggle of "a" returns here and the next one opens it.
  const std::optional<std::string> closed = std::exchange(just_closed_, std::nullopt);
  if (options.id && closed == options.id) return;
  const bool showing = options.id ? is_open_with_id(*options.id) : is_open();
  if (showing) {
    close();
    return;
  }
  open(std::move(options), std::move(items));
}

void MenuState::close() {
  KESTROVA_CHECK_UI_THREAD();
  finish_exit();
  just_closed_.reset();
  // An existing stamp is kept, so closing twice does not prolong the 100 ms.
  if (open_ && !open_->close_instant) open_->close_instant = now_();
  changed();
}

void MenuState::dismiss() {
  KESTROVA_CHECK_UI_THREAD();
  finish_exit();
  just_closed_ = open_ ? open_->options.id : std::nullopt;
  if (open_ && !open_->close_instant) open_->close_instant = now_();
  changed();
}

bool MenuState::confirm(std::size_t row) {
  return confirm_path(std::span<const std::size_t>(&row, 1));
}

// Walks down one submenu per index: {2, 0} means row 0 of the rows under row 2. Every row on the
// way must be an enabled item, and the last one must have an action and no child rows; an empty
// path is refused.
bool MenuState::confirm_path(std::span<const std::size_t> path) {
  KESTROVA_CHECK_UI_THREAD();
  finish_exit();
  if (!open_ || open_->close_instant || path.empty()) return false;
  const std::vector<MenuItem>* rows = &open_->items;
  const MenuItem* found = nullptr;
  for (const std::size_t row : path) {
    if (row >= rows->size()) return false;
    found = &(*rows)[row];
    if (found->kind != MenuItem::Kind::Item || found->disabled) return false;
    rows = &found->submenu;
  }
  const MenuItem& item = *found;
  if (!item.submenu.empty() || !item.action) return false;
  // The action may open or close menus: run a copy.
  auto action = item.action;
  action();
  return true;
}

void MenuState::finish_exit() {
  if (open_ && open_->close_instant && now_() - *open_->close_instant >= kClosingPeriod) {
    open_.reset();
    just_closed_.reset();
  }
}

bool MenuState::is_open() {
  finish_exit();
  return open_ && !open_->close_instant;
}

bool MenuState::is_visible() {
  finish_exit();
  return open_.has_value();
}

bool MenuState::is_open_with_id(const std::string& id) {
  return is_open() && open_->options.id == id;
}

const MenuState::OpenMenu* MenuState::current() {
  KESTROVA_CHECK_UI_THREAD();
  finish_exit();
  return open_ ? &*open_ : nullptr;
}

void MenuState::clear_just_closed() {
  if (!open_) just_closed_.reset();
}

}  // namespace kestrova
