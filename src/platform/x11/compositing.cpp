#include "platform/x11/compositing.h"

#include <string>

#include <xcb/xfixes.h>
#include <QAbstractNativeEventFilter>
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

xcb_connection_t* qt_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

std::string selection_name(int screen) {
  return "_NET_WM_CM_S" + std::to_string(screen);
}

bool composited(xcb_connection_t* c, int number) {
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem <= 0 || !has_argb_visual(roots.data)) return false;
  const std::string name = selection_name(number);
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
  xcb_connection_t* c = qt_connection();
  return c != nullptr && composited(c, screen_of_display_name(qgetenv("DISPLAY")));
}

bool display_composited(const char* display) {
  int screen = 0;
  XcbConnectionPtr c(xcb_connect(display != nullptr && *display != 0 ? display : nullptr, &screen));
  return c && xcb_connection_has_error(c.get()) == 0 && composited(c.get(), screen);
}

// Qt reads the events of its connection on the main thread and shows each to the filters first; an
// XFixes selection event for a selection it does not own passes through Qt unused.
struct CompositingWatch::Filter final : QAbstractNativeEventFilter {
  std::function<void()> changed;
  std::uint8_t first_event = 0;
  xcb_atom_t selection = XCB_ATOM_NONE;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != first_event + XCB_XFIXES_SELECTION_NOTIFY) return false;
    if (reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->selection == selection)
      changed();
    return false;
  }
};

CompositingWatch::CompositingWatch(std::function<void()> changed) {
  xcb_connection_t* c = qt_connection();
  if (c == nullptr) return;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes == nullptr || !xfixes->present) return;
  const int number = screen_of_display_name(qgetenv("DISPLAY"));
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem <= 0) return;
  const std::string name = selection_name(number);
  auto atom = KESTROVA_XCB_REPLY(xcb_intern_atom, c,
                                 xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                                 nullptr);
  if (!atom) return;
  filter_ = std::make_unique<Filter>();
  filter_->changed = std::move(changed);
  filter_->first_event = xfixes->first_event;
  filter_->selection = atom->atom;
  // Qt has agreed the XFixes version on its connection already.
  xcb_xfixes_select_selection_input(c, roots.data->root, atom->atom,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(c);
  qGuiApp->installNativeEventFilter(filter_.get());
}

CompositingWatch::~CompositingWatch() {
  // The selection stays selected on the root for the connection's life: other watches may share it, and
  // an unwatched event only passes the remaining filters.
  if (filter_ && qGuiApp) qGuiApp->removeNativeEventFilter(filter_.get());
}

}  // namespace kestrova::platform
