/*
 * Tests the active provider with a single HEAD request. The needed settings are checked first, so
 * an incomplete section is reported before anything goes on the network. The S3 branch then signs
 * a request for the bucket, and the other branch sends an unsigned one to the upload URL. Both
 * share one helper that sets the time limit and turns a lost connection or an error status into a
 * message, which each branch puts its own prefix on.
 */
#include "app/cloud/connection_check.h"

#include <fmt/format.h>

#include "app/cloud/cloud_upload.h"
#include "app/cloud/sigv4.h"
#include "app/config/endpoint_text.h"
#include "platform/net/http_client.h"

namespace kestrova {
namespace {

// A HEAD whose answer of 400 or above is a failure like a lost connection; below it, the status.
std::expected<long, std::string> send_head(platform::HttpRequest request) {
  request.method = "HEAD";
  request.time_limit_ms = static_cast<std::uint64_t>(kConnectionTestLimit.count());
  auto response = platform::http_fetch(request, 0);
  if (!response) return std::unexpected(response.error());
  if (response->status >= 400)
    return std::unexpected(fmt::format("the server answered HTTP {}", response->status));
  return response->status;
}

}  // namespace

std::expected<void, std::string> test_cloud_connection(const CloudConfig& cloud) {
  if (cloud.active_provider == "s3") {
    const S3ProviderConfig& s3 = cloud.s3;
    if (auto missing = s3.missing_field())
      return std::unexpected(fmt::format("the S3 {} is not configured", *missing));
    const std::string path = fmt::format("/{}", s3.bucket);
    // Signed for the Host the client sends, as the upload does: a default port is not part of it.
    const HeaderList headers = sign_sigv4_request(SigV4Input{
        .method = "HEAD",
        .host = host_as_sent(s3.endpoint),
        .canonical_path = path,
        .region = trimmed_setting(s3.region),
        .access_key_id = trimmed_setting(s3.access_key_id),
        .secret_access_key = trimmed_setting(s3.secret_access_key),
        .payload_hash = sha256_hex(""),
        .request_time = request_time_now(),
        .extra_headers = {},
    });
    platform::HttpRequest request;
    request.url = endpoint_with_scheme(s3.endpoint) + path;
    // The client writes Host itself, so the signed one is not added again. The others must go out
    // with the values that were signed, or the server computes a different signature.
    for (const auto& header : headers) {
      if (!is_host_header_name(header)) request.headers.push_back({header.first, header.second});
    }
    auto status = send_head(std::move(request));
    if (!status) return std::unexpected(fmt::format("bucket check failed: {}", status.error()));
    // Statuses of 400 and above have already failed in send_head(), so this catches what lies
    // below them: a 301 ends here as "bucket check failed: 301".
    if (*status < 200 || *status > 299)
      return std::unexpected(fmt::format("bucket check failed: {}", *status));
    return {};
  }
  if (trimmed_setting(cloud.rest.url).empty()) return std::unexpected("the upload URL is not configured");
  if (!cloud.rest.response_is_plain_text && trimmed_setting(cloud.rest.response_url_path).empty())
    return std::unexpected("the response URL path is not configured");
  platform::HttpRequest request;
  request.url = cloud.rest.url;
  // Reachability is the whole question here, so a 302 passes, unlike in the S3 branch.
  if (auto status = send_head(std::move(request)); !status)
    return std::unexpected(fmt::format("could not reach the endpoint: {}", status.error()));
  return {};
}

}  // namespace kestrova
