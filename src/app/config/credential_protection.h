#pragma once
// Cloud credentials at rest. In memory they are plain text; in config.json they are stored in one of two
// protected forms:
//   "kestrova-safe-storage:v1:" + Base64("v10" + blob)  protected with the current user's key (Os mode);
//     blob = key source byte (1 Secret Service, 2 key file), then the sealed payload below under that key.
//   "kestrova-ulvo-secret:v1:" + Base64(payload)        protected with the master key (Isolated mode);
//     payload = version 1, 16-byte IV, AES-256-CBC(PKCS#7 text), HMAC-SHA256 of all before it.
// Any other non-empty text is a legacy plain credential.
//
// Decryption never fails loudly: an unreadable credential reads as "" and its stored text is kept in the
// cache, so every save writes it back unchanged until the user types a new value. Pure apart from the random
// generator and the user key store; any thread, no settings lock held.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/config/settings_config.h"
#include "platform/secret/user_key_store.h"

namespace kestrova {

inline constexpr std::string_view kOsCredentialPrefix = "kestrova-safe-storage:v1:";
inline constexpr std::string_view kIsolatedCredentialPrefix = "kestrova-ulvo-secret:v1:";

using MasterKey = std::array<std::uint8_t, 32>;

// The isolated mode's master key when no key file overrides it. Files protected before the key became a
// setting used this value, so it stays the default.
inline constexpr std::string_view kDefaultMasterKeyText = "kestrova-isolated-master-key-v01";
// Beside config.json; exactly 32 bytes (one trailing line feed is ignored) replace the default master key.
inline constexpr std::string_view kMasterKeyFileName = "credential-master.key";

struct OsMode {
  std::shared_ptr<platform::UserKeyStore> keys;
};
struct IsolatedMode {
  std::optional<MasterKey> master_key;  // absent: the key file exists but is unusable; nothing decrypts
};
using SecretStoreMode = std::variant<OsMode, IsolatedMode>;

struct CredentialKeys {
  std::array<std::uint8_t, 32> encryption, mac;
};

struct CachedCredential {
  std::string stored;                // the exact text last read from or written to the file
  std::optional<std::string> plain;  // absent when `stored` could not be unprotected
  friend bool operator==(const CachedCredential&, const CachedCredential&) = default;
};

struct CredentialCache {
  std::optional<CachedCredential> secret_access_key;
  // One element per REST header in header order; absent where nothing non-empty is stored.
  std::vector<std::optional<std::pair<std::string, CachedCredential>>> rest_headers;
  friend bool operator==(const CredentialCache&, const CredentialCache&) = default;
};

[[nodiscard]] bool is_protected_credential(std::string_view stored);

[[nodiscard]] CredentialKeys derive_credential_keys(std::span<const std::uint8_t, 32> master_key);

struct DecryptedCredential {
  std::string plain;
  std::optional<CachedCredential> entry;
};
[[nodiscard]] DecryptedCredential decrypt_credential(std::string_view stored, const SecretStoreMode& mode);

// `plain` must not be empty. Fails (with a reason, never the secret) when no key or no random bytes are at
// hand.
[[nodiscard]] std::expected<std::string, std::string> encrypt_credential(std::string_view plain,
                                                                         const SecretStoreMode& mode);

struct ProtectedCredential {
  std::string stored;
  std::optional<CachedCredential> entry;
  bool failed = false;  // the new value could not be protected; the caller logs once per save
};
// The save-time rule: an unreadable stored text survives an empty value, an unchanged isolated-form text is
// kept as is, everything else is encrypted afresh; on failure the previous stored text (or "") is written.
[[nodiscard]] ProtectedCredential protect_credential(std::string_view plain,
                                                     const std::optional<CachedCredential>& entry,
                                                     const SecretStoreMode& mode);

// At load: replaces the secret access key and every REST header value in `cloud` by its plain text ("" when
// unreadable) and gives the cache for the next save.
[[nodiscard]] CredentialCache decrypt_cloud_credentials(CloudConfig& cloud, const SecretStoreMode& mode);

struct ProtectedCloudConfig {
  CloudConfig cloud;      // every credential in the form to store
  CredentialCache cache;  // replaces the old cache as a whole
  bool failed = false;    // some new value could not be protected: log once for the save
};
// At save. Header i uses cache element i only when that element exists and its header key equals the
// header's current key exactly.
[[nodiscard]] ProtectedCloudConfig protect_cloud_credentials(const CloudConfig& cloud,
                                                             const CredentialCache& cache,
                                                             const SecretStoreMode& mode);

// The mode of this process: Isolated when KESTROVA_CONFIG_DIR or KESTROVA_DISABLE_OS_KEYCHAIN is set and not
// empty (master key from `config_dir`/credential-master.key when present, else the default), otherwise Os
// with the user's key store. An unusable master key file is reported on standard error.
[[nodiscard]] SecretStoreMode select_secret_store_mode(const std::filesystem::path& config_dir);

// The master key setting: the default when the file does not exist, the file's key, or why it is unusable.
[[nodiscard]] std::expected<MasterKey, std::string> load_master_key(const std::filesystem::path& config_dir);

}  // namespace kestrova
