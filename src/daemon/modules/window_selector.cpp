/*
 * Turns the platform's raw window list into the JSON reply to "list". The handler gathers the
 * outside facts (the client windows, the daemon's own pid and a path lookup) and passes them to
 * select_windows, which filters and describes the windows without asking the platform itself. Each
 * surviving record is then serialised in the order it came. Nothing is kept between requests, so
 * each one reads the desktop afresh.
 */
#include "daemon/modules/window_selector.h"

#include <filesystem>

#include "common/text/utf8.h"
#include "platform/process/executable_path.h"

namespace kestrova {
namespace window_selector {
namespace {

constexpr std::int32_t kMinimumSide = 50;
constexpr std::size_t kMaxTitleUnits = 511;  // what a 512-unit title buffer holds
constexpr std::string_view kUnknownOwner = "Unknown";

// The filters, in the order they are tested.
bool is_selectable(const platform::ClientWindow& w, std::uint32_t own_pid) {
  if (!w.viewable || w.minimised) return false;
  if (w.role != platform::WindowRole::Application) return false;
  if (w.on_other_desktop) return false;
  // Must stay ahead of the size test, which dereferences the frame. select_windows dereferences it
  // again without a check and relies on this line.
  if (!w.frame) return false;
  if (w.frame->right - w.frame->left < kMinimumSide || w.frame->bottom - w.frame->top < kMinimumSide)
    return false;
  // A pid of 0 counts as an unknown owner and is refused, so the path lookup is not run for it.
  return w.pid != 0 && w.pid != own_pid;
}

}  // namespace

Json to_json(const WindowInfo& window) {
  return Json{{"windowId", window.window_id},
              {"title", window.title},
              {"ownerName", window.owner_name},
              {"ownerPid", window.owner_pid},
              {"bounds",
               {{"x", window.bounds.x},
                {"y", window.bounds.y},
                {"width", window.bounds.width},
                {"height", window.bounds.height}}}};
}

std::string owner_name_from_path(std::string_view path) {
  std::filesystem::path p(path);
  // A path ending in a separator, such as "/opt/", has no file name. For "/opt/tool-1.2" the stem
  // below is "tool-1", because the text after the last dot counts as an extension.
  if (!p.has_filename()) return std::string(kUnknownOwner);
  return replace_invalid_utf8(p.stem().string());
}

std::vector<WindowInfo> select_windows(const std::vector<platform::ClientWindow>& windows,
                                       std::uint32_t own_pid, const ExecutablePathLookup& executable_path) {
  std::vector<WindowInfo> out;
  for (const auto& w : windows) {
    if (!is_selectable(w, own_pid)) continue;
    WindowInfo info;
    info.window_id = w.id;
    auto path = executable_path(w.pid);
    info.owner_name = path ? owner_name_from_path(*path) : std::string(kUnknownOwner);
    // Invalid bytes are replaced before the cut, so the cut works on valid UTF-8. The limit counts
    // UTF-16 units, so a character outside the basic plane uses up two of them.
    info.title = std::string(cut_to_utf16_units(replace_invalid_utf8(w.title), kMaxTitleUnits));
    if (info.title.empty()) info.title = info.owner_name;
    info.owner_pid = w.pid;
    info.bounds = {static_cast<double>(w.frame->left), static_cast<double>(w.frame->top),
                   static_cast<double>(w.frame->right - w.frame->left),
                   static_cast<double>(w.frame->bottom - w.frame->top)};
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace window_selector

HandlerOutcome WindowSelectorModule::handle(const Request& request) {
  if (request.method != "list") return unknown_method_error(request.method);
  auto executable_path = [](std::uint32_t pid) -> std::optional<std::string> {
    auto path = platform::process_executable_path(pid);
    if (!path) return std::nullopt;
    return path->string();
  };
  auto windows = window_selector::select_windows(platform::list_client_windows(),
                                                 platform::current_process_id(), executable_path);
  Json list = Json::array();
  for (const auto& w : windows) list.push_back(window_selector::to_json(w));
  return HandlerOutcome::result(Json{{"windows", std::move(list)}});
}

}  // namespace kestrova
