// Test windows of chosen types, sizes and properties, managed by the running window manager.
//
//   ewmh_test_window SPEC...      SPEC = key=value pairs joined by ";", one window each:
//     name=N (printed back), w=, h=, x=, y= (position honoured by the window manager),
//     type=normal|dialog|utility|toolbar|dock|desktop|none (default normal), title=T (none: no name),
//     wm_name=T (the older Latin-1 WM_NAME),
//     pid=self|none|<number> (default self), desktop=<n>, undecorated=1,
//     shadows=<left>,<right>,<top>,<bottom> (_GTK_FRAME_EXTENTS, as client-side decorations set it)
//
// Windows are mapped in order, each once the window manager manages the one before, so the last is on
// top. Prints "N 0x<id>" per window, then "ready", and keeps them until standard input closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

std::map<std::string, std::string> parse_spec(const std::string& spec) {
  std::map<std::string, std::string> out;
  std::stringstream in(spec);
  std::string pair;
  while (std::getline(in, pair, ';')) {
    auto eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void set_cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                   const std::vector<std::uint32_t>& values) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 32, values.size(), values.data());
}

// Managed: the window manager has set WM_STATE and shown the window. A window placed on another desktop
// gets neither; for it, being reparented into the manager's frame is the sign.
bool managed(xcb_connection_t* c, xcb_window_t w, xcb_window_t root, xcb_atom_t wm_state, bool shown) {
  if (!shown) {
    std::unique_ptr<xcb_query_tree_reply_t, FreeDeleter> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    return tree && tree->parent != root;
  }
  std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> state(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, wm_state, XCB_ATOM_ANY, 0, 2), nullptr));
  std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return state && state->type != XCB_ATOM_NONE && attributes &&
         attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

int main(int argc, char** argv) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_atom_t wm_state = atom(c, "WM_STATE");

  for (int i = 1; i < argc; ++i) {
    auto spec = parse_spec(argv[i]);
    auto get = [&](const std::string& key, const std::string& fallback) {
      auto it = spec.find(key);
      return it == spec.end() ? fallback : it->second;
    };
    int x = std::stoi(get("x", "100")), y = std::stoi(get("y", "100"));
    int w = std::stoi(get("w", "300")), h = std::stoi(get("h", "200"));
    xcb_window_t win = xcb_generate_id(c);
    std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    // WM_NORMAL_HINTS: user-specified position and size.
    std::vector<std::uint32_t> hints(18, 0);
    hints[0] = 1 | 2;
    hints[1] = x, hints[2] = y, hints[3] = w, hints[4] = h;
    set_cardinals(c, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);

    std::string type = get("type", "normal");
    if (type != "none") {
      std::string upper = type;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      set_cardinals(c, win, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                    {atom(c, "_NET_WM_WINDOW_TYPE_" + upper)});
    }
    if (spec.count("title")) {
      std::string title = spec["title"];
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                          title.size(), title.data());
    }
    if (spec.count("wm_name")) {
      std::string name = spec["wm_name"];
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, name.size(),
                          name.data());
    }
    std::string pid = get("pid", "self");
    if (pid != "none") {
      std::uint32_t value = pid == "self" ? static_cast<std::uint32_t>(::getpid()) : std::stoul(pid);
      set_cardinals(c, win, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, {value});
    }
    if (spec.count("desktop")) {
      set_cardinals(c, win, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                    {static_cast<std::uint32_t>(std::stoul(spec["desktop"]))});
    }
    if (get("undecorated", "0") == "1") {
      xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
      set_cardinals(c, win, motif, motif, {2, 0, 0, 0, 0});  // flags: decorations; decorations: none
    }
    if (spec.count("shadows")) {
      std::vector<std::uint32_t> margins;
      std::stringstream list(spec["shadows"]);
      for (std::string n; std::getline(list, n, ',');) margins.push_back(std::stoul(n));
      set_cardinals(c, win, atom(c, "_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, margins);
    }
    xcb_map_window(c, win);
    xcb_flush(c);
    for (int tries = 0; tries < 1000 && !managed(c, win, screen->root, wm_state, !spec.count("desktop"));
         ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("%s 0x%x\n", get("name", std::to_string(i)).c_str(), win);
    std::fflush(stdout);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
