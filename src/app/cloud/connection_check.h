#pragma once
// The cloud page's connection test: the active provider's required settings are filled and its endpoint
// answers. S3-compatible storage gets a signed HEAD on the bucket (path style), a REST endpoint a plain
// HEAD on its upload URL. Any answer of 400 or above counts as a failure of the request.
//
// Blocking (network, at most `kConnectionTestLimit`): call it off the main thread. Touches only the copy it
// is given.

#include <chrono>
#include <expected>
#include <string>

#include "app/config/settings_config.h"

namespace kestrova {

inline constexpr std::chrono::milliseconds kConnectionTestLimit{15'000};

// Nothing on success; otherwise a short sentence: "the S3 {field} is not configured", "bucket check
// failed: {why}", "the upload URL is not configured", "the response URL path is not configured", "could not
// reach the endpoint: {why}".
[[nodiscard]] std::expected<void, std::string> test_cloud_connection(const CloudConfig& cloud);

}  // namespace kestrova
