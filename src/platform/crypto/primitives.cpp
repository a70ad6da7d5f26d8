/*
 * Wraps OpenSSL's digests, HMAC and Base64 block coder, and the kernel's random generator, behind
 * spans and fixed-size arrays. The one-shot functions keep no state; `Sha512` owns a digest
 * context from construction to destruction, with any number of updates before its single finish.
 * Base64 decoding checks the text itself before OpenSSL sees it, because the library accepts more
 * than the canonical form.
 */
#include "platform/crypto/primitives.h"

#include <cerrno>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/random.h>

namespace kestrova::platform {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

Digest256 sha256(std::span<const std::uint8_t> data) {
  Digest256 digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

Digest256 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Digest256 digest{};
  unsigned int length = 0;
  static const std::uint8_t empty = 0;  // HMAC wants a non-null key pointer
  HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(),
       data.size(), digest.data(), &length);
  return digest;
}

Sha512::Sha512() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha512(), nullptr);
}

Sha512::~Sha512() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha512::update(std::span<const std::uint8_t> data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data.data(), data.size());
}

std::array<std::uint8_t, 64> Sha512::finish() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
  return digest;
}

// Differing lengths return at once, so the running time hides only where the contents differ, not
// that the sizes do.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  // A bit set by one differing pair stays set, so the result is zero only when every pair matched.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

std::string base64_encode(std::span<const std::uint8_t> data) {
  // Four characters for each group of three bytes begun: 4 bytes need 4 * (6 / 3) = 8. The
  // terminating NUL that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string text(4 * ((data.size() + 2) / 3), '\0');
  if (!data.empty()) {
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(written));
  }
  return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  // Counting stops at two, so a third "=" is treated as data below and refused, as it is not in
  // the alphabet.
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  // EVP_DecodeBlock skips white space around the text, so such characters have to be refused here.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (kAlphabet.find(text[i]) == std::string_view::npos) return std::nullopt;
  }
  // The bits that padding leaves unused must be zero, so each byte string has one text.
  const auto last = kAlphabet.find(text[text.size() - 1 - padding]);
  // One "=" leaves 2 unused bits in the last character, two leave 4. "QQ==" passes, since Q is 16
  // (010000); "QR==" is refused, since R is 17 (010001).
  if ((padding == 1 && (last & 0x03) != 0) || (padding == 2 && (last & 0x0f) != 0)) return std::nullopt;

  Bytes out(text.size() / 4 * 3);
  int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes: "QQ==" reports 3, and taking off 2 leaves
  // the one real byte.
  out.resize(static_cast<std::size_t>(decoded) - padding);
  return out;
}

std::expected<void, int> random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so the loop continues from where it stopped.
  // An empty span succeeds without a call.
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      // A signal arrived before any bytes were delivered; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kestrova::platform
