#include "platform/process/executable_path.h"

#include <system_error>

namespace kestrova::platform {

std::expected<std::filesystem::path, int> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.value());
  return path;
}

}  // namespace kestrova::platform
