#pragma once
// Endpoint texts of the cloud settings, shared by the upload and the settings window. Pure functions.

#include <string>
#include <string_view>
#include <utility>

namespace kestrova {

// Without trailing "/"; unchanged when it begins with "http://" or "https://" (case-sensitive), otherwise
// "https://" in front.
[[nodiscard]] std::string endpoint_with_scheme(std::string_view endpoint);

// Every leading "https://", then every leading "http://", then every trailing "/" removed: the host and
// port (and any path) that a request is signed for.
[[nodiscard]] std::string strip_url_scheme(std::string_view endpoint);

// The Host the HTTP client sends for `endpoint`: `strip_url_scheme` of it, less a port that is the
// default of its scheme (":80" after "http://", ":443" after "https://" or no scheme), which the client
// leaves out. A signature must be over this text, or the server refuses it.
[[nodiscard]] std::string host_as_sent(std::string_view endpoint);

// The HTTP client sets Host from the URL itself.
[[nodiscard]] bool is_host_header_name(const std::pair<std::string, std::string>& header);

}  // namespace kestrova
