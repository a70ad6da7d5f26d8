// Subtitles imported from SubRip and JSON files on a real project folder: the cues that count, and the
// old "subtitle.json" kept byte for byte by every refusal.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/video/project/project_folder.h"
#include "app/video/subtitle_import.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Checks the SubRip time and cue parsers on strings, then runs import_subtitle_file against a
// project folder in a temporary directory. The fixtures are written and read back in binary mode,
// so the target can be compared byte for byte. The order of the import test matters: refused files
// come first, while the target still holds the old bytes, and each later import replaces what the
// one before it left.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, so a target deleted by a refused import
// would also fail the comparison with the old bytes.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SubtitleImport, SubripTimes) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // The digits after the comma are a count of milliseconds, not a decimal fraction: ",5" adds
  // 0.005 s, giving 1.005. The second case is 3600 + 120 + 3 + 0.25 = 3723.25, with the spaces
  // around it ignored. Two or four colon-separated fields, a letter or a "." give no value.
  for (const Case& c : {Case{"00:00:01,5", 1.005}, Case{" 01:02:03,250 ", 3723.25}, Case{"00:00:01.500", {}},
                        Case{"1:2,0", {}}, Case{"0:0:0:1,0", {}}, Case{"a:0:1,0", {}}}) {
    const auto parsed = parse_srt_time(c.text);
    // Stops the test on a mismatch, so the expected value read below is known to exist whenever
    // the parsed one does.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(*parsed, *c.seconds) << c.text;
    }
  }
}

TEST(SubtitleImport, SubripCues) {
  // Two text lines join; a cue without text and one with a "." time are skipped; CR LF reads like LF.
  const std::string srt =
      "1\n00:00:00,000 --> 00:00:01,500\nHello\nthere\n\n2\n00:00:02,000 --> 00:00:03,000\n\n"
      "3\n00:00:04.000 --> 00:00:05,000\nbad time\n\n4\n00:00:06,000 --> 00:00:05,000\n backwards \n";
  // Cues 1 and 4 remain. The parser keeps cue 4 although it runs from 6 s to 5 s; dropping such
  // cues is left to the import, which has to count them for its notice.
  const auto cues = parse_srt(srt);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].text, "Hello there");
  EXPECT_DOUBLE_EQ(cues[0].end, 1.5);
  EXPECT_EQ(cues[1].text, "backwards");
  EXPECT_DOUBLE_EQ(cues[1].start, 6);

  std::string crlf;
  for (char c :
       std::string("1\n00:00:00,000 --> 00:00:01,000\nOne\n\n2\n00:00:01,000 --> 00:00:02,000\nTwo\n")) {
    // Blank lines become CR LF too, so a parser that took only an empty line as the separator
    // would not find two cues here.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto windows = parse_srt(crlf);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[1].text, "Two");
}

TEST(SubtitleImport, ReplacesTheSubtitlesOrKeepsThemWhole) {
  test::TempDir dir;
  const auto project = dir.path() / "Demo.kestrova";
  std::filesystem::create_directories(project);
  const auto target = subtitle_data_path(project);
  const std::string old =
      R"({"segments":[{"start":0,"end":1,"text":"old"}],"meta":{"generatedAt":"x","language":"en","model":"base"}})";
  write(target, old);

  // The upper-case extension must still select the SubRip parser.
  write(dir.path() / "cues.SRT",
        "1\n00:00:00,000 --> 00:00:01,000\nOne\n\n2\n00:00:01,000 --> 00:00:02,000\nTwo\n");
  // The only cue has no text, so the parser yields nothing and the import is refused as having no
  // segments.
  write(dir.path() / "empty.srt", "1\n00:00:00,000 --> 00:00:01,000\n");
  write(dir.path() / "transcript", old);  // no extension: JSON
  write(dir.path() / "broken.json", "{not json");
  write(dir.path() / "none.json",
        R"({"segments":[],"meta":{"generatedAt":"x","language":"en","model":"base"}})");
  // Well-formed JSON whose single segment ends before it starts: once that is left out nothing
  // remains, so the error is the same as for an empty list.
  write(
      dir.path() / "backwards.json",
      R"({"segments":[{"start":5,"end":1,"text":"back"}],"meta":{"generatedAt":"x","language":"en","model":"base"}})");
  write(dir.path() / "mixed.srt",
        "1\n00:00:05,000 --> 00:00:01,000\nBack\n\n2\n00:00:01,000 --> 00:00:02,000\nOn\n\n"
        "3\n00:00:09,000 --> 00:00:08,000\nBack\n");

  // These are only the beginnings of the messages; those ending in ": " are followed by a detail
  // that the test does not pin down.
  for (const auto& [file, error] : std::vector<std::pair<std::string, std::string>>{
           {"empty.srt", "The file has no subtitle segments"},
           {"none.json", "The file has no subtitle segments"},
           {"backwards.json", "The file has no subtitle segments"},
           {"missing.srt", "could not read " + (dir.path() / "missing.srt").string() + ": "},
           {"broken.json", "the file is not a transcript: "}}) {
    auto imported = import_subtitle_file(project, dir.path() / file, "2026-12-15T18:00:00Z");
    ASSERT_FALSE(imported) << file;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(imported.error().rfind(error, 0), 0u) << imported.error();
    EXPECT_EQ(read(target), old) << file;
  }

  auto srt = import_subtitle_file(project, dir.path() / "cues.SRT", "2026-12-15T18:00:00Z");
  ASSERT_TRUE(srt) << srt.error();
  EXPECT_EQ(srt->segments, 2u);
  EXPECT_EQ(subtitle_import_notice(*srt), "2 segments loaded.");
  // Reads the result back from disk. An imported SubRip file has no metadata of its own, so the
  // model becomes "imported" and the generation time is the string passed by the caller.
  const auto data = load_subtitle_data(target);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->meta.model, "imported");
  EXPECT_EQ(data->meta.generated_at, "2026-12-15T18:00:00Z");
  EXPECT_EQ(data->segments[1].text, "Two");

  // Cues that end before they start are left out, and the notice says how many.
  auto mixed = import_subtitle_file(project, dir.path() / "mixed.srt", "now");
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(subtitle_import_notice(*mixed),
            "1 segments loaded. 2 segments ending before their start were left out.");
  // One segment, not three: the two cues from the previous import are gone, so an import replaces
  // and does not append.
  ASSERT_EQ(load_subtitle_data(target)->segments.size(), 1u);
  EXPECT_EQ(load_subtitle_data(target)->segments[0].text, "On");

  auto json = import_subtitle_file(project, dir.path() / "transcript", "now");
  ASSERT_TRUE(json) << json.error();
  // The target held "On" just before, so finding "old" shows that the file without an extension
  // was read as JSON and written.
  EXPECT_EQ(load_subtitle_data(target)->segments[0].text, "old");
}

}  // namespace
}  // namespace kestrova
