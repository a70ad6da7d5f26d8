#pragma once
// Screenshots left behind by a run that ended between the daemon's answer and the publish: the PNG sits
// in its folder under the hidden temporary name `temp_capture_path` gave it. At the next start each one
// whose run has ended is published when its bytes are a whole PNG, and removed when they are not.
//
// Threads: blocks on the file system; background threads only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class AppTrace;
class SettingsStore;

// What the hidden name ".kestrova-{ns}-{counter}-{pid}.tmp.png" says: when the capture was reserved
// (nanoseconds since 1970) and by which process. None for any other name.
struct TempCaptureName {
  std::uint64_t reserved_ns = 0;
  std::uint32_t pid = 0;
};
[[nodiscard]] std::optional<TempCaptureName> parse_temp_capture_name(std::string_view file_name);

struct CaptureRecovery {
  std::vector<std::filesystem::path> published;  // the names the whole ones now have
  std::vector<std::filesystem::path> removed;    // temporaries that held no whole picture
  std::vector<std::string> problems;             // one sentence for each file left where it was
};

// Looks at the files directly in `folder`. A temporary whose process still runs (ours among them) is
// left alone: it may be a capture in progress. A whole one is published (never over an existing file)
// under `naming_pattern` (the default when empty) for the time it was reserved; anything else with that
// name that is a regular file is removed. Links and other kinds of file are left alone.
[[nodiscard]] CaptureRecovery recover_left_captures(const std::filesystem::path& folder,
                                                    std::string_view naming_pattern);

// Start-up: `recover_left_captures` on a background thread over the configured screenshots folder and the
// default one, each outcome logged ("[capture] ..."), then traced "startup captures-recovered {count}"
// when the count is not 0.
// Any thread.
void recover_left_captures_in_background(const SettingsStore& settings, const AppTrace& trace);

}  // namespace kestrova
