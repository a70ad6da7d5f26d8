/*
 * Walks a PNG's chunks from the signature to IEND, comparing each stored CRC with one computed
 * over the bytes read. The image data is not decompressed, so a match says nothing about the
 * pixels. Failed reads travel up as errors, while an early end of file or a broken rule gives
 * false.
 */
#include "platform/image/png_check.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/fs/input_file.h"

namespace kestrova::platform {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu;  // the format's own bound

// Exactly `out.size()` bytes, or false at the end of the file.
std::expected<bool, IoError> read_exact(InputFile& file, std::span<std::uint8_t> out) {
  // A read may return fewer bytes than asked for, so the span shrinks until it is filled.
  while (!out.empty()) {
    auto n = file.read(out);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return false;
    out = out.subspan(*n);
  }
  return true;
}

std::uint32_t big_endian(const std::uint8_t* bytes) {
  // Widened before the shift, since a byte of 0x80 or more would not fit a signed int: 00 00 01 02
  // gives 258.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

}  // namespace

std::expected<bool, IoError> png_file_is_whole(const std::filesystem::path& path) {
  auto file = InputFile::open_regular(path);
  if (!file) return std::unexpected(file.error());
  std::array<std::uint8_t, 8> head{};
  auto got = read_exact(*file, head);
  // `got` already holds the right answer for both cases, an error or false.
  if (!got || !*got) return got;
  if (head != kSignature) return false;

  std::vector<std::uint8_t> block(64 * 1024);
  bool first = true;
  bool seen_data = false;
  for (;;) {
    got = read_exact(*file, head);  // length and type
    if (!got || !*got) return got;
    const std::uint32_t length = big_endian(head.data());
    if (length > kMaxChunkLength) return false;
    // Points into `head`, which stays unchanged until the next chunk's header; the data goes to
    // `block`.
    const char* type = reinterpret_cast<const char*>(head.data() + 4);
    if (first && std::memcmp(type, "IHDR", 4) != 0) return false;
    first = false;
    if (std::memcmp(type, "IDAT", 4) == 0) seen_data = true;
    // The CRC covers the type and the data, not the length, and is carried on from block to block.
    uLong crc = crc32(0L, head.data() + 4, 4);
    for (std::uint32_t left = length; left > 0;) {
      const std::size_t take = std::min<std::size_t>(left, block.size());
      got = read_exact(*file, std::span(block.data(), take));
      if (!got || !*got) return got;
      crc = crc32(crc, block.data(), static_cast<uInt>(take));
      left -= static_cast<std::uint32_t>(take);
    }
    std::array<std::uint8_t, 4> stored{};
    got = read_exact(*file, stored);
    if (!got || !*got) return got;
    if (big_endian(stored.data()) != static_cast<std::uint32_t>(crc)) return false;
    if (std::memcmp(type, "IEND", 4) == 0) {
      // Asks for one byte past IEND: getting it means that something follows, so the answer is
      // false.
      std::array<std::uint8_t, 1> after{};
      auto more = read_exact(*file, after);
      if (!more) return std::unexpected(more.error());
      return seen_data && !*more;
    }
  }
}

}  // namespace kestrova::platform
