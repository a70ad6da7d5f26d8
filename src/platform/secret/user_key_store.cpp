/*
 * Supplies the 32-byte user key, either from a separately loaded Secret Service module or from a
 * key file in the data directory. The store's two public methods take one mutex and go through the
 * same two cached look-ups; they differ in whether a missing key may be created. The first
 * successful current_key call fixes the source for later calls, while existing_key asks for the
 * source it is given and leaves that choice alone. A key file is checked on its open descriptor
 * before it is read, and a new one gets its final name only once it is complete.
 */
#include "platform/secret/user_key_store.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crypto/primitives.h"
#include "platform/io/fd.h"
#include "platform/process/shared_module.h"
#include "platform/secret/secret_module.h"
#include "platform/user/home_dir.h"

namespace kestrova::platform {
namespace {

constexpr const char* kKeyFileName = "credential.key";

// Only when a session bus is known: GLib would otherwise auto-launch one through X11.
bool session_bus_known() {
  // A set but empty variable counts as unset, here and for the runtime directory below.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as no bus.
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
  }
  return false;
}

enum class LookupCreate { No, Yes };

std::expected<UserKey, std::string> secret_service_key(LookupCreate create) {
  if (!session_bus_known()) return std::unexpected("no session bus");
  // Loaded once per process: the static keeps a failure as well as a success, so later calls do
  // not try again. The bus check above comes first, so without a bus the module is never loaded.
  static const auto module =
      module_table<SecretFunctions>("kestrova-secrets.so", "kestrova_secret_functions");
  if (!module) return std::unexpected("the Secret Service module cannot be loaded: " + module.error());
  return (*module)->secret_service_key(create == LookupCreate::Yes);
}

std::expected<UserKey, std::string> read_key_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
  // below use fstat on this descriptor, so they describe the very file that is read, even if the
  // path is replaced meanwhile.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(fmt::format("open {}: {}", path.string(), errno_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  if (info.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} belongs to another user", path.string()));
  // Any group or other permission bit refuses the file: 0600 & 077 is 0 and passes, 0640 & 077 is
  // 040 and does not.
  if ((info.st_mode & 077) != 0)
    return std::unexpected(fmt::format("{} is open to other users", path.string()));
  if (info.st_size != 32) return std::unexpected(fmt::format("{} is not a 32-byte key", path.string()));
  UserKey key;
  std::size_t got = 0;
  // read may deliver less than asked: after 20 bytes the next round asks for the remaining 12 at
  // offset 20. An interrupted call is repeated; end of file before 32 bytes is an error.
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(fmt::format("read {}: short key", path.string()));
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Written to a private temporary file and linked into place, so a racing process never sees half a key and
// exactly one key wins.
std::expected<UserKey, std::string> create_key_file(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = path.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  ::chmod(dir.c_str(), 0700);

  UserKey key;
  if (auto filled = random_bytes(key); !filled) return std::unexpected(errno_text(filled.error()));
  // Process id and counter keep the names of concurrent writers apart, in other processes and in
  // other stores of this one. The file sits in the key's own directory because a hard link cannot
  // cross file systems.
  const std::filesystem::path temp =
      dir / fmt::format("{}.{}.{}.tmp", kKeyFileName, ::getpid(), counter.fetch_add(1));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(fmt::format("create {}: {}", temp.string(), errno_text(errno)));
  std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  // Synced before the link below, so the final name does not appear ahead of the key's bytes on
  // disk.
  bool ok = write_all(fd.get(), bytes).has_value() && ::fsync(fd.get()) == 0;
  fd.reset();
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("write {}", temp.string()));
  }
  // link fails with EEXIST when the name is taken, where rename would replace the other process's
  // key and leave blobs protected with it unreadable.
  const int linked = ::link(temp.c_str(), path.c_str());
  // Saved at once, since the unlink that follows may overwrite errno.
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (link_error == EEXIST) return read_key_file(path);  // another process was first
    return std::unexpected(fmt::format("create {}: {}", path.string(), errno_text(link_error)));
  }
  // Syncs the directory so that the new name survives a crash too; a failure here does not fail
  // the call.
  if (UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.valid()) ::fsync(d.get());
  return key;
}

