#include "platform/x11/compositing.h"

#include <string>

#include <QGuiApplication>

#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {

namespace {

// The screen number of "host:display.screen"; 0 when the name gives none.
int screen_of_display_name(const QByteArray& name) {
  const qsizetype colon = name.lastIndexOf(':');
  const qsizetype dot = name.indexOf('.', colon < 0 ? 0 : colon);
  if (colon < 0 || dot < 0) return 0;
  bool ok = false;
  const int screen = name.mid(dot + 1).toInt(&ok);
  return ok && screen >= 0 ? screen : 0;
}

bool has_argb_visual(const xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals))
      if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return true;
  }
  return false;
}

bool composited(xcb_connection_t* c, int number) {
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem <= 0 || !has_argb_visual(roots.data)) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(number);
  auto atom = KESTROVA_XCB_REPLY(xcb_intern_atom, c,
                                 xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
                                 nullptr);
  // Only-if-exists: no compositor has ever named the selection on this server.
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  auto owner =
      KESTROVA_XCB_REPLY(xcb_get_selection_owner, c, xcb_get_selection_owner(c, atom->atom), nullptr);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace

bool qt_screen_composited() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  return c != nullptr && composited(c, screen_of_display_name(qgetenv("DISPLAY")));
}

bool display_composited(const char* display) {
  int screen = 0;
  XcbConnectionPtr c(xcb_connect(display != nullptr && *display != 0 ? display : nullptr, &screen));
  return c && xcb_connection_has_error(c.get()) == 0 && composited(c.get(), screen);
}

}  // namespace kestrova::platform
