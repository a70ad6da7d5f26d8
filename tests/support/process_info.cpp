/*
 * Answers questions about processes by reading the text files under /proc at the moment of the
 * call, so each result is a snapshot. A process already gone by then shows up as an empty list or
 * false, not as an error. has_thread_named searches the list thread_names builds; the other
 * functions each parse a file format of their own.
 */
#include "support/process_info.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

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
  // In "42 (a) b) S 1" the last ')' stands right before " S", so the state is two characters on;
  // counting from the first would read 'b'. A missing process leaves the text empty, which gives
  // npos and false.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
         text[close + 2] != 'X';
}

std::vector<pid_t> daemon_children(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    // Scanning starts past the name: " S 812 ..." gives state S and parent 812.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    std::string cmdline;
    std::getline(std::ifstream(entry.path() / "cmdline"), cmdline, '\n');
    // The arguments are separated by NUL bytes, which std::string keeps, so the search covers them
    // all and not just the program name.
    if (cmdline.find(std::string("--daemon")) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<std::size_t> mapping_sizes(pid_t pid, std::string_view path) {
  std::vector<std::size_t> sizes;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  // "start-end perms offset device inode   path", the path last and possibly with spaces.
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    std::string rest;
    std::getline(fields >> std::ws, rest);
    if (rest != path) continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    // Both ends are hexadecimal and the end is exclusive: "7f10a000-7f10c000" gives 0x2000, that
    // is 8192 bytes.
    sizes.push_back(std::stoull(range.substr(dash + 1), nullptr, 16) -
                    std::stoull(range.substr(0, dash), nullptr, 16));
  }
  return sizes;
}

}  // namespace kestrova::test
