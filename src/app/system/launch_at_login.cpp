/*
 * Keeps the login autostart entry in line with the setting and with where the executable lives.
 * `read_autostart_exec` fetches the raw Exec value, `launch_at_login_action` compares it with the
 * current path to choose an action, and `set_launch_at_login` writes or removes the entry.
 * `repair_run_value` rewrites an entry only if it exists and already names this program, so it
 * never turns autostart on by itself. Writing puts two layers of escapes on the path, and
 * `exec_program` takes them off in reverse order.
 */
#include "app/system/launch_at_login.h"

#include <cstdlib>

#include <fmt/format.h>

#include "common/text/ascii.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_file.h"
#include "platform/process/executable_path.h"
#include "platform/user/home_dir.h"

namespace kestrova {
namespace {

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

bool same_ignoring_case_and_space(std::string_view a, std::string_view b) {
  a = trim_ascii_white(a);
  b = trim_ascii_white(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only; the bytes of other characters must match exactly.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string quote_command_path(std::string_view path) {
  // A path that holds a quote of its own is left bare, even with spaces in it.
  if (path.find(' ') != std::string_view::npos && path.find('"') == std::string_view::npos) {
    return "\"" + std::string(path) + "\"";
  }
  return std::string(path);
}

std::optional<std::filesystem::path> autostart_entry_path() {
  auto base = platform::xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / "autostart" / "kestrova.desktop";
}

std::optional<std::string> read_autostart_exec(const std::filesystem::path& entry) {
  auto text = platform::read_file(entry);
  if (!text) return std::nullopt;
  bool in_entry_group = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline. Without this test `end + 1` would wrap to 0 and the loop
    // would read the same line forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group || !line.starts_with("Exec")) continue;
    std::string_view after_key = line.substr(4);
    const auto equals = after_key.find('=');
    // Only white space may stand between the key and the equals sign: "Exec =/bin/x" is taken,
    // "ExecStart=/bin/x" is passed over.
    if (equals == std::string_view::npos || !trim_ascii_white(after_key.substr(0, equals)).empty()) continue;
    std::string_view value = after_key.substr(equals + 1);
    // The first Exec line of the group decides, and an empty value counts as no entry.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

LaunchAtLoginAction launch_at_login_action(bool start_on_login, const std::optional<std::string>& exec,
                                           const std::optional<std::filesystem::path>& executable) {
  if (!start_on_login) return exec ? LaunchAtLoginAction::Disable : LaunchAtLoginAction::None;
  // Enabling needs a path to write, whereas the Disable answer above does not depend on one.
  if (!executable) return LaunchAtLoginAction::None;
  if (!exec) return LaunchAtLoginAction::Enable;
  const std::string path = executable->string();
  if (same_ignoring_case_and_space(*exec, quote_command_path(path))) return LaunchAtLoginAction::None;
  // Also accepts a path quoted without need, the form `repair_run_value` writes. Only the outer
  // quotes go, so a value with options after the path still differs and gives Enable.
  if (same_ignoring_case_and_space(trim_quotes(*exec), path)) return LaunchAtLoginAction::None;
  return LaunchAtLoginAction::Enable;
}

// Quotes the path as one Exec argument, then escapes that argument as a desktop entry string. The
// order matters, since the second step must also double the backslashes added by the first:
// /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b".
std::string desktop_exec_quote(std::string_view path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string argument;
  if (path.find_first_of(kReserved) == std::string_view::npos) {
    argument = path;
  } else {
    argument = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  std::string value;
  for (char c : argument) {
    // A lone percent sign would begin a field code in an Exec value.
    if (c == '%') {
      value += "%%";
    } else if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else if (c == '\r') {
      value += "\\r";
    } else if (c == '\t') {
      value += "\\t";
    } else {
      value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(std::string_view exec) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Kestrova\nComment=Start Kestrova when you log in\n"
      "Exec={}\nIcon=kestrova\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      exec);
}

void set_launch_at_login(bool enable) {
  auto executable = platform::executable_path();
  if (!executable) {
    fmt::print(stderr, "[startup] cannot resolve the current executable path\n");
    return;
  }
  auto entry = autostart_entry_path();
  if (!entry) {
    fmt::print(stderr, "[startup] cannot find the autostart folder for kestrova.desktop\n");
    return;
  }
  if (!enable) {
    std::error_code ignored;
    std::filesystem::remove(*entry, ignored);
    return;
  }
  std::error_code error;
  // A folder that already exists is no error here, so only a real failure stops the write.
  std::filesystem::create_directories(entry->parent_path(), error);
  if (error) {
    fmt::print(stderr, "[startup] cannot open the autostart folder {}: {}\n", entry->parent_path().string(),
               error.message());
    return;
  }
  auto written =
      platform::write_file_atomically(*entry, autostart_entry_text(desktop_exec_quote(executable->string())));
  if (!written) {
    fmt::print(stderr, "[startup] failed to write the autostart entry {}: {}\n", entry->string(),
               written.error().message);
  }
}

namespace {

// The program an Exec= value runs: its first argument after the value's and the quoting's escapes.
std::string exec_program(std::string_view exec) {
  // The string escapes go first, because they hide the backslashes that the quoting below relies
  // on: "/opt/a\\$b" turns into "/opt/a\$b" here, and the quoted branch then yields /opt/a$b.
  std::string unescaped;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) {
      const char next = exec[++i];
      unescaped += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
    } else {
      unescaped += exec[i];
    }
  }
  std::string program;
  std::size_t i = 0;
  while (i < unescaped.size() && unescaped[i] == ' ') ++i;
  if (i < unescaped.size() && unescaped[i] == '"') {
    for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
      if (unescaped[i] == '\\' && i + 1 < unescaped.size()) ++i;
      program += unescaped[i];
    }
  } else {
    while (i < unescaped.size() && unescaped[i] != ' ') program += unescaped[i++];
  }
  return program;
}

}  // namespace

void repair_run_value(const std::filesystem::path& executable) {
  auto entry = autostart_entry_path();
  if (!entry) return;
  auto exec = read_autostart_exec(*entry);
  if (!exec) return;
  // Only the file name is compared, so an entry that points to an old folder is still recognised
  // as ours.
  const std::string program = std::filesystem::path(exec_program(*exec)).filename().string();
  if (to_lower_ascii(program) != "kestrova") return;  // another program's entry
  // Everything from the first " --" on is kept as written, leading space included: /old/kestrova
  // --x becomes "/new/kestrova" --x.
  const auto options = exec->find(" --");
  const std::string kept = options == std::string::npos ? std::string() : exec->substr(options);
  std::string quoted = desktop_exec_quote(executable.string());
  // `desktop_exec_quote` leaves a plain path bare; wrapping it gives the repaired value one form,
  // so a second run finds it equal and writes nothing.
  if (!quoted.starts_with('"')) quoted = "\"" + quoted + "\"";
  const std::string repaired = quoted + kept;
  if (repaired == *exec) return;
  (void)platform::write_file_atomically(*entry, autostart_entry_text(repaired));
}

}  // namespace kestrova
