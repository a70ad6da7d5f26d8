// Speech to subtitles: the program's contract (arguments, progress lines, the JSON transcript, the retry
// without alignment) against a scripted double, the model download against a loopback HTTPS server, and
// one whole run on a real recogniser (pocketsphinx) hearing synthetic speech.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/system/media_audio_tools.h"
#include "app/video/project/project_folder.h"
#include "app/video/transcription.h"
#include "common/json/json.h"
#include "platform/fs/read_file.h"
#include "support/media_fixtures.h"
#include "support/poll.h"
#include "support/process_info.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Kind = TranscriptionUpdate::Kind;

// Covers a transcription from its small helpers up to whole runs: the microphone track is decoded,
// turned into a WAV, handed to an external program, and the program's JSON becomes the saved
// subtitles. The callback's updates are collected in order, and a run closes with one Finished or
// Cancelled update. TranscriptionRun steers its double through environment variables and files in
// a temporary folder, so script() must come before run(), and the argument log grows with every
// start of the program. ModelDownload shares one server between its tests but gives each an empty
// model folder.
TEST(Transcription, TimesAndProgressLines) {
  // Comma and dot both open the fraction, which is read as a decimal: ",5" is half a second, not 5
  // ms. Spaces around the text are ignored, and 01:02:03,004 gives 3600 + 120 + 3 + 0.004 =
  // 3723.004. Exactly three clock fields are needed.
  for (const auto& [text, seconds] : std::vector<std::pair<std::string, std::optional<double>>>{
           {"00:00:01,5", 1.5},
           {"00:00:01.050", 1.05},
           {"00:00:01", 1.0},
           {" 01:02:03,004 ", 3723.004},
           {"00:00:01,5.25",
            std::nullopt},  // the fraction follows the last separator: "00:00:01,5" is no clock
           {"1:2", std::nullopt},
           {"1:2:3:4", std::nullopt},
           {"00:00:01,x", std::nullopt},
           {"-1:00:00", std::nullopt},
           {"", std::nullopt}}) {
    const auto parsed = parse_transcript_time(text);
    // Stops the test before an empty optional could be dereferenced below.
    ASSERT_EQ(parsed.has_value(), seconds.has_value()) << text;
    if (seconds) {
      EXPECT_DOUBLE_EQ(*parsed, *seconds) << text;
    }
  }
  // The program's 0 to 100 is mapped onto 15 to 95 of the whole run, as 15 + 0.8 * p: 50% gives 55
  // and 25% gives 35. 150% counts as 100. Letter case and blanks around the number do not matter,
  // but the percent sign is required.
  for (const auto& [line, percent] : std::vector<std::pair<std::string, std::optional<unsigned>>>{
           {"whisper_print_progress_callback: progress = 50%", 55},
           {"progress = 150%", 95},
           {"PROGRESS=\t0%", 15},
           {"progress = 7", std::nullopt},
           {"progress = x% then progress = 25%", 35},  // the first phrase that parses
           {"progress = 70000%", std::nullopt},        // above 16 bits
           {"nothing here", std::nullopt}}) {
    EXPECT_EQ(whisper_progress_percent(line), percent) << line;
  }
}

