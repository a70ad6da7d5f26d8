#include "platform/x11/monitors.h"

#include <mutex>

#include <xcb/randr.h>

#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {
namespace {

// The process-wide query connection. `lock` guards (re)opening only; xcb itself is thread-safe.
struct QueryDisplay {
  std::mutex lock;
  XcbDisplay display;  // guarded by lock
};

QueryDisplay& query_display() {
  // Never destroyed: detached per-request workers (a screenshot's capture) may still list the displays
  // while the process exits.
  static auto* d = new QueryDisplay;
  return *d;
}

// The connection and root, reopening a broken connection. Null when no server answers.
std::pair<xcb_connection_t*, xcb_screen_t*> query_connection() {
  auto& q = query_display();
  std::lock_guard g(q.lock);
  if (!q.display.connection || xcb_connection_has_error(q.display.connection.get())) {
    q.display = open_x_display();
  }
  return {q.display.connection.get(), q.display.screen};
}

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  auto reply = KESTROVA_XCB_REPLY(xcb_get_atom_name, c, xcb_get_atom_name(c, atom), nullptr);
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

std::vector<DisplayInfo> list_monitors() {
  auto [c, screen] = query_connection();
  if (!c) return {};
  std::vector<DisplayInfo> out;
  auto version = KESTROVA_XCB_REPLY(xcb_randr_query_version, c, xcb_randr_query_version(c, 1, 5), nullptr);
  if (version && (version->major_version > 1 || version->minor_version >= 5)) {
    auto monitors =
        KESTROVA_XCB_REPLY(xcb_randr_get_monitors, c, xcb_randr_get_monitors(c, screen->root, 1), nullptr);
    if (monitors) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        out.push_back({atom_name(c, m->name),
                       m->name,
                       {m->x, m->y, m->x + m->width, m->y + m->height},
                       m->primary != 0});
      }
      if (!out.empty()) return out;
    }
  }
  out.push_back({"screen", 0, {0, 0, screen->width_in_pixels, screen->height_in_pixels}, true});
  return out;
}

void sync_display() {
  auto [c, screen] = query_connection();
  if (c) x_sync(c);
}

std::optional<ScreenPoint> pointer_position() {
  auto [c, screen] = query_connection();
  if (!c) return std::nullopt;
  auto reply = KESTROVA_XCB_REPLY(xcb_query_pointer, c, xcb_query_pointer(c, screen->root), nullptr);
  if (!reply || !reply->same_screen) return std::nullopt;
  return ScreenPoint{reply->root_x, reply->root_y};
}

}  // namespace kestrova::platform
