#pragma once
// Draws a `MenuState`'s open menu inside a window, above the window's other content: anchored to a
// trigger widget (the menu whose options name that trigger's object name) or at a position in the
// window. The owning view calls these whenever it lays itself out again (from `MenuState::on_change`);
// each opening gets its own `MenuView`, reused while that menu stays open and removed by the first call
// after its 100 ms closing period, which the host asks for itself through `on_change`.
//
// Main thread only. The state must outlive the window's menus (the view owns both).

#include <string>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "app/ui/menu_state.h"
#include "app/ui/menu_view.h"

class QWidget;

namespace kestrova {

// Where a menu of `menu_size` lands: its `placement` corner (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right) at `anchor` + position (+ offset), then moved to stay 8 px inside the window; a menu
// larger than the window keeps its top-left 8 px inside. Window coordinates, logical pixels.
[[nodiscard]] QRectF menu_geometry(QPointF anchor, const MenuOptions& options, QSizeF menu_size,
                                   QSizeF window_size);

// The open (or closing) menu whose trigger is `window`'s descendant named `element_id`, anchored at the
// trigger's bottom-left corner (placements 0 and 1) or top-left corner (2 and 3); nullptr, after
// forgetting "just closed", when the state shows no menu for that trigger.
MenuView* render_menu_for(MenuState& state, QWidget& window, const std::string& element_id);

// The open (or closing) menu that has no trigger, placed from the window's origin; else nullptr.
MenuView* render_positioned_menu(MenuState& state, QWidget& window);

}  // namespace kestrova
