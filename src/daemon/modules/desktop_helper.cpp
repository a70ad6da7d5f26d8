#include "daemon/modules/desktop_helper.h"

#include "platform/x11/ewmh.h"

namespace kestrova {

HandlerOutcome DesktopHelperModule::handle(const Request& request) {
  bool hide;
  if (request.method == "hide") {
    hide = true;
  } else if (request.method == "show") {
    hide = false;
  } else {
    return unknown_method_error(request.method);
  }
  // The answer does not depend on whether the window's state changed: hiding twice is still hidden.
  if (!platform::set_desktop_window_mapped(!hide)) {
    return HandlerOutcome::error("DESKTOP_VIEW_NOT_FOUND", "Could not locate the desktop icons window");
  }
  return HandlerOutcome::result(Json{{"hidden", hide}});
}

}  // namespace kestrova
