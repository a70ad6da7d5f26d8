/*
 * Picks one candidate folder from the environment, the login session or the state folder, in that
 * order, and passes it to one check that creates it if needed. The first candidate that applies is
 * final: if the check refuses it, the caller gets the error and no later candidate is tried. The
 * check looks at the folder after trying to make it, so a folder found and a folder just made pass
 * the same tests.
 */
#include "platform/ipc/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"
#include "platform/user/home_dir.h"

namespace kestrova::platform {

namespace {

// The login session's per-user folder that XDG_RUNTIME_DIR names when it is set: "/run/user/{uid}", when
// it is a real folder of this user that no one else may enter.
std::optional<std::filesystem::path> session_runtime_dir() {
  const std::filesystem::path dir = fmt::format("/run/user/{}", ::geteuid());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  return dir;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_runtime_dir() {
  std::filesystem::path dir;
  // An empty or relative value counts as unset, since its first character is not a slash.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    dir = std::filesystem::path(runtime) / "kestrova";
  } else if (auto session = session_runtime_dir()) {
    // A copy started without the variable (a cron job, a bare ssh command) meets the session's copies here.
    dir = *session / "kestrova";
  } else {
    std::filesystem::path state;
    if (const char* xdg_state = std::getenv("XDG_STATE_HOME"); xdg_state && *xdg_state == '/') {
      state = xdg_state;
    } else if (auto home = user_home_dir()) {
      state = *home / ".local" / "state";
    } else {
      return std::unexpected(
          std::string("no runtime folder: XDG_RUNTIME_DIR is not set and the home folder is unknown"));
    }
    dir = state / "kestrova" / "run";
    std::error_code error;
    // Stops at the parent: the last folder is left to `ensure_private_dir`, which makes it with
    // mode 0700 and needs its parent to exist.
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error)
      return std::unexpected(
          fmt::format("cannot create {}: {}", dir.parent_path().string(), error.message()));
  }
  if (auto checked = ensure_private_dir(dir); !checked) return std::unexpected(std::move(checked).error());
  return dir;
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  // EEXIST is no failure here, but it says nothing about what holds the name; the tests below
  // decide that.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", dir.string(), errno_text(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a directory", dir.string()));
  if (st.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  // An existing folder's mode is not repaired. For example 0755 & 077 is 055, so it is refused and
  // the message shows 755.
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(
        fmt::format("{} is open to other users (mode {:o})", dir.string(), st.st_mode & 07777));
  }
  return {};
}

std::expected<void, std::string> ensure_private_tree(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  // For "/a/b/c" this makes "/", "/a" and "/a/b" in turn, then checks "/a/b/c". Parents that exist
  // are taken as they are.
  for (const auto& component : dir.parent_path()) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("cannot create {}: {}", partial.string(), errno_text(errno)));
    }
  }
  return ensure_private_dir(dir);
}

}  // namespace kestrova::platform
