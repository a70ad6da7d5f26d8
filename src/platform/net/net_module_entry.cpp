// The entry point of the network module (see net_module.h).

#include "platform/net/net_module.h"

extern "C" __attribute__((visibility("default"))) const kestrova::platform::NetFunctions*
kestrova_net_functions() {
  static constexpr kestrova::platform::NetFunctions functions{&kestrova::platform::curl_http_send};
  return &functions;
}
