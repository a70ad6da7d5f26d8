#pragma once
// Launch at login: the desktop's autostart entry "$XDG_CONFIG_HOME/autostart/kestrova.desktop" plays the
// part of the login Run value. Start-up compares its Exec= line with this executable and asks for a
// write or a removal when the setting and the entry disagree. Main thread (start-up, the settings window)
// or the installer hooks; the entry is written through the atomic write.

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

// The Exec= value that runs `path` with no arguments, as the Desktop Entry rules write it: in double quotes
// (with '"', '`', '$' and '\' escaped by a backslash) when it holds a reserved character, '%' doubled, and
// the value's own escapes ("\\" for a backslash, "\n" for a line feed).
[[nodiscard]] std::string desktop_exec_quote(std::string_view path);

// The whole autostart entry for an Exec= value.
[[nodiscard]] std::string autostart_entry_text(std::string_view exec);

// Writes the autostart entry naming this executable (on) or removes it (off). Failures are logged as
// "[startup] ..." lines naming the file and leave it as it was.
void set_launch_at_login(bool enable);

// After an install or update: when the autostart entry runs a program called "kestrova" (an older copy),
// point it at `executable` in double quotes, keeping what followed the program from the first " --" on.
// An entry that runs anything else is left alone.
void repair_run_value(const std::filesystem::path& executable);

}  // namespace kestrova
