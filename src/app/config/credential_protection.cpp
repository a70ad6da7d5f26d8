/*
 * Turns cloud credentials into the text kept on disk and back. Encryption seals the plain text
 * under a 32-byte key, taken from the master key or the user key store depending on the mode, then
 * adds Base64 and a prefix naming the form; decryption picks its path by that prefix and undoes
 * the steps in reverse. Loading also yields a cache pairing stored text with plain text, and the
 * next save needs that cache to keep unreadable values alive.
 */
#include "app/config/credential_protection.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "common/text/utf8.h"
#include "platform/crypto/aes256_cbc.h"
#include "platform/crypto/primitives.h"

namespace kestrova {
namespace {

using platform::Bytes;

// Both 20 characters; part of the file format.
constexpr std::string_view kEncryptionLabel = "kestrova:enc:aes-cbc";
// Differs from the encryption label so that one master key yields two different subkeys.
constexpr std::string_view kMacLabel = "kestrova:mac:hmacsha";
static_assert(kEncryptionLabel.size() == 20 && kMacLabel.size() == 20);
// default_master_key copies this text without a length check, so it must fill the array exactly.
static_assert(kDefaultMasterKeyText.size() == 32);

// First byte of a payload; unseal rejects any other value, so changing it makes every credential
// stored so far unreadable.
constexpr std::uint8_t kPayloadVersion = 1;
// 1 version + 16 IV + 16 for one cipher block + 32 tag. PKCS#7 pads even an empty text to a full
// block, so no valid payload is shorter.
constexpr std::size_t kIvSize = 16, kTagSize = 32, kMinPayload = 1 + kIvSize + 16 + kTagSize;  // 65
constexpr std::string_view kOsMarker = "v10";

MasterKey default_master_key() {
  MasterKey key;
  std::copy(kDefaultMasterKeyText.begin(), kDefaultMasterKeyText.end(), key.begin());
  return key;
}

// Hashes the label, then the key: 20 + 32 = 52 bytes of input.
std::array<std::uint8_t, 32> labelled_hash(std::string_view label, std::span<const std::uint8_t, 32> key) {
  Bytes input(label.begin(), label.end());
  input.insert(input.end(), key.begin(), key.end());
  return platform::sha256(input);
}

// version, IV, ciphertext, tag.
std::expected<Bytes, std::string> seal(std::string_view plain,
                                       std::span<const std::uint8_t, 32> key_material) {
  // A fresh IV per call makes equal texts encrypt differently.
  platform::AesBlock iv;
  if (auto filled = platform::random_bytes(iv); !filled) return std::unexpected("no random bytes");
  const CredentialKeys keys = derive_credential_keys(key_material);
  auto sealed = platform::aes256_cbc_encrypt(keys.encryption, iv, platform::as_bytes(plain));
  if (!sealed) return std::unexpected("the cipher failed");
  const Bytes& ciphertext = *sealed;
  Bytes payload;
  payload.reserve(1 + kIvSize + ciphertext.size() + kTagSize);
  payload.push_back(kPayloadVersion);
  payload.insert(payload.end(), iv.begin(), iv.end());
  payload.insert(payload.end(), ciphertext.begin(), ciphertext.end());
  // Computed before it is appended, so the tag covers version, IV and ciphertext; unseal must hash
  // the same bytes.
  auto tag = platform::hmac_sha256(keys.mac, payload);
  payload.insert(payload.end(), tag.begin(), tag.end());
  return payload;
}

// Every failure gives the same empty result. The tag is checked before decryption, so altered
// bytes or a wrong key are turned away before the cipher runs.
std::optional<std::string> unseal(std::span<const std::uint8_t> payload,
                                  std::span<const std::uint8_t, 32> key_material) {
  // The size check comes first: it makes payload[0] readable and keeps the subtraction below from
  // wrapping around.
  if (payload.size() < kMinPayload || payload[0] != kPayloadVersion) return std::nullopt;
  const CredentialKeys keys = derive_credential_keys(key_material);
  auto body = payload.first(payload.size() - kTagSize);
  auto tag = platform::hmac_sha256(keys.mac, body);
  if (!platform::constant_time_equal(tag, payload.last(kTagSize))) return std::nullopt;
  platform::AesBlock iv;
  std::copy_n(payload.begin() + 1, kIvSize, iv.begin());
  auto ciphertext = body.subspan(1 + kIvSize);
  // CBC needs whole blocks. A 70-byte payload passes the minimum but leaves 70 - 32 - 17 = 21
  // bytes here and is refused.
  if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
  auto unpadded = platform::aes256_cbc_decrypt(keys.encryption, iv, ciphertext);
  if (!unpadded) return std::nullopt;
  std::string text(unpadded->begin(), unpadded->end());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> decrypt_isolated(std::string_view encoded, const IsolatedMode& mode) {
  if (!mode.master_key) return std::nullopt;
  auto payload = platform::base64_decode(encoded);
  if (!payload) return std::nullopt;
  return unseal(*payload, *mode.master_key);
}

// Unwraps marker, key source and sealed payload. Of 69 decoded bytes, 0 to 2 are the marker, 3 is
// the source and the other 65 go to unseal.
std::optional<std::string> decrypt_os(std::string_view encoded, const OsMode& mode) {
  auto payload = platform::base64_decode(encoded);
  if (!payload || payload->size() < kOsMarker.size() ||
      !std::equal(kOsMarker.begin(), kOsMarker.end(), payload->begin())) {
    return std::nullopt;
  }
  std::span<const std::uint8_t> blob = std::span(*payload).subspan(kOsMarker.size());
  if (blob.empty() || !mode.keys) return std::nullopt;
  const std::uint8_t source = blob[0];
  // Checks the raw byte before the cast, so an unknown source is never passed to the key store.
  if (source != static_cast<std::uint8_t>(platform::UserKeySource::SecretService) &&
      source != static_cast<std::uint8_t>(platform::UserKeySource::KeyFile)) {
    return std::nullopt;
  }
  // Looks up the key by the recorded source rather than through current_key, because the
  // credential may have been sealed under a source that is no longer current.
  auto key = mode.keys->existing_key(static_cast<platform::UserKeySource>(source));
  if (!key) return std::nullopt;
  return unseal(blob.subspan(1), *key);
}

}  // namespace

// Looks at the prefix alone; true does not mean that the text can be decrypted.
bool is_protected_credential(std::string_view stored) {
  return stored.starts_with(kOsCredentialPrefix) || stored.starts_with(kIsolatedCredentialPrefix);
}

CredentialKeys derive_credential_keys(std::span<const std::uint8_t, 32> master_key) {
  return CredentialKeys{labelled_hash(kEncryptionLabel, master_key), labelled_hash(kMacLabel, master_key)};
}

// The mode must agree with the prefix: an isolated text in Os mode, or the reverse, counts as
// unreadable.
DecryptedCredential decrypt_credential(std::string_view stored, const SecretStoreMode& mode) {
  // No cache entry here, which keeps "nothing stored" apart from "stored but unreadable".
  if (stored.empty()) return {};
  std::optional<std::string> plain;
  if (stored.starts_with(kIsolatedCredentialPrefix)) {
    if (const auto* isolated = std::get_if<IsolatedMode>(&mode)) {
      plain = decrypt_isolated(stored.substr(kIsolatedCredentialPrefix.size()), *isolated);
    }
  } else if (stored.starts_with(kOsCredentialPrefix)) {
    if (const auto* os = std::get_if<OsMode>(&mode))
      plain = decrypt_os(stored.substr(kOsCredentialPrefix.size()), *os);
  } else {
    plain = std::string(stored);  // legacy plain text; the next save protects it
  }
  // An entry without plain text marks an unreadable credential; protect_credential relies on that
  // to write it back.
  return DecryptedCredential{plain.value_or(""), CachedCredential{std::string(stored), plain}};
}

std::expected<std::string, std::string> encrypt_credential(std::string_view plain,
                                                           const SecretStoreMode& mode) {
  if (const auto* isolated = std::get_if<IsolatedMode>(&mode)) {
    if (!isolated->master_key) return std::unexpected("the credential master key file is unusable");
    auto payload = seal(plain, *isolated->master_key);
    if (!payload) return std::unexpected(payload.error());
    return std::string(kIsolatedCredentialPrefix) + platform::base64_encode(*payload);
  }
  const auto& os = std::get<OsMode>(mode);
  if (!os.keys) return std::unexpected("no user key store");
  if (plain.size() >= (std::size_t{1} << 32)) return std::unexpected("credential too long");
  auto key = os.keys->current_key();
  if (!key) return std::unexpected(key.error());
  auto sealed = seal(plain, key->second);
  if (!sealed) return std::unexpected(sealed.error());
  Bytes payload(kOsMarker.begin(), kOsMarker.end());
  // Stays outside the sealed part, since decrypt_os must read it before it can choose a key.
  payload.push_back(static_cast<std::uint8_t>(key->first));
  payload.insert(payload.end(), sealed->begin(), sealed->end());
  return std::string(kOsCredentialPrefix) + platform::base64_encode(payload);
}

ProtectedCredential protect_credential(std::string_view plain, const std::optional<CachedCredential>& entry,
                                       const SecretStoreMode& mode) {
  if (plain.empty()) {
    // Empty over an unreadable entry means nothing new was typed, so the old text goes back. Empty
    // over a readable entry means the credential was cleared.
    if (entry && !entry->plain) return ProtectedCredential{entry->stored, entry, false};
    return ProtectedCredential{"", std::nullopt, false};
  }
  // An absent cached plain text never equals the new value, so an unreadable entry cannot match.
  // Unchanged text in the OS or legacy form goes on to be encrypted again.
  if (entry && entry->plain == plain && entry->stored.starts_with(kIsolatedCredentialPrefix)) {
    return ProtectedCredential{entry->stored, entry, false};
  }
  if (auto encrypted = encrypt_credential(plain, mode)) {
    return ProtectedCredential{*encrypted, CachedCredential{*encrypted, std::string(plain)}, false};
  }
  // Counts as failed only when an edit is lost: with "a" cached, saving "a" again is no failure,
  // saving "b" is.
  if (entry) return ProtectedCredential{entry->stored, entry, entry->plain != plain};
  return ProtectedCredential{"", std::nullopt, true};
}

CredentialCache decrypt_cloud_credentials(CloudConfig& cloud, const SecretStoreMode& mode) {
  CredentialCache cache;
  DecryptedCredential secret = decrypt_credential(cloud.s3.secret_access_key, mode);
  cloud.s3.secret_access_key = std::move(secret.plain);
  cache.secret_access_key = std::move(secret.entry);
  for (RestHeader& header : cloud.rest.headers) {
    DecryptedCredential value = decrypt_credential(header.value, mode);
    header.value = std::move(value.plain);
    if (value.entry) {
      cache.rest_headers.emplace_back(std::pair{header.key, std::move(*value.entry)});
    } else {
      // Pushes an absent element too, so that cache index i keeps matching header i.
      cache.rest_headers.emplace_back(std::nullopt);
    }
  }
  return cache;
}

ProtectedCloudConfig protect_cloud_credentials(const CloudConfig& cloud, const CredentialCache& cache,
                                               const SecretStoreMode& mode) {
  // Works on a copy; the caller's config keeps its plain text.
  ProtectedCloudConfig out{cloud, {}, false};
  ProtectedCredential secret = protect_credential(cloud.s3.secret_access_key, cache.secret_access_key, mode);
  out.cloud.s3.secret_access_key = std::move(secret.stored);
  out.cache.secret_access_key = std::move(secret.entry);
  out.failed = secret.failed;
  for (std::size_t i = 0; i < out.cloud.rest.headers.size(); ++i) {
    RestHeader& header = out.cloud.rest.headers[i];
    std::optional<CachedCredential> entry;
    // Position and key must both match. If the first of two differently named headers is deleted,
    // the second moves to index 0, finds the other key there and gets no entry, so it cannot
    // inherit the wrong stored text.
    if (i < cache.rest_headers.size() && cache.rest_headers[i] &&
        cache.rest_headers[i]->first == header.key) {
      entry = cache.rest_headers[i]->second;
    }
    ProtectedCredential value = protect_credential(header.value, entry, mode);
    out.failed = out.failed || value.failed;
    header.value = std::move(value.stored);
    if (value.entry) {
      out.cache.rest_headers.emplace_back(std::pair{header.key, std::move(*value.entry)});
    } else {
      out.cache.rest_headers.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::expected<MasterKey, std::string> load_master_key(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / kMasterKeyFileName;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return default_master_key();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 32 bytes plus a line feed pass; with a carriage return before the line feed, 33 remain and the
  // file is refused.
  if (text.ends_with('\n')) text.pop_back();
  if (text.size() != 32) return std::unexpected(fmt::format("{} must hold exactly 32 bytes", path.string()));
  MasterKey key;
  std::copy(text.begin(), text.end(), key.begin());
  return key;
}

SecretStoreMode select_secret_store_mode(const std::filesystem::path& config_dir) {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("KESTROVA_CONFIG_DIR") || set("KESTROVA_DISABLE_OS_KEYCHAIN")) {
    auto key = load_master_key(config_dir);
    if (!key) {
      fmt::print(stderr, "[settings] credential master key unusable: {}\n", key.error());
      // Stays isolated without a key: encryption then reports an error, and saving keeps the
      // stored texts.
      return IsolatedMode{std::nullopt};
    }
    return IsolatedMode{*key};
  }
  return OsMode{platform::make_user_key_store(platform::user_data_dir())};
}

}  // namespace kestrova
