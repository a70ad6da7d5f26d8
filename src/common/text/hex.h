#pragma once
// Bytes as lower-case hexadecimal text, two digits a byte in byte order (digests in names and headers).

#include <cstdint>
#include <span>
#include <string>

namespace kestrova {

[[nodiscard]] inline std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace kestrova