TEST(Transcription, ArgumentsAndTheRetryWithoutAlignment) {
  // "auto" has no model of its own and falls back to base, both here after -dtw and in the file
  // name checked below. A prompt of blanks adds no --prompt.
  const auto args = whisper_arguments("/m/ggml-base.bin", "/w/in.wav", "/w/temp_transcribe", "auto", "  ");
  EXPECT_EQ(args,
            (std::vector<std::string>{"-m", "/m/ggml-base.bin", "-f", "/w/in.wav", "-ojf", "-of",
                                      "/w/temp_transcribe", "-ml", "60", "-sow", "-nfa", "-dtw", "base"}));
  const auto prompted = whisper_arguments("m", "w", "o", "medium", " Kestrova ");
  // A prompt with text is passed on with its outer spaces.
  EXPECT_EQ(std::vector<std::string>(prompted.end() - 4, prompted.end()),
            (std::vector<std::string>{"-dtw", "medium", "--prompt", " Kestrova "}));
  // The retry drops -dtw together with its value and asks for -oj in place of -ojf. Everything
  // else keeps its place, the prompt included.
  const auto retry = without_word_alignment(prompted);
  EXPECT_EQ(retry, (std::vector<std::string>{"-m", "m", "-f", "w", "-oj", "-of", "o", "-ml", "60", "-sow",
                                             "-nfa", "--prompt", " Kestrova "}));
  EXPECT_EQ(whisper_model_file("small"), "ggml-small.bin");
  EXPECT_EQ(whisper_model_file("auto"), "ggml-base.bin");
  EXPECT_TRUE(refused_word_alignment("error: unknown argument: -DTW"));
  EXPECT_TRUE(refused_word_alignment("dtw is unsupported for this model"));
  // An error that does not speak of dtw is a plain failure and must not cause a second run.
  EXPECT_FALSE(refused_word_alignment("unknown model format"));
}

TEST(Transcription, TranscriptBecomesSegmentsAndWords) {
  // Offsets are milliseconds. A token with a leading space opens a word and one without continues
  // it, so " Hel" and "lo" make "Hello". The three entries cover timed tokens, tokens without
  // times, and an entry whose text is not a string.
  const Json transcript = {{"transcription",
                            {{{"offsets", {{"from", 1500}, {"to", 2750}}},
                              {"text", "  Hello world "},
                              {"tokens",
                               {{{"text", "[_BEG_]"}, {"offsets", {{"from", 1500}, {"to", 1500}}}},
                                {{"text", " Hel"}, {"offsets", {{"from", 1000}, {"to", 1800}}}},
                                {{"text", "lo"}, {"offsets", {{"from", 1800}, {"to", 2000}}}},
                                {{"text", " world"}, {"offsets", {{"from", 2100}, {"to", 3000}}}},
                                {{"text", " late"}, {"offsets", {{"from", 2750}, {"to", 2900}}}}}}},
                             {{"timestamps", {{"from", "00:00:03,000"}, {"to", "00:00:04,5"}}},
                              {"text", "it's"},
                              {"tokens", {{{"text", " it"}}, {{"text", "'s"}}}}},
                             {{"text", 7}}}}};
  // A prompt of blanks is stored as no prompt, as the meta check below shows.
  auto data =
      read_transcript(transcript.dump(), "auto", std::optional<std::string>("   "), "2026-01-01T00:00:00Z");
  ASSERT_TRUE(data) << data.error();
  ASSERT_EQ(data->segments.size(), 3u);
  const SubtitleSegment& hello = data->segments[0];
  EXPECT_DOUBLE_EQ(hello.start, 1.5);
  EXPECT_DOUBLE_EQ(hello.end, 2.75);
  EXPECT_EQ(hello.text, "Hello world");
  // Clipped to the segment; a token past its end is dropped.
  EXPECT_EQ(hello.words, (std::vector<SubtitleWord>{{"Hello", 1.5, 2.0}, {"world", 2.1, 2.75}}));
  // Without offsets the times come from the clock strings, and untimed tokens take the segment's
  // whole span, 3.0 to 4.5.
  const SubtitleSegment& its = data->segments[1];
  EXPECT_DOUBLE_EQ(its.start, 3.0);
  EXPECT_DOUBLE_EQ(its.end, 4.5);
  EXPECT_EQ(its.words, (std::vector<SubtitleWord>{{"it's", 3.0, 4.5}}));
  // An unusable entry becomes an empty segment at 0 instead of failing the whole transcript.
  EXPECT_EQ(data->segments[2], (SubtitleSegment{.start = 0, .end = 0, .text = "", .words = std::nullopt}));
  EXPECT_EQ(data->meta, (SubtitleMeta{.generated_at = "2026-01-01T00:00:00Z",
                                      .language = "auto",
                                      .model = "auto",
                                      .prompt = std::nullopt}));

  // An empty list and a missing one count alike as no speech. A parse error carries the parser's
  // own detail after the prefix, so only the start is compared.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"transcription": []})", "No speech was found in this recording"},
           {R"({"result": {}})", "No speech was found in this recording"},
           {"{", "the transcript could not be parsed: "}}) {
    auto refused = read_transcript(text, "base", std::nullopt, "now");
    ASSERT_FALSE(refused) << text;
    EXPECT_TRUE(refused.error().starts_with(error)) << refused.error();
  }
}

