#include "platform/io/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform {
namespace {

// Shared by every file of the process; each attempt takes the next value.
std::atomic<unsigned long long> temp_counter{0};

// Names taken by other files (left by a crash, or another writer) are skipped, a bounded number of
// times: a loop that cannot end is worse than a failed capture.
constexpr int kTempNameAttempts = 64;

std::string parent_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// An existing target that is not a regular file (a device, FIFO, socket, folder) must not be replaced.
std::expected<void, std::string> check_target(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  return {};
}

// A new file "{path}.{pid}.{n}.tmp" beside the target, or an error.
std::expected<std::pair<int, std::string>, int> create_named_temp(const std::string& path, mode_t mode) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string temp = fmt::format("{}.{}.{}.tmp", path, ::getpid(), temp_counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<OutputFile, std::string> OutputFile::create(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected("the path contains a NUL character");
  if (auto ok = check_target(path); !ok) return std::unexpected(std::move(ok).error());
  // Created with 0666, so the kernel applies the umask: reading the umask by setting it would race with
  // other threads creating files and could leave the process at 0.
  std::string temp;
  int fd = ::open(parent_folder(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {  // no unnamed files here (or no folder: the named attempt reports that)
    auto named = create_named_temp(path, 0666);
    if (!named) return std::unexpected(errno_text(named.error()));
    fd = named->first;
    temp = std::move(named->second);
  }
  std::FILE* stream = ::fdopen(fd, "wb");
  if (!stream) {
    int e = errno;
    ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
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
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  }
}

std::expected<void, std::string> OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
    return std::unexpected(errno_text(errno));
  return {};
}

// The written file to its target: a named temporary is renamed over it; an unnamed file is linked to it,
// or, when something is there already, linked beside it and renamed over it.
std::expected<void, std::string> OutputFile::place() {
  if (auto ok = check_target(path_); !ok) return ok;
  if (temp_path_.empty()) {
    const std::string self = fmt::format("/proc/self/fd/{}", ::fileno(stream_));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno != EEXIST) return std::unexpected(errno_text(errno));
    std::string temp;
    int attempt = 0;
    for (;; ++attempt) {
      if (attempt == kTempNameAttempts) return std::unexpected(errno_text(EEXIST));
      temp = fmt::format("{}.{}.{}.tmp", path_, ::getpid(), temp_counter.fetch_add(1));
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST) return std::unexpected(errno_text(errno));
    }
    temp_path_ = std::move(temp);
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) return std::unexpected(errno_text(errno));
  temp_path_.clear();
  return {};
}

std::expected<void, std::string> OutputFile::commit() {
  std::expected<void, std::string> result;
  if (std::fflush(stream_) != 0) {
    result = std::unexpected(errno_text(errno));
  } else {
    result = place();
  }
  std::FILE* stream = std::exchange(stream_, nullptr);
  if (std::fclose(stream) != 0 && result) result = std::unexpected(errno_text(errno));
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  return result;
}

}  // namespace kestrova::platform
