#pragma once
// Observing the pointer and keyboard system-wide with the RECORD extension, on connections of our own:
// it sees what every client sees, XTEST moves and key auto-repeat included, and never grabs or swallows
// anything. Besides the raw events it keeps, from its own watch connection, the pointer shape (XFixes
// cursor names) and, for a recorded window, that window's rectangle (ConfigureNotify), so an event costs
// no round trip.
//
// Thread: `run` blocks its caller (the input thread) until `stop`, which any thread may call.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry/screen_rect.h"

namespace kestrova::platform {

enum class RawInputKind { Motion, ButtonPress, ButtonRelease, KeyPress, KeyRelease };

struct RawInputEvent {
  RawInputKind kind = RawInputKind::Motion;
  std::uint32_t button = 0;  // X button number (1 left, 2 middle, 3 right, 4-7 wheel)
  // Keys: the key's keysyms, unshifted first (the keyboard map's column order).
  std::vector<std::uint32_t> keysyms;
  std::int32_t root_x = 0;
  std::int32_t root_y = 0;
  std::string cursor_name;                // the X cursor's name ("left_ptr", "xterm"; empty when unnamed)
  std::optional<ScreenRect> window_rect;  // the watched window's rectangle; none once it is gone
};

class InputRecord {
 public:
  // `keyboard`: record keys too. `window`: a window whose rectangle to keep (0 for none).
  static std::expected<std::unique_ptr<InputRecord>, std::string> open(bool keyboard, std::uint32_t window);
  ~InputRecord();
  InputRecord(const InputRecord&) = delete;
  InputRecord& operator=(const InputRecord&) = delete;

  // Hands every event to `sink` until `stop`; the error text when the connection broke.
  std::expected<void, std::string> run(const std::function<void(const RawInputEvent&)>& sink);
  void stop();

  // The pointer shape's name and the window rectangle now (for the opening event).
  [[nodiscard]] std::string cursor_name() const;
  [[nodiscard]] std::optional<ScreenRect> window_rect() const;

  // The platform state; defined in the source file.
  struct State;

 private:
  explicit InputRecord(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::platform
