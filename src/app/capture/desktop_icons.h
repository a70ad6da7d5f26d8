#pragma once
// The process-wide state of the desktop icons that captures hide and show again. The hiding itself comes
// with the capture flow; what lives here now is the sticky record of a failed restore, which start-up reads
// before it prepares the screen freeze.
//
// Any thread; every read and write takes the desktop-icons lock.

namespace kestrova {

// True once showing the desktop icons again has failed in this run; never cleared.
[[nodiscard]] bool desktop_icons_restore_failed();
// Records that showing the desktop icons again failed.
void record_desktop_icons_restore_failure();

}  // namespace kestrova
