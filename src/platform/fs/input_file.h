#pragma once
// A regular file opened for streaming its bytes (uploads of recordings several GB long). One thread at a
// time; no locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_status.h"
#include "platform/io/fd.h"

namespace kestrova::platform {

class InputFile {
 public:
  // Opened without blocking and checked on the descriptor: a FIFO or a device is refused
  // (`InvalidInput`) rather than waited on.
  [[nodiscard]] static std::expected<InputFile, IoError> open_regular(const std::filesystem::path& path);

  [[nodiscard]] std::uint64_t size() const { return stamp_.size; }
  // The file's stamp when it was opened.
  [[nodiscard]] const FileStamp& stamp() const { return stamp_; }
  // Up to `out.size()` bytes from the current position; 0 at the end.
  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out);
  // Exactly `out.size()` bytes from `offset` on, the position untouched; `UnexpectedEnd` when the file
  // ends first.
  [[nodiscard]] std::expected<void, IoError> read_at(std::uint64_t offset, std::span<char> out);

 private:
  InputFile(UniqueFd fd, FileStamp stamp, std::filesystem::path path)
      : fd_(std::move(fd)), stamp_(stamp), path_(std::move(path)) {}
  UniqueFd fd_;
  FileStamp stamp_;
  std::filesystem::path path_;
};

}  // namespace kestrova::platform
