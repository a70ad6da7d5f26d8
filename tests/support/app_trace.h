#pragma once
// Reads the application's test trace (KESTROVA_APP_TRACE_FILE): "{steady ns} {kind} {detail}" lines.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

struct AppTraceLine {
  std::chrono::nanoseconds at;
  std::string kind;
  std::string detail;  // the rest of the line, may be empty
  bool operator==(const AppTraceLine&) const = default;
};

[[nodiscard]] std::vector<AppTraceLine> read_app_trace(const std::filesystem::path& file);

// The first line of `kind` and `detail` (or of `kind` alone when `detail` is none), waiting up to
// `timeout` for it to appear.
[[nodiscard]] std::optional<AppTraceLine> wait_for_trace(
    const std::filesystem::path& file, std::string_view kind,
    std::optional<std::string_view> detail = std::nullopt,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The "kind detail" texts of every line, without the times: for whole-sequence assertions.
[[nodiscard]] std::vector<std::string> trace_texts(const std::filesystem::path& file);

}  // namespace kestrova::test
