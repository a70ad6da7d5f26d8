/*
 * Computes a SigV4 signature in one pass. The headers are normalised and sorted, written into a
 * canonical request, and the hash of that goes into the string to sign. A key derived from the
 * secret through a chain of HMACs signs that string. The order and spelling of each piece are
 * fixed by the scheme, because the server rebuilds the same text and compares signatures.
 */
#include "app/cloud/sigv4.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text/ascii.h"
#include "common/text/hex.h"
#include "platform/crypto/primitives.h"

namespace kestrova {
namespace {

// Lets a raw digest serve as the key of the next HMAC. The view borrows the array, which must
// outlive its use.
std::string_view bytes_view(const std::array<std::uint8_t, 32>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// SigV4's "Trimall": no white space around the value, and each inner run of it as one space.
std::string trim_all(std::string_view value) {
  constexpr std::string_view kWhite = " \t\r\n\f\v";
  std::string out;
  // Copies word by word: "  a \t b " gives "a b". Text of white space alone ends the loop at once
  // and gives an empty string.
  for (std::size_t i = value.find_first_not_of(kWhite); i != std::string_view::npos;) {
    // The last word has no white space after it; min() turns that npos into the end of the text.
    const std::size_t end = std::min(value.find_first_of(kWhite, i), value.size());
    if (!out.empty()) out += ' ';
    out.append(value.substr(i, end - i));
    i = value.find_first_not_of(kWhite, end);
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  return platform::hmac_sha256(platform::as_bytes(key), platform::as_bytes(message));
}

std::string sha256_hex(std::string_view data) {
  return lower_hex(platform::sha256(platform::as_bytes(data)));
}

std::string uri_encode_byte(std::uint8_t byte) {
  const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '/' ||
                     byte == '_' || byte == '~';
  if (plain) return std::string(1, static_cast<char>(byte));
  // A space becomes "%20". '/' counts as plain above, so a whole path can be encoded byte by byte
  // and keep its separators.
  return fmt::format("%{:02X}", byte);
}

HeaderList sign_sigv4_request(const SigV4Input& input) {
  const std::string date = input.request_time.substr(0, 8);
  const std::string region = input.region.empty() ? "auto" : input.region;

  HeaderList headers{
      {"host", input.host}, {"x-amz-content-sha256", input.payload_hash}, {"x-amz-date", input.request_time}};
  for (const auto& [name, value] : input.extra_headers) headers.emplace_back(to_lower_ascii(name), value);
  // The sort must be stable: the fixed headers were put in first, and unique() keeps the first of
  // equal names, so an extra header cannot replace a fixed one. Names are lower-cased beforehand
  // so that equal ones meet.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  headers.erase(std::unique(headers.begin(), headers.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                headers.end());

  std::string signed_headers;
  std::string canonical_headers;
  for (const auto& [name, value] : headers) {
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
    canonical_headers += fmt::format("{}:{}\n", name, trim_all(value));
  }
  // The empty line after the path is the query string, which is always empty here. Each canonical
  // header ends with its own newline, so the next one in the format leaves the blank line required
  // before the signed names.
  const std::string canonical_request =
      fmt::format("{}\n{}\n\n{}\n{}\n{}", input.method, input.canonical_path, canonical_headers,
                  signed_headers, input.payload_hash);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, "s3");
  const std::string string_to_sign = fmt::format("{}\n{}\n{}\n{}", "AWS4-HMAC-SHA256", input.request_time,
                                                 scope, sha256_hex(canonical_request));

  // The chain takes date, region, service and terminator in the same order as the scope, which
  // ties the key to that day, region and service. Each call has finished reading the old key
  // before the assignment overwrites it.
  auto key = hmac_sha256(fmt::format("AWS4{}", input.secret_access_key), date);
  key = hmac_sha256(bytes_view(key), region);
  key = hmac_sha256(bytes_view(key), "s3");
  key = hmac_sha256(bytes_view(key), "aws4_request");
  const std::string signature = lower_hex(hmac_sha256(bytes_view(key), string_to_sign));

  // Added after the signed names were collected, since the signature cannot cover the header that
  // carries it.
  headers.emplace_back("authorization",
                       fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", "AWS4-HMAC-SHA256",
                                   input.access_key_id, scope, signed_headers, signature));
  return headers;
}

}  // namespace kestrova
