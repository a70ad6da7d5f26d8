/*
 * Mixes a byte string into 32 bits: whole 4-byte blocks first, then the one to three bytes left
 * over, then a last run of shifts. Sums wrap modulo 2^32, and a change to any shift or cast
 * changes the ids.
 */
#include "app/util/super_fast_hash.h"

namespace kestrova {
namespace {

// Put together byte by byte, low byte first, so alignment and the machine's byte order do not
// matter: 0x34 0x12 gives 0x1234.
std::uint32_t read16(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8);
}

// A trailing byte as the reference reads it: sign-extended.
std::uint32_t signed_byte(unsigned char byte) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
}

}  // namespace

std::uint32_t super_fast_hash(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint32_t hash = static_cast<std::uint32_t>(bytes.size());
  // Eleven bytes make two blocks and a remainder of 3.
  const std::size_t remainder = bytes.size() & 3;
  for (std::size_t blocks = bytes.size() >> 2; blocks > 0; --blocks) {
    hash += read16(data);
    const std::uint32_t tmp = (read16(data + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    data += 4;
    hash += hash >> 11;
  }
  switch (remainder) {
    case 3:
      hash += read16(data);
      hash ^= hash << 16;
      hash ^= signed_byte(data[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += read16(data);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      hash += signed_byte(data[0]);
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
    default:
      break;
  }
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 4;
  hash += hash >> 17;
  hash ^= hash << 25;
  hash += hash >> 6;
  return hash;
}

}  // namespace kestrova
