#include "platform/secret/secret_module.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/crypto/primitives.h"
#include "platform/io/fd.h"

namespace kestrova::platform {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.kestrova.CredentialKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct SecretFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretText = std::unique_ptr<gchar, SecretFree>;

std::optional<UserKey> key_from_text(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  UserKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

enum class LookupCreate { No, Yes };

// Whether the Secret Service holds our key item, locked or not; nothing is unlocked to find out.
std::expected<bool, std::string> secret_service_holds_item() {
  GHashTable* attributes = secret_attributes_build(key_schema(), "application", "kestrova", nullptr);
  GError* raw_error = nullptr;
  GList* items =
      secret_service_search_sync(nullptr, key_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw_error);
  g_hash_table_unref(attributes);
  GErrorPtr error(raw_error);
  if (error) return std::unexpected(fmt::format("Secret Service: {}", error->message));
  bool held = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return held;
}

}  // namespace

std::expected<UserKey, std::string> libsecret_key(bool create) {
  GError* raw_error = nullptr;
  SecretText found(
      secret_password_lookup_sync(key_schema(), nullptr, &raw_error, "application", "kestrova", nullptr));
  GErrorPtr error(raw_error);
  if (error) return std::unexpected(fmt::format("Secret Service: {}", error->message));
  if (found) {
    if (auto key = key_from_text(found.get())) return *key;
    return std::unexpected("Secret Service holds a malformed key");
  }
  if (!create) return std::unexpected("Secret Service holds no key");
  // A lookup also comes back empty when the key's collection stays locked (say the unlock prompt was
  // cancelled). A new key stored then would replace the old one and strand every credential sealed with
  // it, so only a service that holds no item of ours at all gets a new key.
  auto held = secret_service_holds_item();
  if (!held) return std::unexpected(std::move(held).error());
  if (*held) return std::unexpected("Secret Service key is locked");

  UserKey key;
  if (auto filled = random_bytes(key); !filled) return std::unexpected(errno_text(filled.error()));
  std::string text = base64_encode(key);
  raw_error = nullptr;
  bool stored =
      secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Kestrova credential key",
                                 text.c_str(), nullptr, &raw_error, "application", "kestrova", nullptr);
  error.reset(raw_error);
  if (!stored)
    return std::unexpected(fmt::format("Secret Service: {}", error ? error->message : "store failed"));
  return key;
}

}  // namespace kestrova::platform
