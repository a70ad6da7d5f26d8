/*
 * Writes one new file through a single descriptor: created, filled by any number of writes, then
 * flushed and closed. The object is spent after a successful close, since it has given up its
 * descriptor. A failure comes back as text naming the step and the path.
 */
#include "platform/fs/stream_file.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace kestrova::platform {

std::expected<StreamFile, std::string> StreamFile::create(const std::filesystem::path& path) {
  // With O_CREAT, O_EXCL makes an existing path fail, even a dangling link.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(fmt::format("create {}: {}", path.string(), errno_text(errno)));
  return StreamFile(std::move(fd), path);
}

std::expected<void, std::string> StreamFile::write(std::span<const std::uint8_t> bytes) {
  auto written = write_all(fd_.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!written)
    return std::unexpected(fmt::format("write {}: {}", path_.string(), errno_text(written.error())));
  return {};
}

std::expected<void, std::string> StreamFile::sync_and_close() {
  if (::fsync(fd_.get()) != 0)
    return std::unexpected(fmt::format("fsync {}: {}", path_.string(), errno_text(errno)));
  if (::close(fd_.release()) != 0) {
    return std::unexpected(fmt::format("close {}: {}", path_.string(), errno_text(errno)));
  }
  return {};
}

}  // namespace kestrova::platform
