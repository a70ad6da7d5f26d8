#pragma once
// A real grey PNG of any size, however long a side (1 × 100,000,000 is a 200 KB file), compressed as it is
// written so the test never holds its pixels; python3's zlib makes it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/xvfb_server.h"

namespace kestrova::test {

// Every pixel mid grey, 8 bits; true when the file was written.
inline bool write_grey_png(const std::filesystem::path& path, std::uint64_t width, std::uint64_t height) {
  static constexpr const char* kScript = R"(
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
c, out, piece = zlib.compressobj(9), bytearray(), b'\x80' * (1 << 20)
if w < len(piece):
    row = b'\x00' + piece[:w]
    per, left = max(1, len(piece) // len(row)), h
    while left:
        n = min(per, left)
        out += c.compress(row * n)
        left -= n
else:
    for _ in range(h):
        out += c.compress(b'\x00')
        left = w
        while left:
            n = min(len(piece), left)
            out += c.compress(piece[:n])
            left -= n
out += c.flush()
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
with open(path, 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) +
            chunk(b'IDAT', bytes(out)) + chunk(b'IEND', b''))
)";
  return run_command({"python3", "-c", kScript, path.string(), std::to_string(width), std::to_string(height)})
             .exit_code == 0;
}

}  // namespace kestrova::test
