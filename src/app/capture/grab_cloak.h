#pragma once
// X11 cannot leave a window out of a picture of the screen. Our windows that stay up while the user
// captures (the capture preview, the recording control; their tooltips hide with them) leave the screen
// for a live grab and come back once it answered: when `reveal` is called on the main thread, or, from a
// cloak dropped anywhere else, soon after on the main thread.

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

namespace kestrova {

class WindowRegistry;

class GrabCloak {
 public:
  GrabCloak() = default;
  // Main thread: hides the registered windows of those kinds that are visible now; they are off the
  // screen when this returns.
  explicit GrabCloak(WindowRegistry& windows);
  ~GrabCloak();
  GrabCloak(GrabCloak&& other) noexcept;
  GrabCloak& operator=(GrabCloak&& other) noexcept;
  GrabCloak(const GrabCloak&) = delete;
  GrabCloak& operator=(const GrabCloak&) = delete;

  // Main thread: shows the hidden windows again (those still alive).
  void reveal();

 private:
  std::vector<QPointer<QWidget>> hidden_;
};

}  // namespace kestrova
