#pragma once
// HTTP and HTTPS over libcurl (OpenSSL, the system's CA store unless a request names a CA file).
// Request bodies stream from a reader with a known length; response bodies stream into a sink, so a
// transfer of several GB never sits in memory. Blocking: call it off the main thread. Any thread; each
// call owns its own transfer.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Fills the span from the start and gives the count of bytes written (0 only at the end), or an error
// text that ends the transfer.
using HttpBodyReader = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, PUT or POST
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order; "Expect:" is always cleared
  std::uint64_t body_length = 0;    // PUT and POST: exactly this many bytes are read from `body`
  HttpBodyReader body;
  std::string ca_file;  // empty: the system's CA store
  // The whole transfer's limit, connecting included; 0: none, so only a peer that stalls for 60 s (or does
  // not connect within 30 s) ends it. A transfer past its limit fails with libcurl's "timed out" text.
  std::uint64_t time_limit_ms = 0;
};

struct HttpResponseHead {
  long status = 0;
  std::optional<std::string> content_length;  // the raw header value of the final response
};

// Sees the final response's head once, before any of its body, then each piece of the body (at most
// 64 KiB at a time). An error text from either ends the transfer and is what `http_send` returns.
struct HttpResponseSink {
  std::function<std::expected<void, std::string>(const HttpResponseHead&)> head;
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> body;
};

// The status of the final response once its whole body reached the sink. Errors: libcurl's text for a
// transport failure, or the text a reader or sink returned.
[[nodiscard]] std::expected<long, std::string> http_send(const HttpRequest& request, HttpResponseSink& sink);

struct HttpResponse {
  long status = 0;
  std::string body;
  bool body_too_long = false;  // more than the limit arrived; `body` is then empty
};

// `http_send` keeping the body in memory up to `max_body` bytes (the rest is discarded and marked).
[[nodiscard]] std::expected<HttpResponse, std::string> http_fetch(const HttpRequest& request,
                                                                  std::size_t max_body);

}  // namespace kestrova::platform
