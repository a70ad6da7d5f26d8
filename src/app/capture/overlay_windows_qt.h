#pragma once
// Overlay windows as Qt top-level widgets: frameless, override-redirect and on top, one per RandR monitor,
// titled "Kestrova capture overlay". No compositor is assumed: just before a window is mapped it grabs its
// monitor (MIT-SHM) and paints that frame, dimmed, as its background; a parked window is unmapped, 1 x 1,
// and holds no frame. Keys are never grabbed: the window takes the input focus when activated, so global
// hotkeys still reach their owner. Main thread only.

#include <memory>

#include "app/capture/overlay_host.h"

namespace kestrova {

[[nodiscard]] std::shared_ptr<OverlayHost> make_qt_overlay_host();

}  // namespace kestrova
