#pragma once
// Launch at login: the desktop's autostart entry "$XDG_CONFIG_HOME/autostart/kestrova.desktop" plays the
// part of the login Run value. Start-up compares its Exec= line with this executable and asks for a
// write or a removal when the setting and the entry disagree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The path in double quotes when it contains a space and no double quote; otherwise unchanged.
[[nodiscard]] std::string quote_command_path(std::string_view path);

// "$XDG_CONFIG_HOME/autostart/kestrova.desktop" ("~/.config" when the variable is unset or relative).
[[nodiscard]] std::optional<std::filesystem::path> autostart_entry_path();

// The Exec= value of the entry's [Desktop Entry] group as written (not trimmed); none when the file,
// the group or the key is missing, the value is empty, or the file cannot be read.
[[nodiscard]] std::optional<std::string> read_autostart_exec(const std::filesystem::path& entry);

enum class LaunchAtLoginAction : std::uint8_t { None, Enable, Disable };

// What start-up does. Setting on: nothing when the executable is unknown; Enable when there is no entry,
// or when the entry differs (ignoring ASCII case and surrounding white space) both from the quoted
// executable path and, with its double quotes trimmed from both ends, from the plain path. Setting off:
// Disable when an entry exists.
[[nodiscard]] LaunchAtLoginAction launch_at_login_action(
    bool start_on_login, const std::optional<std::string>& exec,
    const std::optional<std::filesystem::path>& executable);

}  // namespace kestrova
