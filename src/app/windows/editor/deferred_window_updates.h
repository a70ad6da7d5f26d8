#pragma once
// Small updates that run later inside a window, after the event that asked for them: the pin's image
// swap, a capture preview card after its delete, and a menu's toggle and focus hand-back. Each reads its
// entity again when it runs; when the window or the entity is gone by then, it does nothing.
//
// UI thread only: updates are posted to the window's thread and run there. The pin window, the capture
// preview and the menus' owners bind the small interfaces below.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>

#include "app/render/images.h"
#include "app/ui/menu_state.h"
#include "app/windows/editor/stage/preview_raster.h"
#include "common/sync/thread_check.h"

namespace kestrova {

// Runs `update` with the entity once the window's current event is done; nothing when the window was
// deleted or the entity has no owner left by then.
template <class Entity>
void defer_window_update(QObject* window, std::weak_ptr<Entity> entity, std::function<void(Entity&)> update) {
  KESTROVA_CHECK_UI_THREAD();
  if (window == nullptr) return;
  QMetaObject::invokeMethod(
      window,
      [guard = QPointer<QObject>(window), entity = std::move(entity), update = std::move(update)] {
        if (guard.isNull()) return;
        if (std::shared_ptr<Entity> alive = entity.lock()) update(*alive);
      },
      Qt::QueuedConnection);
}

// ---- Pin window

class PinImageHost {
 public:
  virtual ~PinImageHost() = default;
  // The image the pin shows now, taken out of it; none when it shows none.
  virtual std::optional<render::DisplayImage> take_current_image() = 0;
  // Starts loading the pin's pending image path.
  virtual void load_pending_image() = 0;
};

// Releases the pin's current image from its window, then loads the pending one.
void reload_pin_image(PinImageHost& pin, WindowImageRelease& window);

// ---- Capture preview cards

struct CapturePreviewCard {
  std::string id;
  bool delete_in_progress = false;  // set while a delete of the card's capture runs
};

class CapturePreviewCards {
 public:
  virtual ~CapturePreviewCards() = default;
  virtual std::vector<CapturePreviewCard>& cards() = 0;
  // `exit_kind` 1: the card leaves because its capture is gone.
  virtual void dismiss_card(const std::string& id, int exit_kind) = 0;
  virtual void redraw() = 0;
};

// After a card's delete: its delete flag is cleared; a deleted capture's card leaves, else the view redraws.
// Nothing when no card has that id.
void finish_card_delete(CapturePreviewCards& view, const std::string& card_id, bool deleted);

// ---- Menus

class MenuFocus {
 public:
  virtual ~MenuFocus() = default;
  // The element that holds the keyboard focus now; none when nothing does.
  [[nodiscard]] virtual std::optional<std::string> focused_element() const = 0;
  virtual void focus(const std::string& element) = 0;
};

// Where the focus was when a menu opened, and the element the open menu takes it in (the menu's own).
struct MenuFocusRecord {
  std::optional<std::string> before_open;
  std::optional<std::string> in_menu;
};

// Opens the menu `options` names at its anchor, or closes it when it is open; opening records where the
// focus was.
void toggle_menu(MenuState& menus, MenuFocus& focus, MenuFocusRecord& record, MenuOptions options,
                 std::vector<MenuItem> items, std::optional<std::string> menu_element);

// After a menu closed: the focus goes back where it was before the menu opened, unless another menu is open
// or the focus has moved elsewhere since.
void restore_focus_after_menu(MenuState& menus, MenuFocus& focus, const MenuFocusRecord& record);

}  // namespace kestrova
