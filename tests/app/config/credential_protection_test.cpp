#include "app/config/credential_protection.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/crypto/primitives.h"
#include "support/session_bus.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using platform::Bytes;

MasterKey default_key() {
  MasterKey key;
  std::copy(kDefaultMasterKeyText.begin(), kDefaultMasterKeyText.end(), key.begin());
  return key;
}

const SecretStoreMode kIsolated = IsolatedMode{default_key()};
const SecretStoreMode kIsolatedWithoutKey = IsolatedMode{std::nullopt};

Bytes payload_of(std::string_view stored, std::string_view prefix) {
  return platform::base64_decode(stored.substr(prefix.size())).value();
}

std::string isolated_text(const Bytes& payload) {
  return std::string(kIsolatedCredentialPrefix) + platform::base64_encode(payload);
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(CredentialForms, RecognisesBothPrefixesExactly) {
  EXPECT_TRUE(is_protected_credential("kestrova-safe-storage:v1:"));
  EXPECT_TRUE(is_protected_credential("kestrova-ulvo-secret:v1:abc"));
  EXPECT_FALSE(is_protected_credential("Kestrova-ulvo-secret:v1:abc"));
  EXPECT_FALSE(is_protected_credential("kestrova-ulvo-secret:v1"));
  EXPECT_EQ(kOsCredentialPrefix.size(), 25u);
  EXPECT_EQ(kIsolatedCredentialPrefix.size(), 24u);
}

TEST(IsolatedCredential, RoundTripsWithAFreshVectorAndTheDocumentedLayout) {
  auto first = encrypt_credential("0123456789abcdef", kIsolated);  // 16 bytes: a whole padding block
  auto second = encrypt_credential("0123456789abcdef", kIsolated);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  Bytes payload = payload_of(*first, kIsolatedCredentialPrefix);
  EXPECT_EQ(payload.size(), 1u + 16 + 32 + 32);
  EXPECT_EQ(payload[0], 1);

  DecryptedCredential read = decrypt_credential(*first, kIsolated);
  EXPECT_EQ(read.plain, "0123456789abcdef");
  EXPECT_EQ(read.entry, (CachedCredential{*first, "0123456789abcdef"}));
  EXPECT_EQ(decrypt_credential(*second, kIsolated).plain, "0123456789abcdef");
  EXPECT_EQ(decrypt_credential("", kIsolated).entry, std::nullopt);
}

TEST(IsolatedCredential, OpensslCommandLineDecryptsTheBlob) {
  test::TempDir dir;
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY \xc3\xa9";
  auto stored = encrypt_credential(secret, kIsolated);
  ASSERT_TRUE(stored);
  Bytes payload = payload_of(*stored, kIsolatedCredentialPrefix);
  Bytes ciphertext(payload.begin() + 17, payload.end() - 32);
  std::ofstream(dir.path() / "ct.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(ciphertext.data()),
             static_cast<std::streamsize>(ciphertext.size()));
  Bytes body(payload.begin(), payload.end() - 32);
  std::ofstream(dir.path() / "body.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));

  CredentialKeys keys = derive_credential_keys(default_key());
  test::Subprocess decrypt({"/usr/bin/openssl", "enc", "-d", "-aes-256-cbc", "-K", hex(keys.encryption),
                            "-iv", hex(std::span(payload).subspan(1, 16)), "-in",
                            (dir.path() / "ct.bin").string()});
  EXPECT_EQ(decrypt.read_rest(), secret);
  EXPECT_EQ(decrypt.wait(), 0) << decrypt.stderr_text();

  test::Subprocess mac({"/usr/bin/openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt",
                        "hexkey:" + hex(keys.mac), "-r", (dir.path() / "body.bin").string()});
  EXPECT_EQ(mac.read_rest().substr(0, 64), hex(std::span(payload).last(32)));
  EXPECT_EQ(mac.wait(), 0);
}

TEST(IsolatedCredential, AnyChangedByteReadsAsEmptyAndIsWrittenBackUnchanged) {
  auto stored = encrypt_credential("secret", kIsolated);
  ASSERT_TRUE(stored);
  const Bytes payload = payload_of(*stored, kIsolatedCredentialPrefix);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes tampered = payload;
    tampered[i] ^= 0x01;
    const std::string text = isolated_text(tampered);
    DecryptedCredential read = decrypt_credential(text, kIsolated);
    EXPECT_EQ(read.plain, "");
    ASSERT_EQ(read.entry, (CachedCredential{text, std::nullopt}));
    ProtectedCredential saved = protect_credential(read.plain, read.entry, kIsolated);
    EXPECT_EQ(saved.stored, text);
    EXPECT_FALSE(saved.failed);
  }
}

TEST(IsolatedCredential, SixtyFiveBytePayloadIsTheShortestThatDecrypts) {
  auto stored = encrypt_credential("short", kIsolated);
  ASSERT_TRUE(stored);
  Bytes payload = payload_of(*stored, kIsolatedCredentialPrefix);
  ASSERT_EQ(payload.size(), 65u);
  EXPECT_EQ(decrypt_credential(*stored, kIsolated).plain, "short");

  // Drop one ciphertext byte and sign again: well-formed tag, malformed body.
  CredentialKeys keys = derive_credential_keys(default_key());
  Bytes shorter(payload.begin(), payload.begin() + 32);
  auto tag = platform::hmac_sha256(keys.mac, shorter);
  shorter.insert(shorter.end(), tag.begin(), tag.end());
  ASSERT_EQ(shorter.size(), 64u);
  EXPECT_EQ(decrypt_credential(isolated_text(shorter), kIsolated).plain, "");

  // Bad Base64, a wrong version byte, an empty payload.
  EXPECT_EQ(decrypt_credential(std::string(kIsolatedCredentialPrefix) + "@@@@", kIsolated).plain, "");
  payload[0] = 2;
  EXPECT_EQ(decrypt_credential(isolated_text(payload), kIsolated).plain, "");
  EXPECT_EQ(decrypt_credential(kIsolatedCredentialPrefix, kIsolated).plain, "");
}

TEST(ProtectCredential, DecisionTable) {
  auto isolated = encrypt_credential("same", kIsolated).value();
  const std::string os_like = std::string(kOsCredentialPrefix) + "AAAA";
  const CachedCredential unreadable{"kestrova-ulvo-secret:v1:broken", std::nullopt};
  const CachedCredential unchanged_isolated{isolated, "same"};
  const CachedCredential unchanged_os{os_like, "same"};
  const CachedCredential legacy{"same", "same"};

  struct Case {
    const char* name;
    std::string_view plain;
    std::optional<CachedCredential> entry;
    const SecretStoreMode* mode;
    enum { Keep, Empty, Fresh } written;
    bool failed;
  };
  const Case cases[] = {
      {"empty keeps unreadable", "", unreadable, &kIsolated, Case::Keep, false},
      {"empty clears readable", "", unchanged_isolated, &kIsolated, Case::Empty, false},
      {"empty without entry", "", std::nullopt, &kIsolated, Case::Empty, false},
      {"unchanged isolated kept", "same", unchanged_isolated, &kIsolated, Case::Keep, false},
      {"unchanged os re-encrypted", "same", unchanged_os, &kIsolated, Case::Fresh, false},
      {"legacy re-encrypted", "same", legacy, &kIsolated, Case::Fresh, false},
      {"changed value", "new", unchanged_isolated, &kIsolated, Case::Fresh, false},
      {"new value", "new", std::nullopt, &kIsolated, Case::Fresh, false},
      {"fails, same value kept", "same", unchanged_os, &kIsolatedWithoutKey, Case::Keep, false},
      {"fails, unreadable kept", "new", unreadable, &kIsolatedWithoutKey, Case::Keep, true},
      {"fails, changed value", "new", unchanged_os, &kIsolatedWithoutKey, Case::Keep, true},
      {"fails, nothing cached", "new", std::nullopt, &kIsolatedWithoutKey, Case::Empty, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProtectedCredential out = protect_credential(c.plain, c.entry, *c.mode);
    EXPECT_EQ(out.failed, c.failed);
    switch (c.written) {
      case Case::Keep:
        EXPECT_EQ(out.stored, c.entry->stored);
        EXPECT_EQ(out.entry, c.entry);
        break;
      case Case::Empty:
        EXPECT_EQ(out.stored, "");
        EXPECT_EQ(out.entry, std::nullopt);
        break;
      case Case::Fresh:
        EXPECT_TRUE(out.stored.starts_with(kIsolatedCredentialPrefix));
        if (c.entry) {
          EXPECT_NE(out.stored, c.entry->stored);
        }
        EXPECT_EQ(out.entry, (CachedCredential{out.stored, std::string(c.plain)}));
        EXPECT_EQ(decrypt_credential(out.stored, kIsolated).plain, c.plain);
        break;
    }
  }
}

CloudConfig cloud_with(std::string secret, std::vector<RestHeader> headers) {
  CloudConfig cloud;
  cloud.s3.secret_access_key = std::move(secret);
  cloud.rest.headers = std::move(headers);
  return cloud;
}

TEST(CloudCredentials, LoadThenSaveKeepsWhatCannotBeReadAndProtectsTheRest) {
  const std::string unreadable = "kestrova-ulvo-secret:v1:broken";
  CloudConfig file = cloud_with(
      unreadable,
      {{"Authorization", unreadable}, {"X-Empty", ""}, {"X-Key", unreadable}, {"X-Legacy", "plain"}});
  CloudConfig loaded = file;
  CredentialCache cache = decrypt_cloud_credentials(loaded, kIsolated);
  EXPECT_EQ(loaded.s3.secret_access_key, "");
  EXPECT_EQ(loaded.rest.headers[0].value, "");
  EXPECT_EQ(loaded.rest.headers[3].value, "plain");
  ASSERT_EQ(cache.rest_headers.size(), 4u);
  EXPECT_FALSE(cache.rest_headers[1]);

  // The user renames X-Key (only the case) and adds a header.
  loaded.rest.headers[2].key = "x-key";
  loaded.rest.headers.push_back({"X-New", "v"});
  ProtectedCloudConfig saved = protect_cloud_credentials(loaded, cache, kIsolated);
  EXPECT_FALSE(saved.failed);
  EXPECT_EQ(saved.cloud.s3.secret_access_key, unreadable);
  const auto& h = saved.cloud.rest.headers;
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0].value, unreadable);  // same key at the same place: the unreadable value survives
  EXPECT_EQ(h[1].value, "");
  EXPECT_EQ(h[2].value, "");  // renamed: no entry, nothing to keep
  EXPECT_EQ(decrypt_credential(h[3].value, kIsolated).plain, "plain");
  EXPECT_EQ(decrypt_credential(h[4].value, kIsolated).plain, "v");
  EXPECT_EQ(saved.cloud.rest.headers[4].key, "X-New");
  ASSERT_EQ(saved.cache.rest_headers.size(), 5u);
  EXPECT_EQ(saved.cache.rest_headers[0]->first, "Authorization");
  EXPECT_FALSE(saved.cache.rest_headers[2]);

  // A second save without a change writes the same texts: isolated forms are carried over.
  ProtectedCloudConfig again = protect_cloud_credentials(loaded, saved.cache, kIsolated);
  EXPECT_EQ(again.cloud, saved.cloud);
  EXPECT_EQ(again.cache, saved.cache);
  // Other settings pass through untouched.
  EXPECT_EQ(again.cloud.rest.file_field_name, "file");
}

