#include "app/system/launch_at_login.h"

#include <cstdlib>

#include "common/text/ascii.h"
#include "platform/fs/read_file.h"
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
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string quote_command_path(std::string_view path) {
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
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group || !line.starts_with("Exec")) continue;
    std::string_view after_key = line.substr(4);
    const auto equals = after_key.find('=');
    if (equals == std::string_view::npos || !trim_ascii_white(after_key.substr(0, equals)).empty()) continue;
    std::string_view value = after_key.substr(equals + 1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

LaunchAtLoginAction launch_at_login_action(bool start_on_login, const std::optional<std::string>& exec,
                                           const std::optional<std::filesystem::path>& executable) {
  if (!start_on_login) return exec ? LaunchAtLoginAction::Disable : LaunchAtLoginAction::None;
  if (!executable) return LaunchAtLoginAction::None;
  if (!exec) return LaunchAtLoginAction::Enable;
  const std::string path = executable->string();
  if (same_ignoring_case_and_space(*exec, quote_command_path(path))) return LaunchAtLoginAction::None;
  if (same_ignoring_case_and_space(trim_quotes(*exec), path)) return LaunchAtLoginAction::None;
  return LaunchAtLoginAction::Enable;
}

}  // namespace kestrova
