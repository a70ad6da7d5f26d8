#pragma once
// The history window: a small undecorated pop-up of kind History that lists the captures of "history.json"
// as a list or a grid with thumbnails and ages, filtered and ordered by the toolbar, driven by the keys, and
// offers the item actions (open, Polish, show in folder, delete) and clearing, which asks first. It behaves
// like a flyout: opening it again closes it, and it closes once it stops being the active window (unless an
// item menu or the clearing question is open or a Polish runs).
//
// Main thread only. The history load, the thumbnails, the editor's image load, Polish, deletion and clearing
// run on background threads and come back through `post_to(window, …)`, dropped once the window is closed.

#include <optional>

#include <QRectF>

class QScreen;

namespace kestrova {

struct AppContext;

// Closes an open history window; otherwise opens one at `bounds` (logical pixels; none: 400 × 500 centred
// on the primary display).
void open_history_window(AppContext& context, std::optional<QRectF> bounds, QScreen* display);

}  // namespace kestrova
