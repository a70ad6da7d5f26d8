#pragma once
// Whether windows with an alpha channel show translucent on the X server Qt talks to: a compositing
// manager holds the _NET_WM_CM_S{screen} selection and the screen offers a 32-bit TrueColor visual. Without
// one, an ARGB window's transparent pixels show black.
//
// Each asks the server once: one round trip for the selection's owner.

#include <functional>
#include <memory>

namespace kestrova::platform {

// On Qt's connection, for its default screen. Main thread only; false off the xcb platform.
[[nodiscard]] bool qt_screen_composited();
// On a connection of its own to `display` (empty: $DISPLAY); false when the server cannot be reached.
[[nodiscard]] bool display_composited(const char* display = "");

// Calls `changed` on the main thread whenever a compositing manager takes or leaves Qt's default screen
// (the selection's owner changes), while the watch lives. Main thread only; off the xcb platform or
// without XFixes, a watch that never calls.
class CompositingWatch {
 public:
  explicit CompositingWatch(std::function<void()> changed);
  ~CompositingWatch();
  CompositingWatch(const CompositingWatch&) = delete;
  CompositingWatch& operator=(const CompositingWatch&) = delete;

 private:
  struct Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace kestrova::platform
