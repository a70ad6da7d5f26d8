#pragma once
// Subtitles taken from a file instead of generated: a SubRip file (".srt", any letter case) or the
// project's own subtitle JSON, written over the project's "subtitle.json" as a whole (never half).
//
// Any thread; blocking file work, so the editor calls it off the UI thread after its file dialog.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/project/recording_data.h"

namespace kestrova {

// "00:00:01,5" is 1.005 s (the milliseconds as written); none without a "," or without three ":" parts.
[[nodiscard]] std::optional<double> parse_srt_time(std::string_view text);

// The cues of a SubRip text, in file order: a number line, a "start --> end" line and at least one
// line of text (joined by spaces). Windows line ends read as plain ones.
[[nodiscard]] std::vector<SubtitleSegment> parse_srt(std::string_view text);

struct SubtitleImport {
  std::size_t segments = 0;  // imported
  std::size_t dropped = 0;   // left out: their end lies before their start
};

// The notice of an import: "{n} segments loaded." and, when some were left out, "{n} segment(s) ending
// before {its, their} start {was, were} left out."
[[nodiscard]] std::string subtitle_import_notice(const SubtitleImport& imported);

// Drops the segments whose end lies before their start (or is not a number); gives how many went.
std::size_t drop_reversed_segments(std::vector<SubtitleSegment>& segments);

// Reads `picked` and replaces the subtitles of `project` with it, less the segments that end before they
// start; the counts, or the failure's text ("could not read {}: {}" also for what is not a regular file or
// is larger than `kMaxProjectRecordBytes`, "the file is not a transcript: {}", "The file has no subtitle
// segments", "the transcript could not be saved: {}"), after which the old subtitles are as they were.
// `now` is the SubRip import's `generatedAt`.
[[nodiscard]] std::expected<SubtitleImport, std::string> import_subtitle_file(
    const std::filesystem::path& project, const std::filesystem::path& picked, const std::string& now);

}  // namespace kestrova
