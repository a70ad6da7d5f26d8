#include "platform/io/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform {

std::expected<OutputFile, std::string> OutputFile::create(const std::string& path) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // mkostemp makes 0600; a capture gets the usual permissions of a new file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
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
