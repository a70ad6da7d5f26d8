#pragma once
// The root window's pixels as seen by a test's own X connection, and the moment a window is mapped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace kestrova::test {

class RootWatch {
 public:
  explicit RootWatch(const std::string& display);
  ~RootWatch();
  RootWatch(const RootWatch&) = delete;
  RootWatch& operator=(const RootWatch&) = delete;

  // 0xRRGGBB at (x, y).
  std::uint32_t pixel(int x, int y);
  // Waits until (x, y) is (`equal`) or is not (!`equal`) `value`; the steady time it was seen.
  std::optional<std::chrono::nanoseconds> wait(int x, int y, std::uint32_t value, bool equal,
                                               std::chrono::milliseconds limit);
  // From now on hears of windows being mapped.
  void watch_maps();
  // After `watch_maps`: waits until `window` is mapped, then reads (x, y) with the server held, before
  // its client can draw anything more.
  std::optional<std::uint32_t> pixel_when_mapped(std::uint32_t window, int x, int y,
                                                 std::chrono::milliseconds limit);

 private:
  xcb_connection_t* c_;
  std::uint32_t root_ = 0;
};

}  // namespace kestrova::test
