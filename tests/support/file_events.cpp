/*
 * Turns the kernel's inotify records for one directory into a list of timed events. The watch
 * starts in the constructor and the kernel queues events from then on, so it must exist before the
 * action under test; collect then drains the queue until it stays quiet.
 */
#include "support/file_events.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrova::test {

DirectoryWatch::DirectoryWatch(const std::filesystem::path& dir) {
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  // A constructor that throws never gets its destructor run, so the descriptor is closed here by
  // hand.
  if (::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE) < 0) {
    ::close(fd_);
    throw std::runtime_error("inotify_add_watch failed");
  }
}

DirectoryWatch::~DirectoryWatch() {
  ::close(fd_);
}

std::vector<FileEvent> DirectoryWatch::collect(std::chrono::milliseconds quiet,
                                               std::chrono::milliseconds limit) {
  std::vector<FileEvent> events;
  const auto end = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // With quiet 200 ms and 50 ms left of the limit, the wait is 50 ms; past the limit it is 0.
    int wait = static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), quiet).count());
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return events;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // One time for the whole batch, so events from the same read share it.
    const auto now = std::chrono::steady_clock::now();
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: `len` counts the name with its padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0) continue;
      // Written stands for IN_CLOSE_WRITE, the one requested flag not tested below.
      FileEvent::Kind kind = FileEvent::Kind::Written;
      if (e->mask & IN_CREATE) kind = FileEvent::Kind::Created;
      if (e->mask & IN_MOVED_TO) kind = FileEvent::Kind::RenamedHere;
      if (e->mask & IN_DELETE) kind = FileEvent::Kind::Removed;
      events.push_back(FileEvent{kind, e->name, now});
    }
  }
}

std::size_t count_events(const std::vector<FileEvent>& events, FileEvent::Kind kind,
                         const std::string& name) {
  return static_cast<std::size_t>(
      std::ranges::count_if(events, [&](const FileEvent& e) { return e.kind == kind && e.name == name; }));
}

}  // namespace kestrova::test
