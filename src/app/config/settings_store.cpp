/*
 * Loads the settings at start-up, keeps them in shared memory and writes changes back to disk.
 * Loading first decides from the state of the existing file whether it may be overwritten, then
 * builds the shared state and starts the writer thread. Two counters drive saving: updates raise
 * `change_version`, and a save pass raises `saved_version` to the version it copied, so a gap
 * between them means unsaved work. The writer and a flush share that pass, while the first save at
 * load calls `save_settings` directly.
 */
#include "app/config/settings_store.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "app/config/config_dir.h"
#include "app/config/settings_json.h"
#include "platform/clock/local_time.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_regular_file.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

// Whether an earlier start already kept these very bytes aside: every start with the same broken file
// would otherwise add another full copy.
bool corrupt_copy_exists(const std::filesystem::path& dir, std::string_view text) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("config.corrupt-") || !name.ends_with(".json")) continue;
    // The size test spares reading copies that cannot match.
    if (!entry.is_regular_file(error) || entry.file_size(error) != text.size() || error) continue;
    auto copy = platform::read_regular_file(entry.path(), text.size());
    if (copy && *copy == text) return true;
  }
  return false;
}

bool holds_plain_credential(const CloudConfig& cloud) {
  // An empty value counts as unset, so it gives no reason to save.
  auto plain = [](const std::string& stored) { return !stored.empty() && !is_protected_credential(stored); };
  if (plain(cloud.s3.secret_access_key)) return true;
  return std::ranges::any_of(cloud.rest.headers, [&](const RestHeader& h) { return plain(h.value); });
}

enum class SavePassEnd { AfterOneSave, WhenCurrent };

// The writer repeats until nothing is left to save; a flush saves what it finds once.
void run_save_pass(std::mutex& save_lock, SettingsShared& shared, const std::filesystem::path& config_path,
                   SavePassEnd end) {
  std::lock_guard save_guard(save_lock);
  for (;;) {
    SettingsConfig record;
    CredentialCache cache;
    std::uint64_t taken = 0;
    {
      std::shared_lock guard(shared.lock);
      if (shared.change_version == shared.saved_version) return;
      if (shared.existing_file == ExistingConfigFile::Keep) {
        fmt::print(stderr,
                   "[settings] not saving: {} could not be read or kept aside, so it stays as it is\n",
                   config_path.string());
        return;
      }
      // Record and version must be copied under one lock hold: a version newer than the record
      // would mark an unwritten change as saved.
      record = shared.config;
      cache = shared.credentials;
      taken = shared.change_version;
    }
    // After a failure `saved_version` stays behind, so the change is still pending for the next
    // request or flush; looping here would retry without a pause.
    if (!save_settings(std::move(record), cache, shared.secret_mode, config_path)) return;
    {
      std::unique_lock guard(shared.lock);
      shared.credentials = std::move(cache);
      // Updates may land during the write, so the version recorded is `taken`. With 4 taken and an
      // update making it 5, `saved_version` becomes 4: the writer goes round again, while a flush
      // returns and leaves 5 unsaved.
      shared.saved_version = std::max(shared.saved_version, taken);
    }
    if (end == SavePassEnd::AfterOneSave) return;
  }
}

// "config-writer": one save per burst of requests, once none has come for the save delay. Ends when the
// channel closes (the store is gone), after saving what the last requests asked for.
void run_settings_writer(ChannelReceiver<SettingsSaveRequest> requests, std::shared_ptr<std::mutex> save_lock,
                         std::shared_ptr<SettingsShared> shared, std::filesystem::path config_path) {
  while (requests.receive()) {
    // Each request restarts the delay: requests at 0, 100 and 200 ms lead to one save at about 350
    // ms.
    while (requests.receive(kSettingsSaveDelay)) {
    }
    run_save_pass(*save_lock, *shared, config_path, SavePassEnd::WhenCurrent);
  }
}

}  // namespace

