#pragma once
// A 32-byte key that belongs to the current user and protects credentials at rest ("data protection for the
// current user"). It lives in the desktop's Secret Service when one answers, otherwise in a key file in the
// user's data directory. Each protected blob records which of the two protected it.
//
// Thread-safe: the settings writer and the main thread may ask at the same time. Keys are cached in memory
// after the first successful look-up.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrova::platform {

using UserKey = std::array<std::uint8_t, 32>;

// Stored in every blob; values are part of the file format.
enum class UserKeySource : std::uint8_t { SecretService = 1, KeyFile = 2 };

enum class SecretServiceUse { TryFirst, Skip };

class UserKeyStore {
 public:
  virtual ~UserKeyStore() = default;
  // The key new blobs are protected with, created on first use: the Secret Service's when it answers, else
  // the key file's; decided at the first call and kept. May block on D-Bus (keep it off the UI thread).
  [[nodiscard]] virtual std::expected<std::pair<UserKeySource, UserKey>, std::string> current_key() = 0;
  // The existing key of `source`, for reading a blob; never creates one.
  [[nodiscard]] virtual std::expected<UserKey, std::string> existing_key(UserKeySource source) = 0;
};

// "$XDG_DATA_HOME/kestrova" (when absolute), else "<home>/.local/share/kestrova".
[[nodiscard]] std::filesystem::path user_data_dir();

// The real store: the Secret Service on the session bus (skipped when no session bus address is known, so no
// bus gets auto-launched), then "<data_dir>/credential.key", created 0600 and exclusively; a key file that is
// not a regular file of ours, is open to others or is not exactly 32 bytes is refused.
[[nodiscard]] std::shared_ptr<UserKeyStore> make_user_key_store(
    std::filesystem::path data_dir, SecretServiceUse use = SecretServiceUse::TryFirst);

}  // namespace kestrova::platform
