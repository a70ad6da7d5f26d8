#pragma once
// A new file written piece by piece and made durable before it is used (a downloaded package). Created
// exclusively for its owner (0600, never through a symbolic link). One thread at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/io/fd.h"

namespace kestrova::platform {

class StreamFile {
 public:
  // Errors are the system's text naming the path.
  [[nodiscard]] static std::expected<StreamFile, std::string> create(const std::filesystem::path& path);

  [[nodiscard]] std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // fsync, then close.
  [[nodiscard]] std::expected<void, std::string> sync_and_close();

 private:
  StreamFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace kestrova::platform
