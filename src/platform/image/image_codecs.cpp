#include "platform/image/image_codecs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "platform/image/codec_module.h"
#include "platform/memory/release_memory.h"
#include "platform/process/shared_module.h"

namespace kestrova::platform {

namespace {

const std::expected<const CodecFunctions*, std::string>& codec_module() {
  static const auto module = module_table<CodecFunctions>("kestrova-codecs.so", "kestrova_codec_functions");
  return module;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const JpegEncodeInput& input) {
  const auto& module = codec_module();
  if (!module) return std::unexpected("the image codecs cannot be loaded: " + module.error());
  return (*module)->encode_jpeg(input);
}

std::expected<DecodedImage, ImageDecodeError> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                                 bool for_editor) {
  const auto& module = codec_module();
  if (!module) {
    return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Decoding,
                                            "the image codecs cannot be loaded: " + module.error()});
  }
  return (*module)->decode_image_bytes(bytes, for_editor);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::span<const std::uint8_t> bytes) {
  // The signature, then the IHDR chunk's length and name, then its big-endian width and height.
  constexpr std::string_view kStart("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kStart.data(), kStart.size()) != 0) return std::nullopt;
  auto word = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  return std::pair(word(16), word(20));
}

std::expected<std::vector<std::uint8_t>, ImageDecodeError> read_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, std::strerror(errno)});
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, std::strerror(errno)});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, "not a regular file"});
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileSize) {
    return std::unexpected(ImageDecodeError{
        ImageDecodeErrorKind::Io, fmt::format("the file is larger than {} MiB", kMaxImageFileSize >> 20)});
  }
  // Read straight into pages faulted in with one call: a 4K capture's file is thousands of pages.
  const auto expected = static_cast<std::size_t>(st.st_size);
  std::vector<std::uint8_t> bytes;
  // One byte over, so that the read that finds the end needs no larger buffer (a copy of the whole file).
  bytes.reserve(expected + 1);
  prefault_huge_pages(bytes.data(), expected);
  bytes.resize(expected + 1);
  std::size_t have = 0;
  for (;;) {
    // A file that grew since its size was read is read to its end all the same.
    if (have == bytes.size()) bytes.resize(have + 65536);
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, std::strerror(errno)});
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

std::optional<std::int64_t> regular_file_mtime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace kestrova::platform
