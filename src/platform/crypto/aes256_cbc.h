#pragma once
// AES-256 in CBC mode (FIPS 197, SP 800-38A) from OpenSSL's EVP interface. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrova::platform {

using AesBlock = std::array<std::uint8_t, 16>;
using Aes256Key = std::array<std::uint8_t, 32>;

enum class CbcPadding {
  Pkcs7,  // 1 to 16 bytes each holding the pad length (a whole block when the length is a multiple of 16)
  None,   // whole blocks only: the data must be a multiple of 16 bytes
};

// The ciphertext, or nothing when the data cannot be enciphered (`None` and a partial block).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> aes256_cbc_encrypt(
    const Aes256Key& key, const AesBlock& iv, std::span<const std::uint8_t> plain,
    CbcPadding padding = CbcPadding::Pkcs7);
// The plain text, or nothing when the ciphertext is not whole blocks or its padding is malformed.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> aes256_cbc_decrypt(
    const Aes256Key& key, const AesBlock& iv, std::span<const std::uint8_t> cipher,
    CbcPadding padding = CbcPadding::Pkcs7);

}  // namespace kestrova::platform
