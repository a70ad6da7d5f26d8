/*
 * Reads the running executable's link under /proc and names the calling thread.
 */
#include "platform/process/self.h"

#include <pthread.h>

#include <string>
#include <system_error>

namespace kestrova::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

void set_current_thread_name(std::string_view name) {
  // The copy adds the terminating null a string_view may lack; shorter names pass whole.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace kestrova::platform
