/*
 * Finds executables by reading the `exe` links under /proc, turning a failed read into its error
 * number.
 */
#include "platform/process/executable_path.h"

#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace kestrova::platform {

std::expected<std::filesystem::path, int> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.value());
  return path;
}

std::expected<std::filesystem::path, int> process_executable_path(std::uint32_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::unexpected(ec.value());
  // Linux appends this mark to the link text once the file is unlinked: "/usr/bin/app (deleted)"
  // becomes "/usr/bin/app", which may now name a newer file.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace kestrova::platform
