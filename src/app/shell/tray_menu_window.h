#pragma once
// The tray menu: a frameless tool window of 304 logical pixels, kept above the others, with rounded
// corners, placed next to the tray icon (or centred without one). It is made once and reused: a second
// click on the icon hides it, losing the focus hides it, choosing a row hides it and runs the row's
// intent. Not a Qt::Popup: a pointer grab would swallow the click that should close it.
//
// Main thread only.

#include <optional>
#include <vector>

#include "app/context/shell_services.h"
#include "app/shell/tray_menu_model.h"

namespace kestrova {

struct AppContext;

// Every display as Qt lists it, in physical and logical pixels.
[[nodiscard]] std::vector<TrayDisplay> tray_displays();

// The tray click's entry point (and `--preview-window tray-menu`, without an anchor): opens the menu,
// hides an open one, or stops a running recording. A click within 250 ms of a dismissal by focus loss
// does nothing.
void open_tray_menu(AppContext& context, std::optional<TrayAnchor> anchor);

// Intent 19: asks "Hide Tray Icon" first; on "Hide Icon" saves `hideMenuBarIcon` and removes the icon.
// One question at a time.
void prompt_hide_tray_icon(AppContext& context);

}  // namespace kestrova
