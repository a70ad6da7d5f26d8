#pragma once
// "window-selector": the windows a user can pick for a window capture or recording, front to back, with
// their owner process and visible frame. Keeps no state; "list" answers at once and never fails.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/router/router.h"
#include "platform/x11/ewmh.h"

namespace kestrova {

// The daemon's side of the window list record; the application reads it with its own copy of the shape.
namespace window_selector {

struct WindowBounds {
  double x = 0, y = 0, width = 0, height = 0;
};

struct WindowInfo {
  std::int64_t window_id = 0;
  std::string title;
  std::string owner_name;
  std::int64_t owner_pid = 0;
  WindowBounds bounds;
};

// {"windowId", "title", "ownerName", "ownerPid", "bounds": {"x", "y", "width", "height"}} in this order.
[[nodiscard]] Json to_json(const WindowInfo& window);

// The executable path of a process, or nothing when it cannot be examined.
using ExecutablePathLookup = std::function<std::optional<std::string>(std::uint32_t pid)>;

// The windows of `windows` (top first) that a user would call application windows, in the same order:
// viewable, not minimised, not a tool or the desktop shell, on the current desktop, with a frame of at
// least 50 × 50, owned by a known process other than `own_pid`.
[[nodiscard]] std::vector<WindowInfo> select_windows(const std::vector<platform::ClientWindow>& windows,
                                                     std::uint32_t own_pid,
                                                     const ExecutablePathLookup& executable_path);

// The file name of `path` without its last extension (".hidden" stays whole); "Unknown" when the path
// has no file name.
[[nodiscard]] std::string owner_name_from_path(std::string_view path);

}  // namespace window_selector

class WindowSelectorModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "window-selector"; }
  HandlerOutcome handle(const Request& request) override;
};

}  // namespace kestrova
