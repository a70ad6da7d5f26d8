#pragma once
// The pointer as a scroll capture drives it: moving it, and wheel notches injected with XTEST (the
// application under the pointer sees an ordinary wheel). Its own X connection to $DISPLAY. Where the
// pointer is comes from `pointer_position` (monitors.h).
//
// Thread: one thread at a time (the daemon UI thread). Coordinates are root-window pixels.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/monitors.h"

namespace kestrova::platform {

// Button 4 scrolls the content down into view from above (wheel away from the user); button 5 is a notch
// towards the user, which moves the content up.
enum class WheelNotch { AwayFromUser, TowardsUser };

class PointerInput {
 public:
  // Error text when no X server answers or it lacks the XTEST extension.
  static std::expected<std::unique_ptr<PointerInput>, std::string> open();
  ~PointerInput();
  PointerInput(const PointerInput&) = delete;
  PointerInput& operator=(const PointerInput&) = delete;

  // False when the server refused the move.
  bool warp(ScreenPoint to);
  // One press and release of the wheel button, processed by the server when this returns true.
  bool wheel(WheelNotch notch);

 private:
  struct State;
  explicit PointerInput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::platform
