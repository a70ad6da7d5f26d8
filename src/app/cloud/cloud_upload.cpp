/*
 * Sends one file to S3 storage or to a form-upload endpoint and returns its link, or an error text
 * for the user. The file is opened once and wrapped in a reader that supplies the request body
 * piece by piece, so it is not loaded whole here; a cancel surfaces as an error from that reader.
 * The provider setting then chooses between a signed PUT, whose link is built from the settings,
 * and a multipart POST, whose link is taken from the server's response. The calls block until the
 * transfer ends and keep no state between uploads.
 */
#include "app/cloud/cloud_upload.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <memory>

#include "app/cloud/sigv4.h"
#include "app/config/endpoint_text.h"
#include "common/text/ascii.h"
#include "common/text/utf8.h"
#include "platform/fs/input_file.h"

namespace kestrova {

// Invalid bytes are replaced before trimming, so the trim works on valid text. The result is
// copied within the same expression, while the repaired temporary still lives.
std::string trimmed_setting(std::string_view text) {
  return std::string(trim_unicode_whitespace(replace_invalid_utf8(text)));
}

// The signature's timestamp format ends in "Z" for UTC, hence `gmtime` and not local time.
std::string request_time_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(now));
}

namespace {

constexpr std::size_t kMaxResponseBody = 10 * 1024 * 1024;
// Counted in characters, not bytes, so an error text in a multi-byte script may take more than 200
// bytes.
constexpr std::size_t kErrorBodyCharacters = 200;

bool blank(std::string_view text) {
  return trimmed_setting(text).empty();
}

// The body as text: empty when it was too long or is not UTF-8.
std::string response_text(const platform::HttpResponse& response) {
  // An oversized or unreadable body on a success status thus reaches `upload_to_rest` as empty
  // text and fails there, as no link can be read from it.
  if (response.body_too_long || !is_valid_utf8(response.body)) return {};
  return response.body;
}

// The first `count` characters, never cutting one in half.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    // Bytes of the form 10xxxxxx continue a character and do not count. For "aéb" and a count of
    // 2, 'a' and 'é' bring `seen` to 2, and the 'b' at byte 3 triggers the cut, leaving the three
    // bytes of "aé".
    if (!continuation && seen++ == count) return text.substr(0, i);
  }
  return text;
}

// Encodes byte by byte, so a character of several UTF-8 bytes is encoded as several separate
// units.
std::string uri_encode(std::string_view text) {
  std::string out;
  for (char c : text) out += uri_encode_byte(static_cast<std::uint8_t>(c));
  return out;
}

