// The signer against AWS's published example and against botocore's S3SigV4Auth on generated requests.

#include "app/cloud/sigv4.h"

#include <gtest/gtest.h>

#include "app/config/endpoint_text.h"
#include "common/json/json.h"
#include "support/subprocess.h"

namespace kestrova {
namespace {

const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "<missing>";
}

// "GET /test.txt" of the S3 documentation's header-signing examples.
TEST(SigV4, PublishedGetObjectExample) {
  const HeaderList headers = sign_sigv4_request(SigV4Input{
      .method = "GET",
      .host = "examplebucket.s3.amazonaws.com",
      .canonical_path = "/test.txt",
      .region = "us-east-1",
      .access_key_id = "AKIAIOSFODNN7EXAMPLE",
      .secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
      .payload_hash = kEmptySha256,
      .request_time = "20130524T000000Z",
      .extra_headers = {{"Range", "bytes=0-9"}},
  });
  EXPECT_EQ(header(headers, "authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "range", "x-amz-content-sha256", "x-amz-date",
                                             "authorization"}));
}

TEST(SigV4, MatchesBotocoreOnGeneratedRequests) {
  test::Subprocess reference({"/usr/bin/python3", KESTROVA_CLOUD_SCRIPTS "/sigv4_reference.py", "200", "17"});
  int compared = 0;
  while (auto line = reference.read_line(std::chrono::seconds(30))) {
    const Json c = parse_json(*line).value().value;
    SigV4Input input{.method = c["method"],
                     .host = host_as_sent(c["endpoint"].get<std::string>()),
                     .canonical_path = c["path"],
                     .region = c["region"],
                     .access_key_id = c["access_key_id"],
                     .secret_access_key = c["secret"],
                     .payload_hash = c["payload_hash"],
                     .request_time = c["time"],
                     .extra_headers = {}};
    for (const Json& h : c["extra_headers"]) input.extra_headers.emplace_back(h[0], h[1]);
    SCOPED_TRACE(*line);
    const HeaderList headers = sign_sigv4_request(input);
    EXPECT_EQ(header(headers, "authorization"), c["authorization"].get<std::string>());
    // Values go out as given; only the canonical form trims them.
    for (const Json& h : c["extra_headers"]) {
      std::string lower = h[0];
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(header(headers, lower), h[1].get<std::string>());
    }
    ++compared;
  }
  EXPECT_EQ(reference.wait(), 0) << reference.stderr_text();
  EXPECT_EQ(compared, 200);
}

TEST(SigV4, HeaderRulesAndScope) {
  SigV4Input input{
      .method = "PUT",
      .host = "127.0.0.1:9000",
      .canonical_path = "/b/k",
      .region = "",
      .access_key_id = "id",
      .secret_access_key = "secret",
      .payload_hash = "UNSIGNED-PAYLOAD",
      .request_time = "20240102T030405Z",
      .extra_headers = {
          {"content-type", "image/png"}, {"X-Amz-Date", "19990101T000000Z"}, {"x-amz-acl", "public-read"}}};
  const HeaderList headers = sign_sigv4_request(input);
  const std::string authorization = header(headers, "authorization");
  EXPECT_NE(authorization.find("Credential=id/20240102/auto/s3/aws4_request, "), std::string::npos);
  EXPECT_NE(authorization.find("SignedHeaders=content-type;host;x-amz-acl;x-amz-content-sha256;x-amz-date,"),
            std::string::npos);
  // The fixed date wins over the mixed-case extra one, which is dropped.
  EXPECT_EQ(header(headers, "x-amz-date"), "20240102T030405Z");
  EXPECT_EQ(headers.size(), 6u);
  // "auto" and an empty region sign alike; the same input signs the same way every time.
  input.region = "auto";
  EXPECT_EQ(header(sign_sigv4_request(input), "authorization"), authorization);
  input.secret_access_key = "other";
  EXPECT_NE(header(sign_sigv4_request(input), "authorization"), authorization);
}

TEST(SigV4, UriEncodeByte) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {'a', "a"},   {'Z', "Z"},   {'7', "7"},    {'-', "-"},    {'.', "."},
      {'/', "/"},   {'_', "_"},   {'~', "~"},    {' ', "%20"},  {'#', "%23"},
      {'%', "%25"}, {'+', "%2B"}, {0x00, "%00"}, {0xC3, "%C3"}, {0xFF, "%FF"}};
  for (const auto& [byte, text] : cases) EXPECT_EQ(uri_encode_byte(byte), text) << int(byte);
}

}  // namespace
}  // namespace kestrova
