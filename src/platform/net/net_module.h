#pragma once
// libcurl and its thirty-odd libraries are mapped only once the application talks HTTP (an update check, an
// upload): `http_send` reaches libcurl through a module loaded at first use.

#include <expected>
#include <string>

#include "platform/net/http_client.h"

namespace kestrova::platform {

struct NetFunctions {
  std::expected<long, std::string> (*http_send)(const HttpRequest& request, HttpResponseSink& sink);
};

// The module's own transfer over libcurl (what `http_send` forwards to).
[[nodiscard]] std::expected<long, std::string> curl_http_send(const HttpRequest& request,
                                                              HttpResponseSink& sink);

}  // namespace kestrova::platform