// The key is encoded once and that text serves the signature, the request URL and the returned
// link. Signature and URL have to agree exactly, or the server computes another signature and
// refuses the request.
std::expected<std::string, std::string> upload_to_s3(const S3ProviderConfig& s3, const std::string& file_name,
                                                     std::string_view content_type, UploadBody body) {
  if (auto missing = s3.missing_field())
    return std::unexpected(fmt::format("the S3 {} is not configured", *missing));
  // The prefix is joined as it stands, so a folder needs its own slash: "shots/" and "a.png" give
  // "shots/a.png".
  const std::string key = blank(s3.path_prefix) ? file_name : s3.path_prefix + file_name;
  const std::string encoded_key = uri_encode(key);
  // Path-style addressing: the bucket is the first path segment, as in "/pics/a.png" for bucket
  // "pics".
  const std::string canonical_path = fmt::format("/{}/{}", s3.bucket, encoded_key);
  const std::string host = strip_url_scheme(s3.endpoint);

  // "UNSIGNED-PAYLOAD" leaves the body out of the signature, so the file can be streamed without
  // first being read through for a hash. The extra headers are part of what is signed and must be
  // sent with the same values; "public-read" asks for an object that the returned link can open
  // without credentials.
  const HeaderList signed_headers = sign_sigv4_request(SigV4Input{
      .method = "PUT",
      .host = host_as_sent(s3.endpoint),
      .canonical_path = canonical_path,
      .region = trimmed_setting(s3.region),
      .access_key_id = trimmed_setting(s3.access_key_id),
      .secret_access_key = trimmed_setting(s3.secret_access_key),
      .payload_hash = "UNSIGNED-PAYLOAD",
      .request_time = request_time_now(),
      .extra_headers = {{"content-type", std::string(content_type)}, {"x-amz-acl", "public-read"}},
  });

  platform::HttpRequest request;
  request.method = "PUT";
  request.url = endpoint_with_scheme(s3.endpoint) + canonical_path;
  request.body_length = body.length;
  request.body = std::move(body.read);
  for (const auto& header : signed_headers) {
    // The host entry is needed for the signature; the request itself already names the host
    // through its URL.
    if (!is_host_header_name(header)) request.headers.push_back({header.first, header.second});
  }
  auto response = platform::http_fetch(request, kMaxResponseBody);
  if (!response) return std::unexpected(fmt::format("S3 upload failed: {}", response.error()));
  // Anything outside 200..299 is a failure, a redirect included. The start of the server's answer
  // is quoted because it often names the cause.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("S3 upload failed: {} - {}", response->status,
                                       first_characters(response_text(*response), kErrorBodyCharacters)));
  }

  // The link names the object as stored: its key percent-encoded, so '#', '%' or a space survive.
  std::string_view domain = s3.custom_domain;
  while (domain.ends_with('/')) domain.remove_suffix(1);
  if (!blank(s3.custom_domain)) return fmt::format("{}/{}", domain, encoded_key);
  if (host.find(s3.bucket) != std::string::npos) return fmt::format("https://{}/{}", host, encoded_key);
  return fmt::format("https://{}/{}/{}", host, s3.bucket, encoded_key);
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where `char` is signed, a UTF-8 byte such as 0xC3 is negative and would pass as a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The form has one part, the file, framed by a prefix and a suffix held in memory. Success needs
// both a 2xx status and a link found in the response.
std::expected<std::string, std::string> upload_to_rest(const RestProviderConfig& rest,
                                                       const std::string& file_name,
                                                       std::string_view content_type, UploadBody body) {
  if (blank(rest.url)) return std::unexpected("the upload URL is not configured");
  std::string field = trimmed_setting(rest.file_field_name);
  if (field.empty()) field = "file";
  // Checked after trimming, so a line break at the end of the setting does no harm while one
  // inside the name is refused.
  if (has_control_character(field)) {
    return std::unexpected("the upload's file field name contains a control character");
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch would give a negative count, and with it a minus sign in the
  // boundary; it counts as 0 instead.
  const auto nanos =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  const std::string boundary = fmt::format("----KestrovaBoundary{:x}", nanos);

  // prefix + file + suffix, streamed with its length known up front.
  auto parts = std::make_shared<std::pair<std::string, std::string>>(
      fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
                  "Content-Type: {}\r\n\r\n",
                  boundary, escape_multipart_name(field), escape_multipart_name(file_name), content_type),
      fmt::format("\r\n--{}--\r\n", boundary));
  const std::uint64_t file_length = body.length;
  platform::HttpRequest request;
  request.method = "POST";
  request.url = rest.url;
  // Has to equal what the reader below delivers in total: a prefix of 150 bytes, a file of 1000
  // and a suffix of 40 announce 1190.
  request.body_length = parts->first.size() + file_length + parts->second.size();
  // `sent` persists between calls and selects the section to read from. A call stays within one
  // section, so with a 4096-byte buffer and the sizes above the first call returns 150, the next
  // ones up to 1000 from the file, and then 40. Once all is sent the count is 0, which marks the
  // end.
  request.body = [parts, file_length, read_file = std::move(body.read), sent = std::uint64_t{0}](
                     std::span<std::uint8_t> out) mutable -> std::expected<std::size_t, std::string> {
    const std::uint64_t prefix_end = parts->first.size();
    const std::uint64_t file_end = prefix_end + file_length;
    std::size_t n = 0;
    if (sent < prefix_end) {
      n = std::min<std::size_t>(out.size(), prefix_end - sent);
      std::copy_n(parts->first.data() + sent, n, out.data());
    } else if (sent < file_end) {
      // Capped at the length announced for the file, so a file that grows during the upload cannot
      // push extra bytes ahead of the suffix.
      auto got = read_file(out.first(std::min<std::uint64_t>(out.size(), file_end - sent)));
      // A read error or a cancel passes straight through and leaves `sent` unchanged.
      if (!got) return got;
      n = *got;
    } else {
      const std::uint64_t offset = sent - file_end;
      n = std::min<std::size_t>(out.size(), parts->second.size() - offset);
      std::copy_n(parts->second.data() + offset, n, out.data());
    }
    sent += n;
    return n;
  };
  request.headers.push_back({"Content-Type", fmt::format("multipart/form-data; boundary={}", boundary)});
  for (const RestHeader& header : rest.headers) {
    // Rows with a blank name are skipped. The name is trimmed, while the value goes out as
    // entered.
    if (!blank(header.key)) request.headers.push_back({trimmed_setting(header.key), header.value});
  }

  auto response = platform::http_fetch(request, kMaxResponseBody);
  if (!response) return std::unexpected(fmt::format("upload failed: {}", response.error()));
  const std::string text = response_text(*response);
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("Upload failed: {} - {}", response->status,
                                       first_characters(text, kErrorBodyCharacters)));
  }
  const std::string body_text = trimmed_setting(text);
  // In this mode the whole trimmed body is the link; otherwise it is parsed as JSON and searched.
  if (rest.response_is_plain_text) {
    if (body_text.empty()) return std::unexpected("Response body is empty");
    return body_text;
  }
  if (rest.response_url_path.empty()) return std::unexpected("Response URL path is not configured");
  auto parsed = parse_json(body_text);
  if (!parsed) return std::unexpected("Response is not valid JSON");
  if (auto url = find_url_at_path(parsed->value, rest.response_url_path)) return *url;
  return std::unexpected(fmt::format("URL not found at path \"{}\" in response", rest.response_url_path));
}

}  // namespace

