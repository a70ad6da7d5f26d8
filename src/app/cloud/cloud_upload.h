#pragma once
// Uploads one capture or recording to the storage of the settings' cloud section and gives the public
// link: S3-compatible storage (a path-style PUT signed with SigV4, payload unsigned) or a REST endpoint
// taking a multipart form POST. The file is streamed, never read whole.
//
// Blocking, on a background thread; touches no shared state, so uploads may run side by side. Every
// failure is a message for the caller to show.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/settings_config.h"
#include "common/json/json.h"
#include "platform/net/http_client.h"

namespace kestrova {

// Refuses with "cloud upload is turned off in settings" before the file is opened; an error opening it
// is returned as the system gave it. `cancelled`, asked before each piece of the file is sent, ends the
// transfer ("upload failed: the upload was cancelled") once it says so.
[[nodiscard]] std::expected<std::string, std::string> upload_file_to_cloud(
    const CloudConfig& cloud, const std::filesystem::path& file, std::function<bool()> cancelled = {});

// The exported file uploaded to `cloud`: its link, or why not. Setting `cancel` ends a transfer that is
// under way ("upload failed: the upload was cancelled").
[[nodiscard]] std::expected<std::string, std::string> run_upload_job(
    const std::filesystem::path& file, const CloudConfig& cloud,
    std::shared_ptr<const std::atomic<bool>> cancel);

// The body of an upload: exactly `length` bytes from `read`.
struct UploadBody {
  std::uint64_t length = 0;
  platform::HttpBodyReader read;
};

// `file` gives the name and content type only; the bytes come from `body`.
[[nodiscard]] std::expected<std::string, std::string> upload_to_cloud(const CloudConfig& cloud,
                                                                      const std::filesystem::path& file,
                                                                      UploadBody body);

// The last path component, or "capture.png" when there is none or it is not UTF-8.
[[nodiscard]] std::string upload_file_name(const std::filesystem::path& file);
// By extension, ignoring case; "image/png" for anything unknown.
[[nodiscard]] std::string_view upload_content_type(std::string_view file_name);

// A name inside a quoted multipart header parameter: '"', CR and LF become %22, %0D and %0A.
[[nodiscard]] std::string escape_multipart_name(std::string_view name);

// The text at a dot path with indexes ("data.files[0].url") in a JSON response; none when the walk
// fails or ends at anything but a non-empty text.
[[nodiscard]] std::optional<std::string> find_url_at_path(const Json& root, std::string_view path);

// A setting's text with invalid UTF-8 replaced and white space trimmed from both ends.
[[nodiscard]] std::string trimmed_setting(std::string_view text);

// The current UTC time as a SigV4 request time ("%Y%m%dT%H%M%SZ").
[[nodiscard]] std::string request_time_now();

}  // namespace kestrova
