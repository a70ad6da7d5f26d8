/*
 * Checks AES-256-CBC in both directions against known vectors, then the limits of PKCS#7 padding.
 * The vectors run with padding off, so the ciphertext has the plaintext's length and can be
 * compared whole. Malformed input must come back as an empty result.
 */
#include "platform/crypto/aes256_cbc.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrova::platform {
namespace {

// Reads two digits per byte; an odd last digit is dropped, so "0a1" gives the single byte 0x0a.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> unhex_array(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  auto bytes = unhex(hex);
  // The copy has no bound of its own: `hex` must decode to at most N bytes, and fewer leave zeros
  // at the end.
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

using Bytes = std::vector<std::uint8_t>;

TEST(Aes256Cbc, Fips197AppendixC3) {
  // One block under a zero IV is the bare block cipher.
  const auto key = unhex_array<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const AesBlock zero_iv{};
  const Bytes plain = unhex("00112233445566778899aabbccddeeff");
  const Bytes expected = unhex("8ea2b7ca516745bfeafc49904b496089");
  EXPECT_EQ(aes256_cbc_encrypt(key, zero_iv, plain, CbcPadding::None), expected);
  EXPECT_EQ(aes256_cbc_decrypt(key, zero_iv, expected, CbcPadding::None), plain);
}

TEST(Aes256Cbc, Sp80038aF25AndF26) {
  const auto key = unhex_array<32>("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto iv = unhex_array<16>("000102030405060708090a0b0c0d0e0f");
  const auto plain = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto cipher = unhex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  EXPECT_EQ(aes256_cbc_encrypt(key, iv, plain, CbcPadding::None), cipher);
  EXPECT_EQ(aes256_cbc_decrypt(key, iv, cipher, CbcPadding::None), plain);
  // Fifteen bytes are not a whole block, and with padding off nothing may fill the gap.
  EXPECT_FALSE(aes256_cbc_encrypt(key, iv, Bytes(15, 'x'), CbcPadding::None));
}

TEST(Aes256Cbc, Pkcs7PadsOneToSixteenBytesAndRefusesMalformedPadding) {
  const Aes256Key key{1, 2, 3};
  const AesBlock iv{4, 5, 6};
  struct Case {
    std::size_t plain_size, cipher_size;
  };
  // Padding adds at least one byte: 15 grows by 1 to 16, while 16 already fills its block and
  // gains a whole one, giving 32.
  for (const Case c : {Case{0, 16}, Case{2, 16}, Case{15, 16}, Case{16, 32}, Case{17, 32}}) {
    SCOPED_TRACE(c.plain_size);
    const Bytes plain(c.plain_size, 'x');
    auto sealed = aes256_cbc_encrypt(key, iv, plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), c.cipher_size);
    EXPECT_EQ(aes256_cbc_decrypt(key, iv, *sealed), plain);
  }
  // The last block's bytes as padding sees them, enciphered without padding and opened with it.
  auto padded_with = [&](Bytes block) {
    // Encrypting raw lets a test choose padding bytes that the padded encryption would never
    // produce.
    auto raw = aes256_cbc_encrypt(key, iv, block, CbcPadding::None);
    EXPECT_TRUE(raw);
    return aes256_cbc_decrypt(key, iv, *raw);
  };
  EXPECT_EQ(padded_with(Bytes(16, 16)), Bytes{});
  Bytes two = Bytes(14, 'a');
  two.insert(two.end(), {2, 2});
  EXPECT_EQ(padded_with(two), Bytes(14, 'a'));
  // Lengths 0 and 17 fall outside 1 to 16. The third block ends in 3, but its last three bytes are
  // 2, 3, 3, so every padding byte has to be checked, not just the last.
  const std::vector<Bytes> bad = {
      Bytes(16, 0), Bytes(16, 17), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 3, 2, 3, 3}};
  for (const Bytes& b : bad) EXPECT_FALSE(padded_with(b));
  // Padded ciphertext holds at least one block, so empty input is refused, as are 20 bytes, which
  // are no multiple of 16.
  EXPECT_FALSE(aes256_cbc_decrypt(key, iv, Bytes{}));
  EXPECT_FALSE(aes256_cbc_decrypt(key, iv, Bytes(20, 0)));
}

}  // namespace
}  // namespace kestrova::platform
