#include "support/process_info.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kestrova::test {

std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(std::move(name));
  }
  return names;
}

bool has_thread_named(pid_t pid, std::string_view name) {
  auto names = thread_names(pid);
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace kestrova::test
