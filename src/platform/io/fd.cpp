#include "platform/io/fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>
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
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(errno);
    }
  };
}

ByteSource stdin_byte_source() {
  return fd_byte_source(STDIN_FILENO);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kestrova::platform
