#pragma once
// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds), fed in pieces.
// Used where a name must be the same in every copy of the program, never as a secret-keyed hash.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova {

class SipHasher13 {
 public:
  // The key as two little-endian 64-bit halves.
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  // Appends bytes; pieces concatenate (writing "ab" equals writing "a" then "b").
  void write(std::string_view bytes);
  // Appends `value` as 8 bytes, little-endian.
  void write_u64(std::uint64_t value);
  // The hash of everything written so far; the hasher stays usable.
  [[nodiscard]] std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // bytes not yet forming a whole block, little-endian
  std::size_t tail_size_ = 0;  // 0..7
  std::uint64_t length_ = 0;   // total bytes written
};

}  // namespace kestrova
