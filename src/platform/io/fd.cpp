/*
 * Wraps POSIX descriptor calls so that a failure comes back as an errno value and an interrupted
 * read, write or poll starts again. Descriptors passed as int stay the caller's to close; UniqueFd
 * closes the one it holds.
 */
#include "platform/io/fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ByteSource fd_byte_source(int fd) {
  return [fd](std::span<char> buffer) -> std::expected<std::size_t, int> {
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      // Zero, read's mark for the end of input, is passed on as a count and not as an error.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(errno);
    }
  };
}

std::expected<std::optional<std::size_t>, int> wait_readable(std::span<const int> fds, int timeout_ms) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  for (;;) {
    const int r = ::poll(polled.data(), polled.size(), timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(errno);
    for (std::size_t i = 0; i < polled.size(); ++i)
      if (polled[i].revents != 0) return i;
    return std::nullopt;
  }
}

ByteSource stdin_byte_source() {
  return fd_byte_source(STDIN_FILENO);
}

std::expected<UniqueFd, int> create_new_file(const char* path) {
  UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(errno);
  struct stat st {};
  // errno is copied into the result before fd's destructor closes the file, so that close cannot
  // overwrite it.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EEXIST);
  // O_NONBLOCK was for the open alone; clearing just that bit keeps the other status flags.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A short write leaves the rest for the next turn: of 10 bytes with 4 taken, 6 remain.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string errno_text(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

void ignore_sigpipe() {
  // Holds for the whole process: a write to a closed pipe then fails with EPIPE, which write_all
  // returns.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace kestrova::platform
