// The cloud section's own checks, and the endpoint texts built on it.

#include <algorithm>

#include "app/config/endpoint_text.h"
#include "app/config/settings_config.h"
#include "common/text/utf8.h"

namespace kestrova {

// Reports the first blank field in the order listed, so several gaps come up one at a time. The
// names are string literals, so the returned view stays valid.
std::optional<std::string_view> S3ProviderConfig::missing_field() const {
  const std::pair<const std::string*, std::string_view> fields[] = {{&endpoint, "endpoint"},
                                                                    {&bucket, "bucket"},
                                                                    {&access_key_id, "access key"},
                                                                    {&secret_access_key, "secret key"}};
  for (const auto& [value, name] : fields) {
    // Judged after trimming, so a field holding only spaces counts as missing.
    if (trim_unicode_whitespace(replace_invalid_utf8(*value)).empty()) return name;
  }
  return std::nullopt;
}

bool CloudConfig::is_configured() const {
  if (active_provider == "rest") {
    // The response path matters only when the link has to be looked up inside the answer.
    return !rest.url.empty() && (rest.response_is_plain_text || !rest.response_url_path.empty());
  }
  return !s3.endpoint.empty() && !s3.bucket.empty() && !s3.access_key_id.empty() &&
         !s3.secret_access_key.empty();
}

bool CloudConfig::upload_enabled() const {
  return enabled && is_configured();
}

std::string endpoint_with_scheme(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  // Trailing slashes are already gone, so a caller can append a path starting with '/' without
  // doubling it. An explicit http scheme is kept; text without a scheme gets https.
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) return std::string(endpoint);
  return "https://" + std::string(endpoint);
}

std::string strip_url_scheme(std::string_view endpoint) {
  while (endpoint.starts_with("https://")) endpoint.remove_prefix(8);
  while (endpoint.starts_with("http://")) endpoint.remove_prefix(7);
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return std::string(endpoint);
}

std::string host_as_sent(std::string_view endpoint) {
  std::string host = strip_url_scheme(endpoint);
  // The default port follows the scheme, and an endpoint without one counts as https. So
  // "host:443" becomes "host", while "host:80" keeps its port.
  const std::string_view default_port =
      endpoint_with_scheme(endpoint).starts_with("http://") ? ":80" : ":443";
  // The port is looked for only before the first '/', so "host:443/base" becomes "host/base" and a
  // path that ends in ":443" is left alone.
  const std::size_t authority_end = std::min(host.find('/'), host.size());
  if (std::string_view(host).substr(0, authority_end).ends_with(default_port)) {
    host.erase(authority_end - default_port.size(), default_port.size());
  }
  return host;
}

bool is_host_header_name(const std::pair<std::string, std::string>& header) {
  // An exact match is enough for the list from sign_sigv4_request(), whose names are already lower
  // case.
  return header.first == "host";
}

}  // namespace kestrova
