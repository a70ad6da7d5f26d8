#pragma once
// File descriptors: an owning wrapper and the few blocking operations the protocol code needs.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/text/line_reader.h"

namespace kestrova::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Reads from `fd` (not owned), retrying interrupted reads.
ByteSource fd_byte_source(int fd);
// Waits until one of `fds` is readable, hung up or in error, at most `timeout_ms` (negative: for ever).
// Gives the lowest such index, none on the timeout, errno when the wait fails. Interrupted waits retry.
[[nodiscard]] std::expected<std::optional<std::size_t>, int> wait_readable(std::span<const int> fds,
                                                                           int timeout_ms);
// The process's standard input.
ByteSource stdin_byte_source();

// Writes every byte, retrying interrupted and short writes; gives errno on failure.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes);

// A new regular file at `path`, opened for writing: created exclusively (O_EXCL), never through a
// symbolic link (O_NOFOLLOW) and never blocking on a FIFO (O_NONBLOCK while opening), so a name that is
// taken, by anything, is an error (EEXIST) and never written through. Permissions 0666 less the umask.
// Gives errno on failure.
[[nodiscard]] std::expected<UniqueFd, int> create_new_file(const char* path);

// Text of an errno value ("Broken pipe (os error 32)").
std::string errno_text(int error);

// A closed pipe must give a write error, not a dead process.
void ignore_sigpipe();

}  // namespace kestrova::platform