TEST(Transcription, WavIsSixteenKilohertzMono) {
  // Ten stereo frames: left 100 k, right 300 k, so the mono value of frame i is 200 i.
  std::vector<std::int16_t> stereo;
  for (int i = 0; i < 10; ++i) {
    stereo.push_back(static_cast<std::int16_t>(100 * i));
    stereo.push_back(static_cast<std::int16_t>(300 * i));
  }
  auto wav = transcription_wav(stereo);
  ASSERT_TRUE(wav) << wav.error();
  // A header of 44 bytes, then two bytes a sample: 50 bytes for three samples.
  ASSERT_EQ(wav->size(), 44u + 2 * 3);  // round(10 / 3) samples
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
  auto sample = [&](std::size_t k) {
    // The low byte comes first: 600 is 0x0258 and is stored as 58 02. The cast to uint8_t keeps a
    // byte of 0x80 or more from spreading its sign over the high half.
    return static_cast<std::int16_t>(static_cast<std::uint8_t>((*wav)[44 + 2 * k]) |
                                     static_cast<std::uint8_t>((*wav)[45 + 2 * k]) << 8);
  };
  EXPECT_EQ(sample(0), 0);
  // Going from 48 to 16 kHz, sample k falls on frame 3k, so sample 1 is frame 3 with 3 * 200 = 600
  // and sample 2 is frame 6 with 1200.
  EXPECT_EQ(sample(1), 600);
  EXPECT_EQ(sample(2), 1200);
  // Loud frames are limited, not wrapped.
  auto loud = transcription_wav(std::vector<std::int16_t>{32767, 32767, -32768, -32768});
  ASSERT_TRUE(loud);
  // Two frames give round(2 / 3) = 1 sample, so 44 + 2 bytes.
  EXPECT_EQ(loud->size(), 46u);
  // A single value is half a stereo frame, which leaves no whole frame to convert.
  EXPECT_EQ(transcription_wav(std::vector<std::int16_t>{5}).error(),
            "The recording has no audio to transcribe");
}

// A project with a microphone track of `seconds` of tone, the double as the program, a model in place.
class TranscriptionRun : public ::testing::Test {
 protected:
  // gtest builds a new fixture for every test, so each starts with its own folder and no argument
  // log. The variables are set again each time because the paths change with the folder, and the
  // program started later inherits them.
  void SetUp() override {
    project_ = dir_.path() / "Demo.kestrova";
    models_ = dir_.path() / "models";
    fs::create_directories(project_);
    fs::create_directories(models_);
    // Only the file's presence matters to the double. With both models in place a run has no need
    // of model_host, where a download would fail.
    std::ofstream(models_ / "ggml-base.bin") << "model";
    std::ofstream(models_ / "ggml-small.bin") << "model";
    ::setenv("WHISPER_DOUBLE_SCRIPT", (dir_.path() / "script.json").c_str(), 1);
    ::setenv("WHISPER_DOUBLE_LOG", (dir_.path() / "argv.log").c_str(), 1);
    ::setenv("WHISPER_DOUBLE_KEEP", (dir_.path() / "kept.wav").c_str(), 1);
  }

  void make_mic(double seconds) {
    // A failed ASSERT leaves only this helper and the calling test goes on, so a missing track
    // shows up again as a failed run. The tone is stereo at 48 kHz, the form the WAV step divides
    // by three.
    ASSERT_TRUE(
        test::run_ffmpeg({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), "-ac",
                          "2", "-ar", "48000", "-c:a", "aac", (project_ / "mic.m4a").string()}));
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // program can read it.
  void script(const Json& behaviour) { std::ofstream(dir_.path() / "script.json") << behaviour.dump(); }