// Os mode with a real key store: a private session bus where no Secret Service answers, so the key file is
// used.
class OsCredential : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.running());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    data_dir_ = home_.path() / "data" / "kestrova";
  }
  SecretStoreMode fresh_mode() { return OsMode{platform::make_user_key_store(data_dir_)}; }

  test::SessionBus bus_;
  test::TempDir home_;
  std::filesystem::path data_dir_;
};

TEST_F(OsCredential, FallsBackToAPrivateKeyFileAndReadsItInALaterRun) {
  SecretStoreMode mode = fresh_mode();
  auto first = encrypt_credential("hunter2", mode);
  ASSERT_TRUE(first) << first.error();
  auto second = encrypt_credential("hunter2", mode);
  EXPECT_NE(*first, *second);

  Bytes payload = payload_of(*first, kOsCredentialPrefix);
  ASSERT_GE(payload.size(), 4u);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 3), "v10");
  EXPECT_EQ(payload[3], static_cast<std::uint8_t>(platform::UserKeySource::KeyFile));

  struct stat info {};
  ASSERT_EQ(::stat((data_dir_ / "credential.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);

  SecretStoreMode later = fresh_mode();  // a new process: nothing cached
  EXPECT_EQ(decrypt_credential(*first, later).plain, "hunter2");
  EXPECT_EQ(decrypt_credential(*second, later).plain, "hunter2");
  // The OS form is encrypted afresh at every save.
  ProtectedCredential saved = protect_credential("hunter2", CachedCredential{*first, "hunter2"}, later);
  EXPECT_NE(saved.stored, *first);
  EXPECT_EQ(decrypt_credential(saved.stored, later).plain, "hunter2");
}

TEST_F(OsCredential, RefusesAKeyFileOthersCanRead) {
  auto stored = encrypt_credential("hunter2", fresh_mode());
  ASSERT_TRUE(stored);
  ::chmod((data_dir_ / "credential.key").c_str(), 0644);
  SecretStoreMode later = fresh_mode();
  EXPECT_EQ(decrypt_credential(*stored, later).plain, "");
  auto refused = encrypt_credential("hunter2", later);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("open to other users"), std::string::npos);
  EXPECT_EQ(refused.error().find("hunter2"), std::string::npos);
}

TEST_F(OsCredential, OtherModesTextReadsAsEmptyAndSurvivesUntilRetyped) {
  SecretStoreMode os = fresh_mode();
  const std::string isolated = encrypt_credential("from-isolated", kIsolated).value();
  DecryptedCredential read = decrypt_credential(isolated, os);
  EXPECT_EQ(read.plain, "");
  EXPECT_EQ(protect_credential("", read.entry, os).stored, isolated);
  ProtectedCredential retyped = protect_credential("typed", read.entry, os);
  EXPECT_TRUE(retyped.stored.starts_with(kOsCredentialPrefix));
  EXPECT_FALSE(retyped.failed);

  const std::string os_text = encrypt_credential("from-os", os).value();
  EXPECT_EQ(decrypt_credential(os_text, kIsolated).plain, "");
  EXPECT_EQ(decrypt_credential(os_text, kIsolated).entry, (CachedCredential{os_text, std::nullopt}));

  // A legacy plain text reads as itself in either mode and is protected by the next save.
  for (const SecretStoreMode* mode : {static_cast<const SecretStoreMode*>(&os), &kIsolated}) {
    DecryptedCredential legacy = decrypt_credential("plain-secret", *mode);
    EXPECT_EQ(legacy.plain, "plain-secret");
    EXPECT_TRUE(is_protected_credential(protect_credential(legacy.plain, legacy.entry, *mode).stored));
  }
}

// A real Secret Service: gnome-keyring on the private bus, its login keyring unlocked with a test password.
TEST_F(OsCredential, UsesTheSecretServiceWhenOneAnswers) {
  if (!std::filesystem::exists("/usr/bin/gnome-keyring-daemon"))
    GTEST_SKIP() << "gnome-keyring is not installed";
  const auto keyring_home = home_.path() / "keyring";
  std::filesystem::create_directories(keyring_home / "run");
  test::Subprocess keyring(
      {"/usr/bin/gnome-keyring-daemon", "--unlock", "--foreground", "--components=secrets"},
      {.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
               {"HOME", keyring_home.string()},
               {"XDG_DATA_HOME", (keyring_home / "data").string()},
               {"XDG_RUNTIME_DIR", (keyring_home / "run").string()}}});
  keyring.write("test-password");
  keyring.close_stdin();

  // The daemon takes its bus name a moment after it starts; probe with a scratch data directory meanwhile.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto probe = platform::make_user_key_store(home_.path() / "probe")
                     ->existing_key(platform::UserKeySource::SecretService);
    if (probe || probe.error() == "Secret Service holds no key") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto store = platform::make_user_key_store(data_dir_);
  auto key = store->current_key();
  ASSERT_TRUE(key) << key.error();
  ASSERT_EQ(key->first, platform::UserKeySource::SecretService);
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "credential.key"));

  const std::string stored = encrypt_credential("hunter2", OsMode{store}).value();
  EXPECT_EQ(payload_of(stored, kOsCredentialPrefix)[3],
            static_cast<std::uint8_t>(platform::UserKeySource::SecretService));
  SecretStoreMode later = fresh_mode();
  EXPECT_EQ(decrypt_credential(stored, later).plain, "hunter2");
  EXPECT_EQ(std::get<OsMode>(later).keys->current_key()->second, key->second);  // the same key, not a new one

  // With the keyring locked (no prompter here answers an unlock) the key cannot be read. It must not be
  // replaced by a new one, or the credentials sealed with it would be lost for good: the store falls back
  // to its key file and the keyring still holds exactly the one item.
  auto call = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                               "--object-path", "/org/freedesktop/secrets", "--method"});
    test::Subprocess gdbus(args, {.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}});
    EXPECT_EQ(gdbus.wait(), 0) << gdbus.stderr_text();
    return gdbus.read_rest();
  };
  call({"org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});
  auto locked = platform::make_user_key_store(home_.path() / "while-locked")->current_key();
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(locked->first, platform::UserKeySource::KeyFile);
  std::string items = call({"org.freedesktop.Secret.Service.SearchItems", "{'application': 'kestrova'}"});
  std::size_t paths = 0;
  for (std::size_t at = 0; (at = items.find("'/org/freedesktop/secrets/collection/", at)) != std::string::npos; ++at)
    ++paths;
  EXPECT_EQ(paths, 1u) << items;
}

TEST(MasterKeySetting, DefaultsToTheBuiltInKeyAndAFileBesideConfigReplacesIt) {
  test::TempDir dir;
  auto key = load_master_key(dir.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, default_key());
  const std::string before = encrypt_credential("s3cret", IsolatedMode{*key}).value();

  std::ofstream(dir.path() / kMasterKeyFileName) << "0123456789abcdef0123456789abcdef\n";
  auto custom = load_master_key(dir.path());
  ASSERT_TRUE(custom);
  EXPECT_NE(*custom, default_key());
  EXPECT_EQ(decrypt_credential(before, IsolatedMode{*custom}).plain, "");
  EXPECT_EQ(
      decrypt_credential(encrypt_credential("s3cret", IsolatedMode{*custom}).value(), IsolatedMode{*custom})
          .plain,
      "s3cret");

  std::ofstream(dir.path() / kMasterKeyFileName) << "too short";
  EXPECT_FALSE(load_master_key(dir.path()));
}

TEST(SecretStoreModeChoice, ConfigDirOrDisableVariableSelectsIsolated) {
  test::TempDir dir;
  ::unsetenv("KESTROVA_CONFIG_DIR");
  ::setenv("KESTROVA_DISABLE_OS_KEYCHAIN", "", 1);
  EXPECT_TRUE(std::holds_alternative<OsMode>(select_secret_store_mode(dir.path())));
  ::setenv("KESTROVA_DISABLE_OS_KEYCHAIN", "1", 1);
  auto isolated = select_secret_store_mode(dir.path());
  ASSERT_TRUE(std::holds_alternative<IsolatedMode>(isolated));
  EXPECT_EQ(std::get<IsolatedMode>(isolated).master_key, default_key());
  ::unsetenv("KESTROVA_DISABLE_OS_KEYCHAIN");
  ::setenv("KESTROVA_CONFIG_DIR", dir.path().c_str(), 1);
  std::ofstream(dir.path() / kMasterKeyFileName) << "bad";
  auto unusable = select_secret_store_mode(dir.path());
  ASSERT_TRUE(std::holds_alternative<IsolatedMode>(unusable));
  EXPECT_EQ(std::get<IsolatedMode>(unusable).master_key, std::nullopt);
  EXPECT_FALSE(encrypt_credential("x", unusable));
}

}  // namespace
}  // namespace kestrova
