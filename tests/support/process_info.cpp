#include "support/process_info.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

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

bool still_running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state follows the name, which is in parentheses and may hold anything.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
         text[close + 2] != 'X';
}

}  // namespace kestrova::test
