#pragma once
// A file written under a temporary name beside its target and renamed over it on `commit`: readers of
// the target see the old file or the whole new one, never a partial write. Dropped without commit, the
// temporary is removed. One thread at a time.

#include <cstdio>
#include <expected>
#include <span>
#include <string>

namespace kestrova::platform {

class OutputFile {
 public:
  // Creates the temporary ("{path}.{pid}.{n}.tmp" beside it, 0666 less the umask). Error: the system's
  // text ("No such file or directory").
  static std::expected<OutputFile, std::string> create(const std::string& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Buffered; errors are the system's text.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // Flushes, closes and renames over the target.
  std::expected<void, std::string> commit();

  // For encoders that write through stdio themselves (libpng). Valid until commit.
  [[nodiscard]] std::FILE* stream() { return stream_; }

 private:
  OutputFile(std::FILE* stream, std::string temp_path, std::string path)
      : stream_(stream), temp_path_(std::move(temp_path)), path_(std::move(path)) {}
  std::FILE* stream_ = nullptr;
  std::string temp_path_;
  std::string path_;
};

}  // namespace kestrova::platform
