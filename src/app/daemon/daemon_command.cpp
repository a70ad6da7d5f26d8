/*
 * Picks the daemon program by trying sources in order and returning at the first that yields a
 * path. The environment is read anew on each call and nothing is cached, so a changed variable
 * affects the next call.
 */
#include "app/daemon/daemon_command.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/process/executable_path.h"

namespace kestrova {
namespace {

constexpr const char* kDaemonPathVariable = "KESTROVA_DAEMON_PATH";
constexpr const char* kStandaloneDaemonName = "kestrova-daemon";

std::optional<std::filesystem::path> existing_path_from_environment() {
  const char* value = std::getenv(kDaemonPathVariable);
  // An empty variable counts as unset.
  if (!value || !*value) return std::nullopt;
  std::error_code ec;
  std::filesystem::path path(value);
  // With the error code, a failed check gives false instead of throwing, so a path that cannot be
  // examined counts as missing.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

}  // namespace

DaemonCommand daemon_command() {
  if (auto path = existing_path_from_environment()) return {*path, {}};
  if (auto exe = platform::executable_path()) return {*exe, {"--daemon"}};
  // The executable's own path is unknown: only a separately installed daemon can serve.
  if (auto path = existing_path_from_environment()) return {*path, {}};
  if (auto exe = platform::executable_path()) {
    std::error_code ec;
    auto beside = exe->parent_path() / kStandaloneDaemonName;
    if (std::filesystem::exists(beside, ec)) return {beside, {}};
  }
  return {kStandaloneDaemonName, {}};
}

}  // namespace kestrova
