// SipHash-1-3 against published vectors of the reference implementation (cROUNDS=1, dROUNDS=3):
// messages 00 01 02 ... of each length, under the zero key and under the key 00 01 .. 0f.

#include "app/util/siphash.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Byte i has the value i, which fits a char for the short lengths used here, 21 at most.
std::string counting_bytes(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

struct Vector {
  std::size_t length;
  std::uint64_t expected;
};

TEST(SipHash13, MatchesReferenceVectors) {
  // The key bytes 00 to 0f as two words read low byte first, so byte 00 ends up lowest in k0 and
  // byte 08 lowest in k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  for (auto [length, expected] : {Vector{0, 0xabac0158050fc4dcULL}, Vector{1, 0xc9f49bf37d57ca93ULL},
                                  Vector{8, 0x369095118d299a8eULL}, Vector{15, 0xd320d86d2a519956ULL}}) {
    SCOPED_TRACE(length);
    SipHasher13 hasher(k0, k1);
    hasher.write(counting_bytes(length));
    EXPECT_EQ(hasher.finish(), expected);
  }
  // The default constructor stands for the zero key. Lengths 7, 8, 15 and 16 lie on both sides of
  // the eight-byte block boundary.
  for (auto [length, expected] : {Vector{0, 0xd1fba762150c532cULL}, Vector{1, 0x68a914128e01e473ULL},
                                  Vector{7, 0x2f098ab0c751325aULL}, Vector{8, 0xead411e67ebe2eeaULL},
                                  Vector{15, 0xf30eb725bb91c9eaULL}, Vector{16, 0x8972188433a5c5b7ULL}}) {
    SCOPED_TRACE(length);
    SipHasher13 hasher;
    hasher.write(counting_bytes(length));
    EXPECT_EQ(hasher.finish(), expected);
  }
}

// 21 bytes are two full blocks and five bytes over, so the splits cover empty pieces, block edges
// and a partly filled block that the second piece completes.
TEST(SipHash13, PiecesConcatenate) {
  const std::string message = counting_bytes(21);
  SipHasher13 whole;
  whole.write(message);
  for (std::size_t split = 0; split <= message.size(); ++split) {
    SCOPED_TRACE(split);
    SipHasher13 pieces;
    pieces.write(std::string_view(message).substr(0, split));
    pieces.write(std::string_view(message).substr(split));
    // The same whole hasher is finished again for each split, so finishing must leave its state
    // unchanged.
    EXPECT_EQ(pieces.finish(), whole.finish());
  }
  SipHasher13 word, bytes;
  // A word counts as its eight bytes, lowest first: 00, 01 up to 07.
  word.write_u64(0x0706050403020100ULL);
  bytes.write(counting_bytes(8));
  EXPECT_EQ(word.finish(), bytes.finish());
}

}  // namespace
}  // namespace kestrova
