/*
 * Checks the crypto helpers from outside: HMAC-SHA-256 and SHA-256 against fixed digests, base64
 * by round trip and by text it must refuse, and random bytes by comparing two draws. Digests pass
 * through hex, which writes two lowercase digits a byte, so expected values must be lowercase as
 * well. The tests share no state.
 */
#include "platform/crypto/primitives.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrova::platform {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(HmacSha256, Rfc4231) {
  struct Case {
    Bytes key, data;
    std::string_view expected;
  };
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // The key is the 25 bytes 0x01 to 0x19.
  Bytes key25;
  for (int i = 1; i <= 25; ++i) key25.push_back(static_cast<std::uint8_t>(i));
  const Case cases[] = {
      {Bytes(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key25, Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs "
            "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hex(hmac_sha256(cases[i].key, cases[i].data)), cases[i].expected);
  }
  EXPECT_EQ(hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, RoundTripsAndAcceptsOnlyCanonicalText) {
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto decoded = base64_decode(base64_encode(as_bytes(s)));
    ASSERT_TRUE(decoded) << s;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), s);
  }
  EXPECT_EQ(base64_encode(as_bytes("foobar")), "Zm9vYmFy");
  // "Zh==" has valid letters and padding, but one byte uses just 2 bits of the second letter, and
  // the 4 spare bits of h (33) are 0001 instead of zero; "Zg==" is the canonical form.
  for (std::string_view bad : {"Zg", "Zh==", "Zm9=Zm9v", "Zm9v\n", "Z===", "Zm9v====", "Zm*v", "Zm9"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

// Both arrays start zeroed, so a call that writes nothing leaves them equal and fails. Two random
// draws of 256 bits match with negligible chance.
TEST(RandomBytes, FillsTheBuffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrova::platform
