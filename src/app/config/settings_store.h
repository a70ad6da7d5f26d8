#pragma once
// The settings of the run and their file, "config.json" in the configuration directory.
//
// One `SettingsStore` per process, made by `load_settings` at start-up and copied freely (every copy is the
// same store). Readers take a whole copy with `settings_snapshot`, or read one field while holding
// `shared->lock` for reading; writers go through `update_settings`. Nothing else touches the file.
//
// Saving: every update asks the "config-writer" thread for a save; it writes once no request has come for
// 150 ms, so a burst of changes costs one save. `flush_settings` saves at once on the calling thread (the
// quit path). A save protects the cloud credentials, writes "config.json.tmp" (0600), fsyncs it and renames
// it over "config.json".
//
// Locks: `save_lock` is held for a whole save pass, so the writer and a flush never save at once; it is
// taken before `SettingsShared::lock`, which is held only to copy the record or to install a save's result,
// never while a file is written.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>

#include "app/config/credential_protection.h"
#include "app/config/settings_config.h"
#include "common/sync/channel.h"

namespace kestrova {

// The quiet time after the last save request before the writer saves.
inline constexpr std::chrono::milliseconds kSettingsSaveDelay{150};

// What an existing "config.json" allows at load.
enum class ExistingConfigFile : std::uint8_t {
  Replaceable,  // missing, read, or kept aside as "config.corrupt-{}.json"
  Keep,         // there but unreadable, or corrupt without a copy: the user's only copy, never overwritten
};

struct SettingsShared {
  SettingsShared(SettingsConfig config, CredentialCache credentials, SecretStoreMode secret_mode,
                 ExistingConfigFile existing_file)
      : config(std::move(config)),
        credentials(std::move(credentials)),
        secret_mode(std::move(secret_mode)),
        existing_file(existing_file) {}

  mutable std::shared_mutex lock;
  SettingsConfig config;             // guarded by lock; cloud credentials in plain text
  CredentialCache credentials;       // guarded by lock; what the file holds for those credentials
  std::uint64_t change_version = 0;  // guarded by lock; +1 per update
  std::uint64_t saved_version = 0;   // guarded by lock; highest change_version written; <= change_version
  // Fixed at load; read without the lock.
  const SecretStoreMode secret_mode;
  const ExistingConfigFile existing_file;
};

struct SettingsSaveRequest {};

// Where updates send their save requests. Dropping the last store copy drops the sender, which ends the
// writer thread.
struct SettingsSaveRequests {
  std::mutex lock;
  std::optional<ChannelSender<SettingsSaveRequest>> sender;  // guarded by lock; empty when no writer runs
};

struct SettingsStore {
  std::filesystem::path config_path;
  std::shared_ptr<SettingsShared> shared;
  std::shared_ptr<std::mutex> save_lock;  // no data; see the header comment
  std::shared_ptr<SettingsSaveRequests> save_requests;
};

struct SettingsLoadError {
  std::string message;  // "failed to create config directory {}"
  std::error_code cause;
};

// Main thread, once at start-up. Creates the configuration directory when needed; reads "config.json" or
// takes the defaults (a file that does not parse is copied aside as "config.corrupt-{ms}.json" first);
// unprotects the credentials; saves at once when there was no file or the file held plain credentials; and
// starts "config-writer". Fails only when the directory cannot be created.
[[nodiscard]] std::expected<SettingsStore, SettingsLoadError> load_settings();

// Any thread. A whole copy of the record, credentials in plain text.
[[nodiscard]] SettingsConfig settings_snapshot(const SettingsStore& store);

// Any thread: asks the writer for a save; never blocks on a save.
void request_settings_save(const SettingsStore& store);

// Any thread. Applies `change` (callable with `SettingsConfig&`) under the write lock and counts it as a
// change even when it altered nothing, then asks for a save.
template <class Change>
void update_settings(const SettingsStore& store, Change&& change) {
  {
    std::unique_lock guard(store.shared->lock);
    std::forward<Change>(change)(store.shared->config);
    ++store.shared->change_version;
  }
  request_settings_save(store);
}

// One save pass on the calling thread, waiting for a save the writer may be doing; writes nothing when
// nothing changed since the last save. The quit path calls it before the daemon stops.
void flush_settings(const SettingsStore& store);

// Writes `record` with its credentials protected (through `cache`, which is replaced by the cache that fits
// what was written) to `config_path`. False, with "[settings] failed to save config" on standard error, when
// the file could not be written; "config.json" is then unchanged. Used by the load, the writer and the flush.
[[nodiscard]] bool save_settings(SettingsConfig record, CredentialCache& cache, const SecretStoreMode& mode,
                                 const std::filesystem::path& config_path);

}  // namespace kestrova
