#pragma once
// libsecret brings GIO and a dozen more libraries, mapped only once a credential is sealed or opened with the
// Secret Service's key: the key store reaches libsecret through a module loaded at first use.

#include <expected>
#include <string>

#include "platform/secret/user_key_store.h"

namespace kestrova::platform {

struct SecretFunctions {
  std::expected<UserKey, std::string> (*secret_service_key)(bool create);
};

// Our key item in the Secret Service. `create`: store a new key when the service holds no item of ours at
// all (a locked item is never replaced). Blocks on D-Bus.
[[nodiscard]] std::expected<UserKey, std::string> libsecret_key(bool create);

}  // namespace kestrova::platform
