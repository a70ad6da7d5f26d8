/*
 * Turns a picked file into the project's stored subtitles. The extension chooses the reader:
 * SubRip text is cut into cues here, while other files go through the project's own JSON reader.
 * Both paths meet in one SubtitleData, which loses its reversed segments, must still hold one, and
 * is serialized before the old file is replaced. Writing comes last, so an earlier failure leaves
 * the stored subtitles untouched. Bad SubRip cues are skipped one by one, whereas a JSON read
 * error ends the import.
 */
#include "app/video/subtitle_import.h"

#include <charconv>

#include <fmt/format.h>

#include "app/video/project/project_folder.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_regular_file.h"

namespace kestrova {
namespace {

// Gives a view into the caller's characters, not a copy, so the text behind it must outlive the
// result.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) + 1 - first);
}

// The number must fill the whole text: "12" passes, while "", "12x" and " 12" give nullopt,
// because from_chars skips no leading space. It does accept "nan", "inf" and a minus sign, so a
// parsed time need not be finite or positive.
std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Folds only A to Z and compares other bytes exactly, so the result doesn't depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_srt_time(std::string_view text) {
  text = trim(text);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view clock = text.substr(0, comma);
  const std::size_t first = clock.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = clock.find(':', first + 1);
  if (second == std::string_view::npos || clock.find(':', second + 1) != std::string_view::npos)
    return std::nullopt;
  const auto hours = number(clock.substr(0, first));
  const auto minutes = number(clock.substr(first + 1, second - first - 1));
  const auto seconds = number(clock.substr(second + 1));
  // The digits after the comma are a count, not a decimal fraction: "5" is 5 ms and "500" is half
  // a second. So "01:02:03,250" gives 0.25 + 120 + 3600 + 3 = 3723.25.
  const auto millis = number(text.substr(comma + 1));
  if (!hours || !minutes || !seconds || !millis) return std::nullopt;
  return *millis / 1000 + *minutes * 60 + *hours * 3600 + *seconds;
}

std::vector<SubtitleSegment> parse_srt(std::string_view raw) {
  // CR LF files are common; read as LF so their empty lines separate cues.
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  std::vector<SubtitleSegment> segments;
  std::string_view rest = trim(text);
  while (!rest.empty()) {
    const std::size_t cut = rest.find("\n\n");
    const std::string_view block = rest.substr(0, cut);
    // Without another separator `cut` is npos, and npos + 2 would wrap round to 1 and read the
    // same text again, so the end is handled apart.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
    std::vector<std::string_view> lines;
    // The lines are views into `text`, which stays unchanged while they are in use. Even an empty
    // block gives one line, and the size check below then rejects it.
    for (std::string_view remaining = block;;) {
      const std::size_t end = remaining.find('\n');
      std::string_view line = remaining.substr(0, end);
      // A CR can still be here: CR CR LF loses only its second CR above.
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      if (end == std::string_view::npos) break;
      remaining = remaining.substr(end + 1);
    }
    // The first line is counted but its content is not checked, so cue numbers may repeat or be
    // out of order.
    if (lines.size() < 3) continue;
    const std::size_t arrow = lines[1].find("-->");
    if (arrow == std::string_view::npos) continue;
    const auto start = parse_srt_time(lines[1].substr(0, arrow));
    const auto end = parse_srt_time(lines[1].substr(arrow + 3));
    if (!start || !end) continue;
    std::string joined;
    for (std::size_t i = 2; i < lines.size(); ++i) {
      if (i > 2) joined += ' ';
      joined += lines[i];
    }
    segments.push_back(
        {.start = *start, .end = *end, .text = std::string(trim(joined)), .words = std::nullopt});
  }
  return segments;
}

std::string subtitle_import_notice(const SubtitleImport& imported) {
  std::string text = fmt::format("{} segments loaded.", imported.segments);
  if (imported.dropped == 1) text += " 1 segment ending before its start was left out.";
  if (imported.dropped > 1)
    text += fmt::format(" {} segments ending before their start were left out.", imported.dropped);
  return text;
}

std::size_t drop_reversed_segments(std::vector<SubtitleSegment>& segments) {
  const std::size_t before = segments.size();
  // The negated comparison also drops a segment whose start or end is NaN, which `s.end < s.start`
  // would keep. Equal times stay.
  std::erase_if(segments, [](const SubtitleSegment& s) { return !(s.end >= s.start); });
  return before - segments.size();
}

std::expected<SubtitleImport, std::string> import_subtitle_file(const std::filesystem::path& project,
                                                                const std::filesystem::path& picked,
                                                                const std::string& now) {
  // A FIFO, a device or a directory is refused at once, and a file too big to be a transcript unread.
  auto bytes = platform::read_regular_file(picked, kMaxProjectRecordBytes);
  if (!bytes)
    return std::unexpected(fmt::format("could not read {}: {}", picked.string(), bytes.error().message));
  SubtitleData data;
  // The name decides, not the content: SubRip text in a file ending in ".txt" is read as JSON and
  // refused.
  if (equals_ignoring_case(picked.extension().string(), ".srt")) {
    data.segments = parse_srt(*bytes);
    // SubRip carries no such details, so fixed values are filled in, with "en" set whatever
    // language the cues are in. A JSON import keeps its own.
    data.meta = {.generated_at = now, .language = "en", .model = "imported", .prompt = std::nullopt};
  } else {
    auto read = deserialize_subtitle_data(*bytes);
    if (!read) return std::unexpected(fmt::format("the file is not a transcript: {}", read.error()));
    data = std::move(*read);
  }
  // Must come before the empty check, so that a file with nothing but reversed segments is refused
  // and doesn't replace the old subtitles with an empty list.
  const std::size_t dropped = drop_reversed_segments(data.segments);
  if (data.segments.empty()) return std::unexpected("The file has no subtitle segments");
  auto text = serialize_subtitle_data(data);
  if (!text) return std::unexpected(fmt::format("the transcript could not be saved: {}", text.error()));
  if (auto written = platform::write_file_atomically(subtitle_data_path(project), *text); !written) {
    return std::unexpected(fmt::format("the transcript could not be saved: {}", written.error().message));
  }
  return SubtitleImport{data.segments.size(), dropped};
}

}  // namespace kestrova
