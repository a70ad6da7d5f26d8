#pragma once
// Hashes, MACs, Base64 and random bytes from the system's libraries (OpenSSL, getrandom). Pure functions
// apart from the random generator; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

using Bytes = std::vector<std::uint8_t>;
using Digest256 = std::array<std::uint8_t, 32>;

[[nodiscard]] Digest256 sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Digest256 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// SHA-512 over data fed piece by piece (a download hashed while it is written).
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  void update(std::span<const std::uint8_t> data);
  // The 64-byte digest; the hasher is spent afterwards.
  [[nodiscard]] std::array<std::uint8_t, 64> finish();

 private:
  void* context_;  // EVP_MD_CTX
};

// Compares every byte, with no early exit.
[[nodiscard]] bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> data);
// Only canonical text decodes: length a multiple of 4, at most two "=" at the end, unused bits zero.
[[nodiscard]] std::optional<Bytes> base64_decode(std::string_view text);

// Fills `out` from the kernel's random generator; the errno on failure.
[[nodiscard]] std::expected<void, int> random_bytes(std::span<std::uint8_t> out);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kestrova::platform
