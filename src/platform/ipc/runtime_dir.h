#pragma once
// The per-user folder that holds the single-instance lock file and socket. Anything placed there is
// trusted to be ours, so the folder itself is checked before use.

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova::platform {

// "$XDG_RUNTIME_DIR/kestrova" when XDG_RUNTIME_DIR is an absolute path; without it the session's own
// "/run/user/{uid}/kestrova" when that user folder exists, is ours and is closed to others (so a copy
// started without the variable still finds the running one); else "kestrova/run" in the user's state
// folder ($XDG_STATE_HOME when absolute, else ~/.local/state; the folders above it are created as needed).
// Not a shared folder such as /tmp, where another user could take the name first. Created and checked by
// `ensure_private_dir`. The error is a sentence naming the folder and the reason.
[[nodiscard]] std::expected<std::filesystem::path, std::string> private_runtime_dir();

// Creates `dir` (mode 0700; its parent must exist) when it is missing, then requires a real directory
// (a symbolic link is refused, not followed) owned by this user with no access for group or others.
[[nodiscard]] std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// `ensure_private_dir` for `dir` after creating its missing parents (0700 each).
[[nodiscard]] std::expected<void, std::string> ensure_private_tree(const std::filesystem::path& dir);

}  // namespace kestrova::platform
