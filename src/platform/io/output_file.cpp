#include "platform/io/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform {
namespace {

// Shared by every file of the process; each attempt takes the next value.
std::atomic<unsigned long long> temp_counter{0};

}  // namespace

std::expected<OutputFile, std::string> OutputFile::create(const std::string& path) {
  // Created exclusively with 0666, so the kernel applies the umask: reading the umask by setting it
  // would race with other threads creating files and could leave the process at 0.
  std::string temp;
  int fd = -1;
  for (;;) {
    temp = fmt::format("{}.{}.{}.tmp", path, ::getpid(), temp_counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) return std::unexpected(errno_text(errno));  // a name left by a crash is skipped
  }
  std::FILE* stream = ::fdopen(fd, "wb");
  if (!stream) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(e));
  }
  std::setvbuf(stream, nullptr, _IOFBF, 1 << 20);
  return OutputFile(stream, std::move(temp), path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      temp_path_(std::move(other.temp_path_)),
      path_(std::move(other.path_)) {}

OutputFile::~OutputFile() {
  if (stream_) {
    std::fclose(stream_);
    ::unlink(temp_path_.c_str());
  }
}

std::expected<void, std::string> OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
    return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> OutputFile::commit() {
  std::FILE* stream = std::exchange(stream_, nullptr);
  bool ok = std::fflush(stream) == 0;
  int e = errno;
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp_path_.c_str());
    return std::unexpected(errno_text(e));
  }
  return {};
}

}  // namespace kestrova::platform