  std::vector<TranscriptionUpdate> run(const std::string& model = "base",
                                       std::optional<std::string> prompt = std::nullopt) {
    std::vector<TranscriptionUpdate> updates;
    // A null cancel means that nothing can stop the run early.
    run_transcription({.recording = project_, .model = model, .prompt = std::move(prompt), .cancel = nullptr},
                      {.decode = media_audio_tools().decode,
                       .program = fs::path(KESTROVA_VIDEO_SCRIPTS "/whisper_double.py"),
                       .models_dir = models_,
                       .model_host = "http://127.0.0.1:1",  // never the real host
                       .ca_file = {}},
                      [&](const TranscriptionUpdate& u) { updates.push_back(u); });
    return updates;
  }
  // Each start of the program adds one line holding its arguments as a JSON array, so the size of
  // the result is the number of starts. Without a log the result is empty.
  std::vector<Json> runs() const {
    std::vector<Json> out;
    std::ifstream log(dir_.path() / "argv.log");
    for (std::string line; std::getline(log, line);) out.push_back(Json::parse(line));
    return out;
  }
  // What the run left in the project folder but its own files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(project_)) {
      const std::string name = entry.path().filename().string();
      if (name != "mic.m4a" && name != "subtitle.json") out.push_back(name);
    }
    return out;
  }

  test::TempDir dir_;
  fs::path project_, models_;
};

// Segment i spans i to i + 0.9 seconds, so segment 1 is 1.0 to 1.9. Its tokens carry no times.
Json segments_transcript(int count) {
  Json entries = Json::array();
  for (int i = 0; i < count; ++i) {
    entries.push_back({{"offsets", {{"from", i * 1000}, {"to", i * 1000 + 900}}},
                       {"text", fmt::format(" line {}", i)},
                       {"tokens", {{{"text", " line"}}, {{"text", fmt::format(" {}", i)}}}}});
  }
  return {{"transcription", entries}};
}

TEST_F(TranscriptionRun, TwelveSegmentsWithProgressAndTheWavChecked) {
  make_mic(3);
  script({{"progress", {"whisper: progress = 50%", "progress = 150%", "progress = 7"}},
          {"transcript", segments_transcript(12)}});
  const auto updates = run("base", " speakers: Ann ");
  // From the script, 50% gives 55, 150% is capped at 95, and "progress = 7" gives nothing because
  // it lacks the percent sign. The other updates, a second 95 among them, come from the run
  // itself. The last one carries the segment count.
  const std::vector<TranscriptionUpdate> expected{
      {Kind::Generating, 5, std::nullopt, 0},  {Kind::Generating, 15, std::nullopt, 0},
      {Kind::Generating, 55, std::nullopt, 0}, {Kind::Generating, 95, std::nullopt, 0},
      {Kind::Generating, 95, std::nullopt, 0}, {Kind::Generating, 100, std::nullopt, 0},
      {Kind::Finished, 100, std::nullopt, 12}};
  EXPECT_EQ(updates, expected);
  auto saved = platform::read_file(subtitle_data_path(project_));
  ASSERT_TRUE(saved);
  auto data = deserialize_subtitle_data(*saved);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->segments.size(), 12u);
  // The prompt is saved as it was typed, spaces included.
  EXPECT_EQ(data->meta.prompt, " speakers: Ann ");
  EXPECT_EQ(data->meta.language, "auto");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();

  const auto args = runs();
  // A program that takes -dtw is started once; a second start would mean a needless retry.
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].back(), " speakers: Ann ");
  // The WAV the program got: 16 kHz, mono, 16-bit, round(F / 3) samples.
  const std::string kept = (dir_.path() / "kept.wav").string();
  auto info = [&](const char* flag) { return test::run_command({"soxi", flag, kept}).out; };
  EXPECT_EQ(info("-r"), "16000\n");
  EXPECT_EQ(info("-c"), "1\n");
  EXPECT_EQ(info("-b"), "16\n");
  // decode() returns left and right values in turn, so half its size is the frame count. It is
  // measured and not taken as 3 * 48000, because AAC coding can add padding.
  const std::size_t frames = media_audio_tools().decode(project_ / "mic.m4a")->size() / 2;
  EXPECT_EQ(std::stoul(info("-s")), static_cast<std::size_t>(std::llround(frames / 3.0)));
}