std::string upload_file_name(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  // A path ending in a slash has no file name, and a Linux file name may hold any bytes; both
  // cases get a fixed name that can go into URLs and headers.
  if (name.empty() || !is_valid_utf8(name)) return "capture.png";
  return name;
}

// Only the text after the last dot counts, in any letter case: "a.b.JPG" is "image/jpeg". No dot
// or an unknown extension gives PNG.
std::string_view upload_content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string extension =
      dot == std::string_view::npos ? "" : to_lower_ascii(file_name.substr(dot + 1));
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "gif") return "image/gif";
  if (extension == "mp4") return "video/mp4";
  if (extension == "mov") return "video/quicktime";
  if (extension == "webm") return "video/webm";
  return "image/png";
}

// The name stands inside a quoted header value, where a quote would end the value and a line break
// would end the header. Other characters, '%' included, pass unchanged.
std::string escape_multipart_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// Brackets are first rewritten as dots, so "data.files[0].url" is walked as data, files, 0, url.
// An empty path leaves the root itself as the candidate.
std::optional<std::string> find_url_at_path(const Json& root, std::string_view path) {
  std::string dotted;
  for (char c : path) {
    if (c == '[') {
      dotted += '.';
    } else if (c != ']') {
      dotted += c;
    }
  }
  const Json* at = &root;
  std::string_view rest = dotted;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    // Empty segments arise from the rewriting, as in "[0].url", which becomes ".0.url"; they are
    // skipped and do not count as a missing member.
    if (segment.empty()) continue;
    if (at->is_object()) {
      // Inside an object a segment of digits is an ordinary member name; it becomes an index only
      // inside an array.
      auto member = at->find(std::string(segment));
      if (member == at->end()) return std::nullopt;
      at = &*member;
    } else if (at->is_array()) {
      // `from_chars` does not accept a plus sign, so one is removed: "+1" means 1. "-1", "1a", a
      // lone "+" and a number too large for 64 bits all find nothing.
      std::string_view digits = segment.starts_with('+') ? segment.substr(1) : segment;
      std::uint64_t index = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      if (index >= at->size()) return std::nullopt;
      at = &(*at)[static_cast<std::size_t>(index)];
    } else {
      return std::nullopt;
    }
  }
  // The link must be a non-empty string; numbers and other values are not converted.
  if (!at->is_string() || at->get_ref<const std::string&>().empty()) return std::nullopt;
  return at->get<std::string>();
}

std::expected<std::string, std::string> upload_to_cloud(const CloudConfig& cloud,
                                                        const std::filesystem::path& file, UploadBody body) {
  if (!cloud.enabled) return std::unexpected("cloud upload is turned off in settings");
  const std::string file_name = upload_file_name(file);
  const std::string_view content_type = upload_content_type(file_name);
  // Any provider name other than "s3" goes to the form upload.
  if (cloud.active_provider == "s3") return upload_to_s3(cloud.s3, file_name, content_type, std::move(body));
  return upload_to_rest(cloud.rest, file_name, content_type, std::move(body));
}

std::expected<std::string, std::string> upload_file_to_cloud(const CloudConfig& cloud,
                                                             const std::filesystem::path& file,
                                                             std::function<bool()> cancelled) {
  // Tested before the file is opened, so the setting is reported even when the file is missing.
  if (!cloud.enabled) return std::unexpected("cloud upload is turned off in settings");
  auto opened = platform::InputFile::open_regular(file);
  if (!opened) return std::unexpected(opened.error().message);
  // Shared with the reader, which keeps the file open for as long as the request holds it.
  auto input = std::make_shared<platform::InputFile>(std::move(*opened));
  UploadBody body{.length = input->size(),
                  .read = [input, cancelled = std::move(cancelled)](
                              std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
                    // An error from the reader is what ends a running transfer.
                    if (cancelled && cancelled())
                      return std::unexpected(std::string("the upload was cancelled"));
                    auto got = input->read(out);
                    if (!got) return std::unexpected(got.error().message);
                    return *got;
                  }};
  return upload_to_cloud(cloud, file, std::move(body));
}

std::expected<std::string, std::string> run_upload_job(const std::filesystem::path& file,
                                                       const CloudConfig& cloud,
                                                       std::shared_ptr<const std::atomic<bool>> cancel) {
  // The lambda shares ownership of the flag, so the caller may drop its own pointer during the
  // transfer. A null flag means the job cannot be cancelled.
  return upload_file_to_cloud(cloud, file, [cancel] { return cancel && cancel->load(); });
}

}  // namespace kestrova
