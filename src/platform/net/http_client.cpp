/*
 * Sends requests through the network module, either streaming into the caller's sink or collecting
 * the body in memory. `http_fetch` wraps a local response in a sink and passes it to `http_send`,
 * which calls through the module's function table.
 */
#include "platform/net/http_client.h"

#include "platform/net/net_module.h"
#include "platform/process/shared_module.h"

namespace kestrova::platform {

std::expected<long, std::string> http_send(const HttpRequest& request, HttpResponseSink& sink) {
  // Initialised once, even with several threads calling; a failed load is kept too, and later
  // calls return its error.
  static const auto module = module_table<NetFunctions>("kestrova-net.so", "kestrova_net_functions");
  if (!module) return std::unexpected("the network module cannot be loaded: " + module.error());
  return (*module)->http_send(request, sink);
}

std::expected<HttpResponse, std::string> http_fetch(const HttpRequest& request, std::size_t max_body) {
  HttpResponse response;
  HttpResponseSink sink{.head = {},
                        .body = [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
                          // Further pieces are dropped, not refused, since an error would end the
                          // transfer and lose the status. With a limit of 100 and 90 bytes held, a
                          // piece of 10 fits and one of 11 empties the body.
                          if (response.body_too_long) return {};
                          if (response.body.size() + piece.size() > max_body) {
                            response.body_too_long = true;
                            response.body.clear();
                            response.body.shrink_to_fit();
                            return {};
                          }
                          response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                          return {};
                        }};
  auto status = http_send(request, sink);
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

}  // namespace kestrova::platform