TEST_F(TranscriptionRun, FoldersOfKilledRunsAreRemovedByTheNextRun) {
  make_mic(1);
  script({{"transcript", segments_transcript(1)}});
  // An id above INT_MAX never names a process; our parent is alive.
  const fs::path dead = project_ / "kestrova-transcribe-4000000000-Ab12Cd";
  const fs::path alive = project_ / fmt::format("kestrova-transcribe-{}-Ef34Gh", ::getppid());
  // This number is dead too, so being a symbolic link is the only thing that spares it.
  const fs::path link = project_ / "kestrova-transcribe-4000000001-Ij56Kl";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(dead / "inner");
  // A nested file makes the removal recursive; deleting an empty folder would not be enough.
  std::ofstream(dead / "inner" / "temp_transcribe.wav") << "x";
  fs::create_directories(alive);
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep") << "x";
  fs::create_directory_symlink(elsewhere, link);

  EXPECT_EQ(run().back().error, std::nullopt);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::is_directory(alive));
  EXPECT_TRUE(fs::is_symlink(link));
  // Had the link been followed, the cleanup would have deleted files outside the project.
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
}

TEST_F(TranscriptionRun, RefusedAlignmentIsRetriedOnce) {
  make_mic(1);
  // The double refuses -dtw with this message in mixed case, which must still be recognised as a
  // refusal.
  script({{"refuse_dtw", "error: Unknown argument -DTW"}, {"transcript", segments_transcript(2)}});
  const auto updates = run("small");
  ASSERT_FALSE(updates.empty());
  // The user sees an ordinary success: the refused first attempt leaves no error in the last
  // update.
  EXPECT_EQ(updates.back(), (TranscriptionUpdate{Kind::Finished, 100, std::nullopt, 2}));
  const auto args = runs();
  ASSERT_EQ(args.size(), 2u);
  // The first start asks for alignment and the full JSON, the second for neither.
  EXPECT_TRUE(std::ranges::find(args[0], "-dtw") != args[0].end());
  EXPECT_TRUE(std::ranges::find(args[1], "-dtw") == args[1].end());
  EXPECT_TRUE(std::ranges::find(args[1], "-oj") != args[1].end());
  EXPECT_TRUE(std::ranges::find(args[1], "-ojf") == args[1].end());
}

TEST_F(TranscriptionRun, FailuresKeepTheOldSubtitlesAndLeaveNothing) {
  make_mic(1);
  // Subtitles from an earlier run, which each failure below must leave byte for byte as they are.
  const std::string old = R"({"segments":[{"start":0,"end":1,"text":"old"}],"meta":{}})";
  std::ofstream(subtitle_data_path(project_)) << old;
  struct Case {
    Json behaviour;
    std::string error;
    std::size_t program_runs;
  };
  // The program's message is trimmed before it is shown. In the second case the retry fails for
  // another reason, so there are two starts and the later message is reported. The remaining cases
  // exit without an error but hand over no file, broken JSON or an empty list.
  for (const Case& c : std::vector<Case>{
           {{{"fail", "  model is broken  "}}, "Whisper failed: model is broken", 1},
           {{{"refuse_dtw", "dtw unsupported"}, {"fail", "still broken"}}, "Whisper failed: still broken", 2},
           {{{"transcript", nullptr}}, "Whisper produced no transcript", 1},
           {{{"raw", "not json"}}, "the transcript could not be parsed: ", 1},
           {{{"transcript", {{"transcription", Json::array()}}}},
            "No speech was found in this recording",
            1}}) {
    // The log only grows, so it is removed to count this case's starts alone.
    fs::remove(dir_.path() / "argv.log");
    script(c.behaviour);
    const auto updates = run();
    ASSERT_FALSE(updates.empty());
    ASSERT_EQ(updates.back().kind, Kind::Finished);
    ASSERT_TRUE(updates.back().error) << c.error;
    EXPECT_TRUE(updates.back().error->starts_with(c.error)) << *updates.back().error;
    EXPECT_EQ(runs().size(), c.program_runs) << c.error;
    EXPECT_EQ(platform::read_file(subtitle_data_path(project_)).value_or(""), old) << c.error;
    EXPECT_TRUE(leftovers().empty()) << c.error;
  }
  fs::remove(project_ / "mic.m4a");
  // With the model and program present, the missing track is what ends the run.
  EXPECT_EQ(run().back().error, "Audio file not found");
  // A model that is neither here nor downloadable, and a missing program.
  std::vector<TranscriptionUpdate> updates;
  run_transcription({.recording = project_, .model = "base", .prompt = std::nullopt, .cancel = nullptr},
                    {.decode = media_audio_tools().decode,
                     .program = dir_.path() / "no-such-program",
                     .models_dir = models_,
                     .model_host = "http://127.0.0.1:1",
                     .ca_file = {}},
                    [&](const TranscriptionUpdate& u) { updates.push_back(u); });
  // One update at percent 0 means the run stopped before any work. The microphone track was
  // removed above, so the missing program is reported ahead of it.
  EXPECT_EQ(updates, (std::vector<TranscriptionUpdate>{{Kind::Finished, 0, "Whisper binary not found", 0}}));
}

