#pragma once
// Looking for a newer release: the release API's latest release of Vandrelle/Kestrova, its package asset
// and the package's SHA-512 from the release's "latest.yml". Blocking network calls: background threads
// only. No shared state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/update_status.h"

namespace kestrova {

// The repository whose releases we look for; the About page links to its pages too.
inline constexpr std::string_view kOwner = "Vandrelle";
inline constexpr std::string_view kRepository = "Kestrova";

// Our package format: a self-extracting installer ("kestrova-1.0.8-linux-x64.run") that installs silently
// when started with `kPackageSilentArgument`.
inline constexpr std::string_view kPackageAssetSuffix = "-linux-x64.run";
inline constexpr std::string_view kPackageSilentArgument = "--quiet";

// Where releases are asked for: "https://api.github.com" and the system's CA store, unless
// KESTROVA_RELEASE_API_BASE and KESTROVA_RELEASE_CA_FILE say otherwise (tests serve releases locally).
struct ReleaseSource {
  std::string api_base;
  std::string ca_file;  // empty: the system's store
};
[[nodiscard]] ReleaseSource release_source_from_environment();

// Never Idle, Checking, Downloading or Ready.
[[nodiscard]] UpdateStatus check_for_update(const ReleaseSource& source, std::string_view running_version);

// A GET with "User-Agent: Kestrova"; the body as text (at most 10 MiB) or the HTTP client's error text.
[[nodiscard]] std::expected<std::string, std::string> fetch_release_text(const ReleaseSource& source,
                                                                         const std::string& url);

// Pieces between '.', '-' and '+' as numbers; a piece that is empty, not all digits after one optional
// leading '+', or too large counts as 0.
[[nodiscard]] std::vector<std::uint64_t> parse_version_numbers(std::string_view version);
// Compared position by position, a missing one counting as 0.
[[nodiscard]] bool is_newer_version(std::string_view release, std::string_view running);

// Trimmed, then one pair of matching surrounding quotes (double or single) removed.
[[nodiscard]] std::string unquote_yaml_value(std::string_view value);
// The "sha512:" value that belongs to `file_name` in a "latest.yml" text.
[[nodiscard]] std::optional<std::string> latest_yml_checksum(std::string_view text,
                                                             std::string_view file_name);

// "HTTP status 404": the client's text for an error status.
[[nodiscard]] std::string http_status_error(long status);

}  // namespace kestrova
