#include "platform/image/image_codecs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/image/codec_module.h"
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

std::expected<std::vector<std::uint8_t>, ImageDecodeError> read_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, std::strerror(errno)});
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, std::strerror(errno)});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, "not a regular file"});
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Io, std::strerror(errno)});
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

std::optional<std::int64_t> regular_file_mtime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace kestrova::platform
