#pragma once
// AWS Signature Version 4 for S3-compatible storage: header form, service "s3", no query string.
// Pure functions; any thread. Nothing random or clock-dependent enters a signature: the caller passes
// the request time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SigV4Input {
  std::string method;
  std::string host;            // the Host header as sent (`host_as_sent`: no default port), no scheme
  std::string canonical_path;  // already percent-encoded
  std::string region;          // empty signs as "auto"
  std::string access_key_id;
  std::string secret_access_key;
  std::string payload_hash;  // the "x-amz-content-sha256" value
  std::string request_time;  // UTC "%Y%m%dT%H%M%SZ" (16 characters; the first 8 are the date)
  HeaderList extra_headers;
};

// The signed headers sorted by lower-case name (a fixed header wins over an extra one of the same
// name; values as given, untrimmed), then "authorization". The signature covers each value with its outer
// white space removed and each inner run of it squeezed to one space, as SigV4 asks.
[[nodiscard]] HeaderList sign_sigv4_request(const SigV4Input& input);

// ASCII letters, digits and "-._~/" as themselves; any other byte as "%" and two upper-case hex digits.
[[nodiscard]] std::string uri_encode_byte(std::uint8_t byte);

[[nodiscard]] std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal of SHA-256.
[[nodiscard]] std::string sha256_hex(std::string_view data);

}  // namespace kestrova
