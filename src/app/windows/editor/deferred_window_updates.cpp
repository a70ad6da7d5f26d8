/*
 * Carries out the delayed changes themselves, through the small interfaces only. The menu pair
 * works together: toggle_menu fills the focus record when a menu opens, and
 * restore_focus_after_menu reads it once none is open.
 */
#include "app/windows/editor/deferred_window_updates.h"

#include <algorithm>

#include "common/sync/thread_check.h"

namespace kestrova {

void reload_pin_image(PinImageHost& pin, WindowImageRelease& window) {
  KESTROVA_CHECK_UI_THREAD();
  if (auto image = pin.take_current_image(); image && image->image) window.release_image(*image);
  pin.load_pending_image();
}

void finish_card_delete(CapturePreviewCards& view, const std::string& card_id, bool deleted) {
  KESTROVA_CHECK_UI_THREAD();
  auto& cards = view.cards();
  auto card = std::find_if(cards.begin(), cards.end(), [&](const auto& c) { return c.id == card_id; });
  if (card == cards.end()) return;
  // Cleared before the card may leave, as dismiss_card can change the list and end this iterator.
  card->delete_in_progress = false;
  if (deleted)
    view.dismiss_card(card_id, 1);
  else
    view.redraw();
}

void toggle_menu(MenuState& menus, MenuFocus& focus, MenuFocusRecord& record, MenuOptions options,
                 std::vector<MenuItem> items, std::optional<std::string> menu_element) {
  KESTROVA_CHECK_UI_THREAD();
  const bool was_open = menus.is_open();
  const std::uint64_t opened = menus.open_count();
  // Read before the toggle, which may move the focus into the menu.
  std::optional<std::string> before = focus.focused_element();
  menus.toggle(std::move(options), std::move(items));
  // An unchanged count means this call closed a menu or opened none, so the record stays for the
  // hand-back.
  if (menus.open_count() == opened || !menus.is_open()) return;
  // A menu replacing another keeps the focus the first one found.
  if (!was_open) record.before_open = std::move(before);
  record.in_menu = std::move(menu_element);
}

void restore_focus_after_menu(MenuState& menus, MenuFocus& focus, const MenuFocusRecord& record) {
  KESTROVA_CHECK_UI_THREAD();
  if (menus.is_open() || !record.before_open) return;
  const std::optional<std::string> now = focus.focused_element();
  if (now && now != record.in_menu && now != record.before_open) return;  // the user moved on
  if (now != record.before_open) focus.focus(*record.before_open);
}

}  // namespace kestrova
