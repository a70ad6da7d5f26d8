#pragma once
// Watches one directory with inotify and reports what happened to the files in it, with when it happened,
// so tests observe real creations and renames rather than counters of the code under test.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

struct FileEvent {
  enum class Kind { Created, RenamedHere, Written, Removed };
  Kind kind;
  std::string name;
  std::chrono::steady_clock::time_point at;  // when this watcher read it
};

class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::filesystem::path& dir);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Everything that happened until `quiet` passes without an event (or `limit` in all).
  std::vector<FileEvent> collect(std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

// How many events of `kind` name `name`.
[[nodiscard]] std::size_t count_events(const std::vector<FileEvent>& events, FileEvent::Kind kind,
                                       const std::string& name);

}  // namespace kestrova::test
