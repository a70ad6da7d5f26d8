// The entry point of the Secret Service module (see secret_module.h).

#include "platform/secret/secret_module.h"

extern "C" __attribute__((visibility("default"))) const kestrova::platform::SecretFunctions*
kestrova_secret_functions() {
  static constexpr kestrova::platform::SecretFunctions functions{&kestrova::platform::libsecret_key};
  return &functions;
}
