#pragma once
// The desktop's file manager and URL handler: org.freedesktop.FileManager1 on the session bus, and
// xdg-open. Both block: call them off the main thread.

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova::platform {

// Asks the file manager to show `path` selected in its folder (ShowItems). The error is the bus's text
// (no session bus, no file manager serving the name, a refused call).
[[nodiscard]] std::expected<void, std::string> show_item_in_file_manager(const std::filesystem::path& path);

// `xdg-open target` to its end; the error says why when it could not run or did not succeed.
[[nodiscard]] std::expected<void, std::string> xdg_open(const std::string& target);

// Whether `path` is a directory itself (a symbolic link to one is not).
[[nodiscard]] bool is_real_directory(const std::filesystem::path& path);

}  // namespace kestrova::platform
