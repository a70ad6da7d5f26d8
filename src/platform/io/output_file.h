#pragma once
// A file that appears at its target whole or not at all: written unnamed (O_TMPFILE in the target's
// folder) and linked into place on `commit`, so a process killed mid-write leaves nothing behind. Where
// the file system has no unnamed files, it is written under a temporary name beside the target and
// renamed over it. Dropped without commit, the file is discarded. One thread at a time.
//
// The target must be a regular file or absent: a device, FIFO, socket or folder at the path (after
// following a final symbolic link) is refused, never replaced.

#include <cstdio>
#include <expected>
#include <span>
#include <string>

namespace kestrova::platform {

class OutputFile {
 public:
  // Errors: "not a regular file", "the path contains a NUL character", or the system's text ("No such
  // file or directory"). Permissions are 0666 less the umask.
  static std::expected<OutputFile, std::string> create(const std::string& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Buffered; errors are the system's text.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // Flushes, puts the file in place (refusing a target that stopped being a regular file meanwhile) and
  // closes it.
  std::expected<void, std::string> commit();

  // For encoders that write through stdio themselves (libpng). Valid until commit.
  [[nodiscard]] std::FILE* stream() { return stream_; }

 private:
  OutputFile(std::FILE* stream, std::string temp_path, std::string path)
      : stream_(stream), temp_path_(std::move(temp_path)), path_(std::move(path)) {}
  std::expected<void, std::string> place();
  std::FILE* stream_ = nullptr;
  std::string temp_path_;  // empty for an unnamed file
  std::string path_;
};

}  // namespace kestrova::platform
