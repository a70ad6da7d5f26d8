/*
 * Runs AES-256-CBC over a whole buffer in one call. Both public functions hand their arguments to
 * `run_cbc` and differ only in the direction they pass. Each call sets up its own context, feeds
 * the input once and collects the final block, so nothing is kept between calls.
 */
#include "platform/crypto/aes256_cbc.h"

#include <limits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace kestrova::platform {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The values are the ones EVP_CipherInit_ex takes for its last argument.
enum class Direction { Decrypt = 0, Encrypt = 1 };

std::optional<std::vector<std::uint8_t>> run_cbc(Direction direction, const Aes256Key& key,
                                                 const AesBlock& iv, std::span<const std::uint8_t> in,
                                                 CbcPadding padding) {
  // EVP counts lengths in `int`. The margin of 32 keeps the size cast below and the padded output
  // length within that range.
  if (in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - 32) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                        static_cast<int>(direction)) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), padding == CbcPadding::Pkcs7 ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // Padding adds at most one block: 20 bytes encrypt to 32, and 32 encrypt to 48.
  std::vector<std::uint8_t> out(in.size() + 16);
  int written = 0;
  int last = 0;
  // The final call writes after the `written` bytes. It is also where a partial block or malformed
  // padding is refused.
  if (EVP_CipherUpdate(context.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1) {
    // A decryption that fails at the end may already have put plain text here, so the buffer is
    // wiped before it is freed.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> aes256_cbc_encrypt(const Aes256Key& key, const AesBlock& iv,
                                                            std::span<const std::uint8_t> plain,
                                                            CbcPadding padding) {
  return run_cbc(Direction::Encrypt, key, iv, plain, padding);
}

std::optional<std::vector<std::uint8_t>> aes256_cbc_decrypt(const Aes256Key& key, const AesBlock& iv,
                                                            std::span<const std::uint8_t> cipher,
                                                            CbcPadding padding) {
  return run_cbc(Direction::Decrypt, key, iv, cipher, padding);
}

}  // namespace kestrova::platform