// A program that hangs, leaves a command behind, floods its error output or hands over a transcript that
// is no file: each run ends (a hang when cancelled at its first progress line), keeps only a bounded tail
// of the output, leaves no process and no folder, and the old subtitles stay.
TEST_F(TranscriptionRun, MisbehavingProgramsEndBoundedAndLeaveNothing) {
  make_mic(1);
  const std::string old = R"({"segments":[{"start":0,"end":1,"text":"old"}],"meta":{}})";
  std::ofstream(subtitle_data_path(project_)) << old;
  const fs::path pids = dir_.path() / "pids";
  ::setenv("WHISPER_MISBEHAVE_PIDS", pids.c_str(), 1);
  struct Case {
    const char* mode;
    Kind end;
    std::string error;  // its start
  };
  // An empty error matches any text, so the hang case rests on its kind. The last three end in a
  // colon and a space because a reason must follow: a transcript was there but was not accepted.
  const Case cases[] = {
      {"hang", Kind::Cancelled, ""},
      {"leave", Kind::Finished, "Whisper produced no transcript"},
      {"flood", Kind::Finished, "Whisper failed: xxxx"},
      {"flood-line", Kind::Finished, "Whisper failed: xxxx"},
      {"zero-link", Kind::Finished, "Whisper produced no transcript: "},
      {"fifo", Kind::Finished, "Whisper produced no transcript: "},
      {"huge", Kind::Finished, "Whisper produced no transcript: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("WHISPER_MISBEHAVE", c.mode, 1);
    // Clears the process ids of the previous case, so the count below belongs to this one.
    fs::remove(pids);
    // A new event for each case, since one already signalled could cancel the following run at
    // once.
    auto cancel = std::make_shared<platform::WakeEvent>(platform::WakeEvent::create().value());
    std::vector<TranscriptionUpdate> updates;
    run_transcription(
        {.recording = project_, .model = "base", .prompt = std::nullopt, .cancel = cancel},
        {.decode = media_audio_tools().decode,
         .program = fs::path(KESTROVA_VIDEO_SCRIPTS "/whisper_misbehaves.sh"),
         .models_dir = models_,
         .model_host = "http://127.0.0.1:1",
         .ca_file = {}},
        [&](const TranscriptionUpdate& u) {
          // The callback also plays the user. The 23 it waits for is 15 + 0.8 * 10, the program's
          // line for 10%.
          updates.push_back(u);
          // The hanging program has said it is running: the user cancels.
          if (std::string_view(c.mode) == "hang" && u.kind == Kind::Generating && u.percent == 23)
            cancel->signal();
        });
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back().kind, c.end);
    // A caller may release its state on the final update, so a second one, say a Cancelled after a
    // Finished, must not arrive.
    EXPECT_EQ(std::ranges::count_if(updates,
                                    [](const TranscriptionUpdate& u) {
                                      return u.kind == Kind::Finished || u.kind == Kind::Cancelled;
                                    }),
              1);
    const std::string error = updates.back().error.value_or("");
    EXPECT_TRUE(error.starts_with(c.error)) << error.substr(0, 200);
    // Matters most for the flood modes: the message stays within a fixed bound however much the
    // program wrote.
    EXPECT_LE(error.size(), kWhisperOutputKeptBytes * 2 + 1024);
    std::ifstream listed(pids);
    std::size_t made = 0;
    // Killed is not yet gone: a signal is delivered a moment after it was sent.
    for (std::string pid; std::getline(listed, pid); ++made)
      EXPECT_TRUE(test::poll([&] { return !test::still_running(pid); }, std::chrono::seconds(60))) << pid;
    // Guards the loop above, which would pass without checking anything if the program had listed
    // no process.
    EXPECT_GE(made, 1u);
    EXPECT_EQ(platform::read_file(subtitle_data_path(project_)).value_or(""), old);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
}

// One loopback HTTPS server (tests/app/update/release_server.py) for the downloads.
class ModelDownload : public ::testing::Test {
 public:
  // Runs once for the whole suite, so the server and its folder live in static pointers and not in
  // the fixture object.
  static void SetUpTestSuite() {
    folder_ = new test::TempDir;
    server_ = new test::Subprocess(
        {"/usr/bin/python3", KESTROVA_UPDATE_SCRIPTS "/release_server.py", folder_->path().string()});
    // The server's first line is its port. If none comes within 60 seconds port_ stays 0, and each
    // test checks for that first.
    if (auto line = server_->read_line(std::chrono::seconds(60))) port_ = std::stoi(*line);
    // The path below www is what a download asks for after the host: resolve/main and the model's
    // file name.
    fs::create_directories(folder_->path() / "www" / "resolve" / "main");
    // 200 KiB: several pieces, so the percent moves in steps.
    std::ofstream(folder_->path() / "www" / "resolve" / "main" / "ggml-base.bin")
        << std::string(200 * 1024, 'm');
  }
  // Closing stdin tells the server to end, so it comes before wait(), which could otherwise block.
  // The folder goes last because the server works from it.
  static void TearDownTestSuite() {
    server_->close_stdin();
    (void)server_->wait();
    delete server_;
    delete folder_;
  }

 protected:
  std::vector<TranscriptionUpdate> download(const std::string& route) {
    std::vector<TranscriptionUpdate> updates;
    // No program exists, so every run ends in an error even after a good download, and the empty
    // decode is not reached. The route goes in front of the model's path and picks how the server
    // answers. The certificate file makes the loopback server's HTTPS acceptable.
    run_transcription(
        {.recording = dir_.path() / "clip.mov", .model = "auto", .prompt = std::nullopt, .cancel = nullptr},
        {.decode = {},
         .program = dir_.path() / "no-such-program",
         .models_dir = dir_.path() / "models" / "whisper",
         .model_host = fmt::format("https://127.0.0.1:{}{}", port_, route),
         .ca_file = (folder_->path() / "ca.pem").string()},
        [&](const TranscriptionUpdate& u) { updates.push_back(u); });
    return updates;
  }
  fs::path model() const { return dir_.path() / "models" / "whisper" / "ggml-base.bin"; }

  // New for each test, so no model is present at the start and the download has to create the
  // folder.
  test::TempDir dir_;
  static inline test::TempDir* folder_ = nullptr;
  static inline test::Subprocess* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(ModelDownload, WithAndWithoutLength) {
  ASSERT_NE(port_, 0);
  auto updates = download("");
  // At least two download steps and the closing update.
  ASSERT_GE(updates.size(), 3u);
  unsigned last = 0;
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
    EXPECT_EQ(updates[i].kind, Kind::Downloading);
    // Percents must rise strictly from above 0, so a piece that does not move the percent sends no
    // update. The loop leaves out the last update, which is the closing one.
    EXPECT_GT(updates[i].percent, last);
    last = updates[i].percent;
  }
  EXPECT_EQ(last, 100u);
  // The model came; the program is what is missing now.
  EXPECT_EQ(updates.back().error, "Whisper binary not found");
  EXPECT_EQ(fs::file_size(model()), 200u * 1024);

  // With the file in place the next run would find the model and download nothing.
  fs::remove(model());
  // Without a length there is nothing to measure against, so the only download update is the 100
  // at the end.
  EXPECT_EQ(download("/nolength"),
            (std::vector<TranscriptionUpdate>{{Kind::Downloading, 100, std::nullopt, 0},
                                              {Kind::Finished, 0, "Whisper binary not found", 0}}));
  EXPECT_EQ(fs::file_size(model()), 200u * 1024);
}

TEST_F(ModelDownload, CutShortOrMissingLeavesNoModel) {
  ASSERT_NE(port_, 0);
  // The answer stops before its announced length. The part already received must not stay under
  // the model's name, or the next run would take it for a whole model.
  auto cut = download("/short");
  ASSERT_FALSE(cut.empty());
  ASSERT_TRUE(cut.back().error);
  EXPECT_TRUE(cut.back().error->starts_with("the model could not be downloaded: ")) << *cut.back().error;
  EXPECT_FALSE(fs::exists(model()));
  auto missing = download("/nowhere");
  // An HTTP error ends the message with its status, and the body of the answer is not saved as a
  // model.
  EXPECT_EQ(missing.back().error, "the model could not be downloaded: 404");
  EXPECT_FALSE(fs::exists(model()));
}

// The same contract served by a real recogniser, on speech synthesised into the microphone track.
TEST_F(TranscriptionRun, RealRecogniserHearsTheDigits) {
  const fs::path speech = dir_.path() / "speech.wav";
  ASSERT_EQ(
      test::run_command({"espeak-ng", "-s", "130", "-w", speech.string(), "one, two, three, four, five"})
          .exit_code,
      0);
  // The synthesised speech is brought to the same stereo 48 kHz AAC form that make_mic produces.
  ASSERT_TRUE(test::run_ffmpeg(
      {"-i", speech.string(), "-ac", "2", "-ar", "48000", "-c:a", "aac", (project_ / "mic.m4a").string()}));
  std::vector<TranscriptionUpdate> updates;
  // run() is tied to the double, so the call is written out here with the recogniser's script as
  // the program.
  run_transcription({.recording = project_, .model = "base", .prompt = std::nullopt, .cancel = nullptr},
                    {.decode = media_audio_tools().decode,
                     .program = fs::path(KESTROVA_VIDEO_SCRIPTS "/sphinx_whisper.py"),
                     .models_dir = models_,
                     .model_host = "http://127.0.0.1:1",
                     .ca_file = {}},
                    [&](const TranscriptionUpdate& u) { updates.push_back(u); });
  ASSERT_FALSE(updates.empty());
  ASSERT_FALSE(updates.back().error) << *updates.back().error;
  auto data = deserialize_subtitle_data(platform::read_file(subtitle_data_path(project_)).value_or(""));
  ASSERT_TRUE(data && data->segments.size() == 1);
  // The words are optional, so they are checked before the loop dereferences them.
  ASSERT_TRUE(data->segments[0].words);
  // Three or more of the spoken words, in the order spoken.
  const std::vector<std::string> spoken{"one", "two", "three", "four", "five"};
  // next is the place in spoken just after the last match, so a repeated or earlier word no longer
  // counts. Hearing "one", "for", "three", "five" moves next to 1, then 3, then 5, and gives heard
  // = 3.
  std::size_t next = 0, heard = 0;
  for (const SubtitleWord& word : *data->segments[0].words) {
    const auto at = std::find(spoken.begin() + static_cast<std::ptrdiff_t>(next), spoken.end(), word.text);
    // A misheard word is passed over without moving next, so it costs one hit at most.
    if (at == spoken.end()) continue;
    next = static_cast<std::size_t>(at - spoken.begin()) + 1;
    ++heard;
  }
  // Three of five leaves room for the recogniser's mistakes on synthetic speech while still
  // showing that real audio reached it.
  EXPECT_GE(heard, 3u) << data->segments[0].text;
}

}  // namespace
}  // namespace kestrova