std::expected<SettingsStore, SettingsLoadError> load_settings() {
  const std::filesystem::path config_path = config_dir() / "config.json";
  std::filesystem::path dir = config_path.parent_path();
  // A bare "config.json" has an empty parent path, which can be neither created nor listed.
  if (dir.empty()) dir = ".";
  std::error_code error;
  if (!std::filesystem::exists(dir, error)) {
    std::filesystem::create_directories(dir, error);
    if (error) {
      return std::unexpected(
          SettingsLoadError{fmt::format("failed to create config directory {}", dir.string()), error});
    }
  }

  SettingsConfig config;
  bool save_now = false;
  ExistingConfigFile existing_file = ExistingConfigFile::Replaceable;
  // A regular file only, opened without blocking: a FIFO here would hold the start and the instance lock.
  auto text = platform::read_regular_file(config_path, std::numeric_limits<std::uint64_t>::max());
  if (!text && text.error().kind == platform::IoErrorKind::NotFound) {
    save_now = true;
  } else if (!text) {
    fmt::print(stderr, "[settings] failed to read config: {}\n", text.error().message);
    existing_file = ExistingConfigFile::Keep;
  } else if (auto parsed = read_settings(*text)) {
    config = std::move(*parsed);
  } else {
    // Later saves may replace the broken file only once its bytes are kept elsewhere; if the copy
    // fails, `Keep` blocks them for the whole run.
    if (!corrupt_copy_exists(dir, *text)) {
      const std::filesystem::path copy =
          dir / fmt::format("config.corrupt-{}.json", platform::unix_millis_now());
      if (!platform::write_file_atomically(copy, *text, platform::FilePermissions::OwnerOnly)) {
        existing_file = ExistingConfigFile::Keep;
      }
    }
    fmt::print(stderr, "[settings] failed to parse config: {}\n", parsed.error().message);
  }

  SecretStoreMode mode = select_secret_store_mode(config_dir());
  // Must come before the decryption below, which leaves plain text in `config` and would make
  // protected credentials look unprotected.
  save_now = (save_now || holds_plain_credential(config.cloud)) && existing_file != ExistingConfigFile::Keep;
  CredentialCache cache = decrypt_cloud_credentials(config.cloud, mode);

  auto shared = std::make_shared<SettingsShared>(std::move(config), cache, std::move(mode), existing_file);
  // `run_save_pass` would return at once here, as both versions are still 0.
  if (save_now) {
    SettingsConfig record;
    {
      std::shared_lock guard(shared->lock);
      record = shared->config;
    }
    if (save_settings(std::move(record), cache, shared->secret_mode, config_path)) {
      std::unique_lock guard(shared->lock);
      shared->credentials = std::move(cache);
    }
  }

  SettingsStore store{config_path, shared, std::make_shared<std::mutex>(),
                      std::make_shared<SettingsSaveRequests>()};
  auto channel = make_channel<SettingsSaveRequest>();
  store.save_requests->sender.emplace(std::move(channel.sender));
  // The thread must not capture `save_requests`: holding the sender would keep its own channel
  // open, and it would never end.
  auto writer = platform::start_detached_thread("config-writer", [receiver = std::move(channel.receiver),
                                                                  save_lock = store.save_lock, shared,
                                                                  config_path]() mutable {
    run_settings_writer(std::move(receiver), std::move(save_lock), std::move(shared), std::move(config_path));
  });
  // Without a writer the settings reach the disk at the flush at quit.
  if (!writer) store.save_requests->sender.reset();
  return store;
}

SettingsConfig settings_snapshot(const SettingsStore& store) {
  std::shared_lock guard(store.shared->lock);
  return store.shared->config;
}

void request_settings_save(const SettingsStore& store) {
  std::lock_guard guard(store.save_requests->lock);
  // Without a sender the request is dropped, but the update stays counted in `change_version`, so
  // a flush still finds it.
  if (store.save_requests->sender) (void)store.save_requests->sender->send(SettingsSaveRequest{});
}

void flush_settings(const SettingsStore& store) {
  run_save_pass(*store.save_lock, *store.shared, store.config_path, SavePassEnd::AfterOneSave);
}

// `record` is taken by value, so protecting it leaves the shared record in plain text. `cache` is
// replaced even when the write then fails, so callers pass a local copy and install it only on
// success.
bool save_settings(SettingsConfig record, CredentialCache& cache, const SecretStoreMode& mode,
                   const std::filesystem::path& config_path) {
  ProtectedCloudConfig protected_cloud = protect_cloud_credentials(record.cloud, cache, mode);
  if (protected_cloud.failed) std::fputs("[settings] failed to protect cloud credential\n", stderr);
  record.cloud = std::move(protected_cloud.cloud);
  cache = std::move(protected_cloud.cache);

  std::filesystem::path temp = config_path;
  // Swaps the whole ".json" for ".json.tmp", which keeps the temporary file in the same directory
  // as its target for the rename.
  temp.replace_extension("json.tmp");
  auto written = platform::write_file_through(temp, config_path, write_settings(record),
                                              platform::FilePermissions::OwnerOnly);
  if (!written) {
    std::fputs("[settings] failed to save config\n", stderr);
    return false;
  }
  return true;
}

}  // namespace kestrova