class RealUserKeyStore final : public UserKeyStore {
 public:
  RealUserKeyStore(std::filesystem::path data_dir, SecretServiceUse use)
      : key_file_(std::move(data_dir) / kKeyFileName), use_(use) {}

  // Settles on one source for the life of the store, so a Secret Service that does not answer is asked once,
  // not at every save.
  std::expected<std::pair<UserKeySource, UserKey>, std::string> current_key() override {
    // Held through the whole look-up, so threads asking together wait for one result instead of
    // each creating a key.
    std::lock_guard lock(mutex_);
    if (current_) return *current_;
    if (use_ == SecretServiceUse::TryFirst) {
      // An error from the Secret Service is dropped here and the key file takes over; the caller
      // only sees the key file's error.
      if (auto key = secret_service_locked(LookupCreate::Yes)) {
        current_ = std::pair{UserKeySource::SecretService, *key};
        return *current_;
      }
    }
    auto key = key_file_locked(LookupCreate::Yes);
    if (!key) return std::unexpected(key.error());
    // Set only on success: when both sources fail, the next call starts again from the first.
    current_ = std::pair{UserKeySource::KeyFile, *key};
    return *current_;
  }

  std::expected<UserKey, std::string> existing_key(UserKeySource source) override {
    std::lock_guard lock(mutex_);
    if (source == UserKeySource::KeyFile) return key_file_locked(LookupCreate::No);
    // Refused even for blobs that name this source, so a store made with Skip never loads the
    // module.
    if (use_ == SecretServiceUse::Skip) return std::unexpected("Secret Service not used");
    return secret_service_locked(LookupCreate::No);
  }

 private:
  std::expected<UserKey, std::string> secret_service_locked(LookupCreate create) {
    // Only a found key is cached; after a failure the next look-up asks the service again.
    if (secret_service_key_) return *secret_service_key_;
    auto key = secret_service_key(create);
    if (key) secret_service_key_ = *key;
    return key;
  }

  std::expected<UserKey, std::string> key_file_locked(LookupCreate create) {
    if (key_file_key_) return *key_file_key_;
    auto key = read_key_file(key_file_);
    // Creates a key only when nothing has the name. symlink_status looks at the link itself, so a
    // dangling link counts as present, and a file that read_key_file refused is left in place with
    // its error returned.
    if (!key && create == LookupCreate::Yes) {
      std::error_code error;
      if (!std::filesystem::exists(std::filesystem::symlink_status(key_file_, error)))
        key = create_key_file(key_file_);
    }
    if (key) key_file_key_ = *key;
    return key;
  }

  const std::filesystem::path key_file_;
  const SecretServiceUse use_;
  std::mutex mutex_;                                          // guards the two cached keys below
  std::optional<UserKey> secret_service_key_;                 // guarded by mutex_
  std::optional<UserKey> key_file_key_;                       // guarded by mutex_
  std::optional<std::pair<UserKeySource, UserKey>> current_;  // guarded by mutex_
};

}  // namespace

std::filesystem::path user_data_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME");
      data && *data && std::filesystem::path(data).is_absolute()) {
    return std::filesystem::path(data) / "kestrova";
  }
  // With no home folder either, the result is relative to the working directory:
  // "./.local/share/kestrova".
  return user_home_dir().value_or(std::filesystem::path(".")) / ".local" / "share" / "kestrova";
}

std::shared_ptr<UserKeyStore> make_user_key_store(std::filesystem::path data_dir, SecretServiceUse use) {
  return std::make_shared<RealUserKeyStore>(std::move(data_dir), use);
}

}  // namespace kestrova::platform
