/*
 * Runs openbox with a configuration folder of its own and reports it ready only after it has shown
 * a real window. The constructor waits for the manager's property on the root window, then maps
 * probe windows until one is viewable, and waits for that one to leave the client list. These
 * waits share one 20-second deadline. An early return leaves ok_ false, and the destructor cleans
 * up whatever had been started or written by then.
 */
#include "support/openbox.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <stdlib.h>
#include <xcb/xcb.h>

namespace kestrova::test {
namespace {

// Waits until `window` has left openbox's client list, so the tests never find it there.
void await_unlisted(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                    std::chrono::steady_clock::time_point deadline) {
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "_NET_CLIENT_LIST"), nullptr);
  if (atom == nullptr) return;
  // A missing reply, or one not in 32-bit format as when the property does not exist, counts as
  // unlisted and ends the wait. Running into the deadline is not reported to the caller.
  for (bool listed = true; listed && std::chrono::steady_clock::now() < deadline;) {
    auto* list = xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096),
                                        nullptr);
    listed = false;
    if (list != nullptr && list->format == 32) {
      const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
      // The value's length is in bytes and an id takes four: 12 bytes are 3 windows.
      listed = std::find(ids, ids + xcb_get_property_value_length(list) / 4, window) !=
               ids + xcb_get_property_value_length(list) / 4;
    }
    std::free(list);
    if (listed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::free(atom);
}

// Whether openbox maps a window of ours before `deadline`. A window asked to map while it still starts up
// (after it has taken the root) can be left unmapped for good, so a probe is mapped, and mapped again, until
// one shows.
bool maps_a_window(const std::string& display, std::chrono::steady_clock::time_point deadline) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool shown = false;
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
      const xcb_window_t probe = xcb_generate_id(c);
      // The probe is not override-redirect, so the server hands its map request to the window
      // manager instead of mapping it directly.
      xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
      xcb_map_window(c, probe);
      // Each probe gets two seconds, or less when the deadline is nearer, before a new one takes
      // its place.
      const auto retry = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
      while (!shown && std::chrono::steady_clock::now() < retry && !xcb_connection_has_error(c)) {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, probe), nullptr);
        shown = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      xcb_destroy_window(c, probe);
      xcb_flush(c);
      if (shown) await_unlisted(c, root, probe, deadline);
    }
  }
  // Even a connection that failed to open has to be released this way.
  xcb_disconnect(c);
  return shown;
}

}  // namespace

Openbox::Openbox(const XvfbServer& x, int desktops) {
  if (!x.ok()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-openbox-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place. dir_ is set only once the folder exists, so the
  // destructor removes nothing else.
  if (!::mkdtemp(pattern.data())) return;
  dir_ = pattern;
  // The temporary stream closes at the end of this statement, so the file is written out before
  // openbox starts.
  std::ofstream(dir_ / "rc.xml") << "<?xml version=\"1.0\"?>\n"
                                    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                    "  <focus><focusNew>yes</focusNew></focus>\n"
                                    "  <desktops><number>"
                                 << desktops
                                 << "</number></desktops>\n"
                                    "</openbox_config>\n";
  SubprocessOptions options;
  options.env = x.env();
  options.capture_stderr = false;
  process_.emplace(std::vector<std::string>{find_program("openbox"), "--sm-disable", "--config-file",
                                            (dir_ / "rc.xml").string()},
                   options);
  // In charge once it has published its check window on the root.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, x.env()).out.find("window id") ==
         std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The probes get what is left of the deadline: after 5 seconds spent above, 15 remain.
  ok_ = maps_a_window(x.display(), deadline);
}

Openbox::~Openbox() {
  // Empty when the constructor returned before starting openbox.
  if (process_) {
    ::kill(process_->pid(), SIGTERM);
    (void)process_->wait(std::chrono::seconds(5));
  }
  if (!dir_.empty()) {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace kestrova::test
