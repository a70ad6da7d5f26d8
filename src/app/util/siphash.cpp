/*
 * Computes a keyed 64-bit SipHash-1-3: one mixing round per 8-byte block and three at the end.
 * Input gathers in `tail_` until a block is full, so how it is split between writes does not
 * matter: "ab" then "c" hashes like "abc".
 */
#include "app/util/siphash.h"

#include <bit>

namespace kestrova {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t block) {
    v3 ^= block;
    round();
    v0 ^= block;
  }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(std::string_view bytes) {
  State s{v0_, v1_, v2_, v3_};
  // `unsigned char` keeps bytes from 0x80 up from being sign-extended into the higher bytes.
  for (unsigned char byte : bytes) {
    tail_ |= std::uint64_t{byte} << (8 * tail_size_);
    if (++tail_size_ == 8) {
      s.compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
  length_ += bytes.size();
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher13::write_u64(std::uint64_t value) {
  char bytes[8];
  // Lowest byte first, whatever the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher13::finish() const {
  State s{v0_, v1_, v2_, v3_};
  // At most 7 bytes wait in the tail, so the top byte is free for the length modulo 256. Working
  // on a copy lets writing continue afterwards.
  s.compress(tail_ | (length_ << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kestrova
