#pragma once
// AES-256 (FIPS 197) and CBC chaining (SP 800-38A), our own code so the credential format does not hang on a
// library's cipher API. Table-driven S-box: fine for data at rest, not meant for an attacker on the same
// core. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

using AesBlock = std::array<std::uint8_t, 16>;
using Aes256Key = std::array<std::uint8_t, 32>;

class Aes256 {
 public:
  explicit Aes256(const Aes256Key& key);  // expands the 15 round keys
  ~Aes256();                              // wipes them
  Aes256(const Aes256&) = delete;
  Aes256& operator=(const Aes256&) = delete;

  [[nodiscard]] AesBlock encrypt_block(const AesBlock& in) const;
  [[nodiscard]] AesBlock decrypt_block(const AesBlock& in) const;

 private:
  std::array<std::uint8_t, 240> round_keys_{};
};

// CBC over whole blocks; `data` must be a multiple of 16 bytes (padding is the caller's).
[[nodiscard]] std::vector<std::uint8_t> aes256_cbc_encrypt(const Aes256Key& key, const AesBlock& iv,
                                                           std::span<const std::uint8_t> data);
[[nodiscard]] std::vector<std::uint8_t> aes256_cbc_decrypt(const Aes256Key& key, const AesBlock& iv,
                                                           std::span<const std::uint8_t> data);

// PKCS#7: 1 to 16 bytes each holding the pad length (a whole block when the length is a multiple of 16).
[[nodiscard]] std::vector<std::uint8_t> pkcs7_pad(std::span<const std::uint8_t> data);
// The data without its padding, or nothing when the padding is malformed.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> pkcs7_unpad(std::span<const std::uint8_t> data);

}  // namespace kestrova
