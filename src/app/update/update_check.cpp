/*
 * Asks the release API for the latest release and turns the answer into an update status. The JSON
 * is fetched and parsed and its tag compared with the running version; then the assets are
 * searched for the checksum file and the package, and the checksum file is fetched to find the
 * package's SHA-512. A step that fails ends the check with its error text, so an Available result
 * carries version, name, URL and checksum together. The version and YAML helpers work on text
 * alone and need no network.
 */
#include "app/update/update_check.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "app/update/release_notes.h"
#include "common/json/json.h"
#include "common/text/ascii.h"
#include "common/text/utf8.h"
#include "platform/net/http_client.h"

namespace kestrova {
namespace {

constexpr std::size_t kMaxBody = 10 * 1024 * 1024;

std::expected<std::string, std::string> get_text(const ReleaseSource& source, const std::string& url,
                                                 std::vector<platform::HttpHeader> headers) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.ca_file = source.ca_file;
  auto response = platform::http_fetch(request, kMaxBody);
  if (!response) return std::unexpected(response.error());
  // The status is judged before the body, so an error page is reported by its status and not as a
  // size or encoding problem. A 304 that gets this far counts as an error too.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(http_status_error(response->status));
  // An oversized body is refused as a whole: a JSON or checksum text cut at the limit could be
  // misread.
  if (response->body_too_long) return std::unexpected("the response body is larger than 10 MiB");
  if (!is_valid_utf8(response->body)) return std::unexpected("the response body is not UTF-8 text");
  return std::move(response->body);
}

// The pointer leads into `object` and holds while that JSON value lives unchanged. Null means not
// an object, no such key or not a string, so a non-null result also proves that `object` is an
// object.
const std::string* text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::string http_status_error(long status) {
  return fmt::format("HTTP status {}", status);
}

ReleaseSource release_source_from_environment() {
  ReleaseSource source{.api_base = "https://api.github.com", .ca_file = ""};
  // A variable that is set but empty counts as unset and leaves the default in place.
  if (const char* base = std::getenv("KESTROVA_RELEASE_API_BASE"); base && *base) source.api_base = base;
  if (const char* ca = std::getenv("KESTROVA_RELEASE_CA_FILE"); ca && *ca) source.ca_file = ca;
  return source;
}

std::expected<std::string, std::string> fetch_release_text(const ReleaseSource& source,
                                                           const std::string& url) {
  return get_text(source, url, {{"User-Agent", "Kestrova"}});
}

std::vector<std::uint64_t> parse_version_numbers(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed like the others:
  // "1.0.8" gives 1, 0, 8, and an empty text gives a single 0.
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i < version.size() && version[i] != '.' && version[i] != '-' && version[i] != '+') continue;
    std::string_view piece = version.substr(start, i - start);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // `from_chars` stops at the first non-digit and still reports success, hence the test of
    // `end`: "8b" reads as 8 but is not whole.
    const bool whole = !piece.empty() && error == std::errc() && end == piece.data() + piece.size();
    // A piece that is no number is stored as 0 and not dropped, so the later ones keep their
    // position: "1.x.3" gives 1, 0, 3.
    numbers.push_back(whole ? value : 0);
    start = i + 1;
  }
  return numbers;
}

bool is_newer_version(std::string_view release, std::string_view running) {
  const auto a = parse_version_numbers(release);
  const auto b = parse_version_numbers(running);
  // The first difference decides, by number and not by text: 1.0.10 is newer than 1.0.9. "1.1" and
  // "1.1.0" are equal, which counts as not newer.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string unquote_yaml_value(std::string_view value) {
  value = trim_ascii_white(value);
  // The size test keeps a lone quote from serving as both ends; it is returned as it stands.
  if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::optional<std::string> latest_yml_checksum(std::string_view text, std::string_view file_name) {
  // Empty until a name line is read. An empty optional equals no file name, so a hash that comes
  // before the first name is passed over.
  std::optional<std::string> current;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto first = line.find_first_not_of(" \t\f\v\r\n");
    line = first == std::string_view::npos ? std::string_view() : line.substr(first);
    if (line.starts_with("- url:")) {
      current = unquote_yaml_value(line.substr(6));
    } else if (line.starts_with("url:")) {
      current = unquote_yaml_value(line.substr(4));
    } else if (line.starts_with("path:")) {
      current = unquote_yaml_value(line.substr(5));
    } else if (line.starts_with("sha512:") && current == file_name) {
      return unquote_yaml_value(line.substr(7));
    }
  }
  return std::nullopt;
}

UpdateStatus check_for_update(const ReleaseSource& source, std::string_view running_version) {
  using namespace update_status;
  auto body =
      get_text(source, fmt::format("{}/repos/{}/{}/releases/latest", source.api_base, kOwner, kRepository),
               {{"User-Agent", "Kestrova"}, {"Accept", "application/vnd.github+json"}});
  if (!body) return Failed{body.error()};
  auto parsed = parse_json(*body);
  if (!parsed) return Failed{parsed.error().message};
  const Json& release = parsed->value;

  const std::string* tag = text_member(release, "tag_name");
  if (!tag) return Failed{"the latest release has no tag"};
  // The "v" has to go before comparing, as a first piece of "v1" would count as 0.
  const std::string version = tag->starts_with('v') ? tag->substr(1) : *tag;
  if (!is_newer_version(version, running_version)) return UpToDate{};

  // `release` is known to be an object here, because its tag was found. Unavailable also stops
  // later checks (`update_check_may_start`), whereas Failed lets them run again.
  auto assets = release.find("assets");
  if (assets == release.end() || !assets->is_array()) return Unavailable{};
  // Points into `parsed`, which lives until the function returns.
  const std::string* latest_yml = nullptr;
  for (const Json& asset : *assets) {
    const std::string* name = text_member(asset, "name");
    const std::string* url = text_member(asset, "browser_download_url");
    if (name && url && *name == "latest.yml") {
      latest_yml = url;
      break;
    }
  }
  if (!latest_yml) return Unavailable{};

  AvailableUpdate update;
  bool found = false;
  for (const Json& asset : *assets) {
    const std::string* name = text_member(asset, "name");
    const std::string* url = text_member(asset, "browser_download_url");
    if (!name || !url || !name->ends_with(kPackageAssetSuffix)) continue;
    update.file_name = *name;
    update.download_url = *url;
    auto size = asset.find("size");
    // The size serves the progress display. A missing, negative or fractional one becomes 0, and
    // progress then depends on the length the server sends.
    update.size = size != asset.end() && size->is_number_unsigned() ? size->get<std::uint64_t>() : 0;
    found = true;
    break;
  }
  if (!found) return Failed{fmt::format("release {} has no installer for this platform", version)};

  auto yml = fetch_release_text(source, *latest_yml);
  if (!yml) return Failed{yml.error()};
  auto checksum = latest_yml_checksum(*yml, update.file_name);
  // Without a published hash the download could not be verified, so the update is not offered.
  if (!checksum) return Failed{fmt::format("{} has no checksum for {}", "latest.yml", update.file_name)};

  update.version = version;
  update.checksum = *checksum;
  update.notes = release_notes_text(release);
  return Available{std::move(update)};
}

}  // namespace kestrova
