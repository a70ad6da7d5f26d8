#include "app/config/aes256.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrova {
namespace {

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
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(Aes256, Fips197AppendixC3) {
  Aes256 cipher(unhex_array<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
  const auto plain = unhex_array<16>("00112233445566778899aabbccddeeff");
  const auto expected = unhex_array<16>("8ea2b7ca516745bfeafc49904b496089");
  EXPECT_EQ(cipher.encrypt_block(plain), expected);
  EXPECT_EQ(cipher.decrypt_block(expected), plain);
}

TEST(Aes256, CbcSp80038aF25AndF26) {
  const auto key = unhex_array<32>("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto iv = unhex_array<16>("000102030405060708090a0b0c0d0e0f");
  const auto plain = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto cipher = unhex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  EXPECT_EQ(aes256_cbc_encrypt(key, iv, plain), cipher);
  EXPECT_EQ(aes256_cbc_decrypt(key, iv, cipher), plain);
}

TEST(Pkcs7, PadsOneToSixteenBytesAndRefusesMalformedPadding) {
  EXPECT_EQ(pkcs7_pad(std::vector<std::uint8_t>(16, 'x')).size(), 32u);
  EXPECT_EQ(pkcs7_pad(std::vector<std::uint8_t>(15, 'x')).back(), 1);
  EXPECT_EQ(pkcs7_pad({}), std::vector<std::uint8_t>(16, 16));
  auto padded = pkcs7_pad(std::vector<std::uint8_t>{'a', 'b'});
  EXPECT_EQ(pkcs7_unpad(padded), (std::vector<std::uint8_t>{'a', 'b'}));

  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, std::vector<std::uint8_t>(16, 0), std::vector<std::uint8_t>(16, 17), {1, 2, 3, 3, 2}, {4, 4, 4}};
  for (const auto& b : bad) EXPECT_FALSE(pkcs7_unpad(b));
}

}  // namespace
}  // namespace kestrova
