// Screenshots an earlier run left under their hidden temporary names: whole PNGs told from cut ones by
// their bytes, published without replacing anything, the cut ones removed, a running copy's left alone;
// and the real application doing it at start-up. Published files are read back with ImageMagick.

#include "app/capture/capture_recovery.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>

#include "app/capture/capture_files.h"
#include "app/capture/recording_recovery.h"
#include "app/naming/naming_pattern.h"
#include "common/json/json.h"
#include "daemon/x_session.h"
#include "platform/image/png_check.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/pulse_server.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A real PNG of a gradient, as Qt's encoder writes it.
std::string png_bytes(int width = 64, int height = 48) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, (x + y) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes.toStdString();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The id of a process that has ended and been reaped.
std::uint32_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

std::string temp_name(std::uint64_t reserved_ns, std::uint32_t pid) {
  return fmt::format(".kestrova-{}-0-{}.tmp.png", reserved_ns, pid);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CaptureRecovery, AWholePngIsToldFromACutOrDamagedOneByItsBytes) {
  test::TempDir dir;
  const std::string whole = png_bytes();
  const std::size_t iend = whole.size() - 12;
  std::string damaged = whole;
  damaged[iend - 8] ^= 0x55;  // inside the last IDAT: its CRC no longer matches
  const struct {
    const char* what;
    std::string bytes;
    bool expected;
  } cases[] = {
      {"whole", whole, true},
      {"empty", "", false},
      {"signature only", whole.substr(0, 8), false},
      {"cut inside IHDR", whole.substr(0, 20), false},
      {"cut before IEND", whole.substr(0, iend), false},
      {"one byte short", whole.substr(0, whole.size() - 1), false},
      {"damaged data", damaged, false},
      {"bytes after IEND", whole + "x", false},
      {"not a PNG", std::string(200, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / "picture.png";
    write_bytes(path, c.bytes);
    auto verdict = platform::png_file_is_whole(path);
    ASSERT_TRUE(verdict) << verdict.error().message;
    EXPECT_EQ(*verdict, c.expected);
  }
  // A FIFO is refused at once, never waited on.
  const fs::path fifo = dir.path() / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::png_file_is_whole(fifo));
}

TEST(CaptureRecovery, ReadsOnlyItsOwnTemporaryNames) {
  EXPECT_EQ(parse_temp_capture_name(".kestrova-1765000000123456789-3-4242.tmp.png")->pid, 4242u);
  EXPECT_EQ(parse_temp_capture_name(".kestrova-1765000000123456789-3-4242.tmp.png")->reserved_ns,
            1765000000123456789u);
  for (const char* other :
       {"Shot.png", ".kestrova-1-2.tmp.png", ".kestrova-a-2-3.tmp.png", ".kestrova-1-2-3.tmp.png.part",
        ".kestrova--2-3.tmp.png", "x.kestrova-1-2-3.tmp.png"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(parse_temp_capture_name(other));
  }
}

TEST(CaptureRecovery, PublishesWholeOnesRemovesCutOnesAndLeavesARunningCopysAlone) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  const std::uint64_t reserved_ns = 1'765'000'000'000'000'000u;
  const std::string expected_name = expand_naming_pattern(kDefaultNamingPattern, kScreenshotKindWord, "png",
                                                          platform::local_time_at(1'765'000'000));
  const std::uint32_t dead = ended_pid();
  const std::string whole = png_bytes(80, 60);
  write_bytes(folder / expected_name, "an earlier screenshot with that name");
  write_bytes(folder / temp_name(reserved_ns, dead), whole);
  write_bytes(folder / temp_name(reserved_ns + 1, dead), whole.substr(0, whole.size() / 2));
  const std::string running = temp_name(reserved_ns + 2, static_cast<std::uint32_t>(::getpid()));
  write_bytes(folder / running, "");  // a capture of ours, still in progress
  fs::create_symlink(folder / expected_name, folder / temp_name(reserved_ns + 3, dead));

  const CaptureRecovery recovered = recover_left_captures(folder, "");
  EXPECT_THAT(recovered.problems, ::testing::IsEmpty());
  const fs::path published = folder / numbered_candidate(expected_name, 1);
  EXPECT_EQ(recovered.published, std::vector<fs::path>{published});
  EXPECT_EQ(recovered.removed, std::vector<fs::path>{folder / temp_name(reserved_ns + 1, dead)});
  EXPECT_THAT(names_in(folder),
              ::testing::UnorderedElementsAre(temp_name(reserved_ns + 3, dead), running, expected_name,
                                              published.filename().string()));
  EXPECT_EQ(test::read_text_file(folder / expected_name), "an earlier screenshot with that name");
  const auto identified = test::run_command({"identify", "-format", "%m %wx%h", published.string()});
  EXPECT_EQ(identified.exit_code, 0) << identified.err;
  EXPECT_EQ(identified.out, "PNG 80x60");
}

// The real application at its start: what a run killed between the daemon's answer and the publish left
// in the screenshots folder is published or removed, off the UI thread, and the folder is clean.
TEST(CaptureRecovery, TheApplicationCleansTheScreenshotsFolderAtStart) {
  test::GuiSandbox sandbox;
  const fs::path shots = sandbox.root() / "shots";
  fs::create_directories(shots);
  fs::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json")
      << fmt::format(R"({{"storage":{{"screenshotsPath":"{}","namingPattern":"left %Y"}}}})", shots.string());
  const std::uint32_t dead = ended_pid();
  const std::string whole = png_bytes();
  write_bytes(shots / temp_name(1'765'000'000'000'000'000u, dead), whole);
  write_bytes(shots / temp_name(1'765'000'000'000'000'001u, dead), whole.substr(0, 100));

  test::Subprocess app({KESTROVA_BINARY}, sandbox.gui_options());
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "captures-recovered 2"))
      << app.stderr_text();
  const std::string year = fmt::format("left {}.png", platform::local_time_at(1'765'000'000).year);
  EXPECT_EQ(names_in(shots), std::vector<std::string>{year});
  const auto identified = test::run_command({"identify", "-format", "%m %wx%h", (shots / year).string()});
  EXPECT_EQ(identified.out, "PNG 64x48") << identified.err;
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0) << app.stderr_text();
}

// The real application after a recording was killed mid-way: the fragmented screen video cut inside a
// fragment and an audio track are made whole under their final names in the project folder, read back by
// ffprobe; the staging files are gone and the user is told once where the recordings are.
TEST(RecordingRecovery, TheApplicationMakesLeftRecordingsWholeAtStart) {
  test::GuiSandbox sandbox;
  const fs::path recordings = sandbox.root() / "recordings";
  const fs::path project = recordings / "Demo.kestrova";
  fs::create_directories(project);
  fs::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json")
      << fmt::format(R"({{"storage":{{"recordingsPath":"{}"}}}})", recordings.string());
  const fs::path video = project / ".recording.mov.kestrova-partial.mp4";
  const auto made = test::run_command({"ffmpeg",
                                       "-v",
                                       "error",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=320x240:rate=30",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440:sample_rate=48000",
                                       "-t",
                                       "4",
                                       "-c:v",
                                       "libx264",
                                       "-preset",
                                       "ultrafast",
                                       "-g",
                                       "30",
                                       "-c:a",
                                       "aac",
                                       "-movflags",
                                       "frag_keyframe+empty_moov+default_base_moof",
                                       "-f",
                                       "mp4",
                                       video.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Killed while the last fragment was being written.
  fs::resize_file(video, fs::file_size(video) - 2000);
  const auto audio =
      test::run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "2",
                         "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4",
                         (project / ".system.m4a.kestrova-partial.m4a").string()});
  ASSERT_EQ(audio.exit_code, 0) << audio.err;
  // The camera's track has a name of its own; its metadata, written only by a stop, is not a recording.
  fs::copy_file(video, project / ".camera.kestrova-partial.mp4");
  std::ofstream(project / ".camera.kestrova-partial.json") << "{}";
  // A plain folder that is not a project is not looked into.
  fs::create_directories(recordings / "other");
  fs::copy_file(video, recordings / "other" / ".recording.mov.kestrova-partial.mp4");

  test::Subprocess app({KESTROVA_BINARY}, sandbox.gui_options());
  // The video, its sound and its camera are one recording.
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "recordings-recovered 1"))
      << app.stderr_text();
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "notification", "Recordings recovered"));
  EXPECT_THAT(names_in(project), ::testing::UnorderedElementsAre("recording.mov", "system.m4a", "camera.mov",
                                                                 ".camera.kestrova-partial.json"));
  EXPECT_THAT(names_in(recordings / "other"), ::testing::ElementsAre(".recording.mov.kestrova-partial.mp4"));
  for (const char* name : {"recording.mov", "system.m4a", "camera.mov"}) {
    SCOPED_TRACE(name);
    const auto probed = test::run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                           "-of", "csv=p=0", (project / name).string()});
    ASSERT_EQ(probed.exit_code, 0) << probed.err;
    EXPECT_GT(std::stod(probed.out), 1.0);
  }
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0) << app.stderr_text();
}

// The real daemon records the screen with system sound, the pointer moving and keys typed, and is killed
// outright. At the real application's next start the project is one recording: counted once, listed in
// the history as a stopped recording is, and with the pointer and key events recorded before the kill.
TEST(RecordingRecovery, AKilledRecordingJoinsTheHistoryWithItsInputEvents) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  test::XSession s(320, 240, {}, pulse.env());
  ASSERT_TRUE(s.ok());
  const fs::path recordings = fs::path(s.dir()) / "recordings";
  const fs::path project = recordings / "Killed.kestrova";
  fs::create_directories(project);
  const Json start = s.call("screen-recorder", "start",
                            Json{{"outputPath", (project / "recording.mov").string()},
                                 {"includeAudio", true},
                                 {"keyboardEnabled", true},
                                 {"frameRate", 30}});
  ASSERT_TRUE(start.value("success", false)) << start.dump();
  // Moves and keys until the files hold a few seconds; then the journal's next write is waited for.
  for (int step = 0; step < 25; ++step) {
    ASSERT_TRUE(s.switch_pattern());
    test::run_command(
        {"xdotool", "mousemove", std::to_string(20 + step * 10), std::to_string(30 + step * 7), "key", "a"},
        s.x().env());
    // The pattern window reports the key it got focused; read, so its next answer is the switch's.
    ASSERT_TRUE(s.pattern().read_line(std::chrono::seconds(20)).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the recording's pace, not a wait
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_EQ(::kill(s.daemon().pid(), SIGKILL), 0);
  s.daemon().wait(std::chrono::seconds(10));

  test::GuiSandbox sandbox;
  fs::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json")
      << fmt::format(R"({{"storage":{{"recordingsPath":"{}"}}}})", recordings.string());
  test::Subprocess app({KESTROVA_BINARY}, sandbox.gui_options());
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "recordings-recovered 1"))
      << app.stderr_text();
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "notification", "Recordings recovered"));

  const Json history = Json::parse(test::read_text_file(sandbox.config_dir() / "history.json"));
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["originalPath"], project.string());
  EXPECT_EQ(history[0]["type"], "video");
  EXPECT_GT(history[0]["duration"].get<double>(), 1.5);

  const Json cursor = Json::parse(test::read_text_file(project / "cursor.json"));
  EXPECT_GE(cursor["events"].size(), 10u) << cursor.dump();
  const double duration = cursor["meta"]["duration"].get<double>();
  EXPECT_GT(duration, 1.5);
  for (const Json& event : cursor["events"]) EXPECT_LE(event["timestamp"].get<double>(), duration + 1);
  const Json keys = Json::parse(test::read_text_file(project / "keys.json"));
  EXPECT_GE(keys["events"].size(), 10u) << keys.dump();
  EXPECT_THAT(names_in(project),
              ::testing::UnorderedElementsAre("recording.mov", "system.m4a", "cursor.json", "keys.json"));
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0) << app.stderr_text();
}

TEST(RecordingRecovery, TheNoticeSaysWhereTheRecordingsAre) {
  const RecoveredRecordings recovered = read_recovery_report(
      R"({"partial":"/r/A.kestrova/.recording.mov.kestrova-partial.mp4","seconds":4.0,"published":"/r/A.kestrova/recording.mov"})"
      "\n"
      R"({"partial":"/r/B.kestrova/.recording.mov.kestrova-partial.mp4","seconds":0.0,"problem":"moov atom not found"})"
      "\nnot json\n");
  EXPECT_EQ(recovered.published, std::vector<fs::path>{"/r/A.kestrova/recording.mov"});
  const std::vector<RecoveredRecording> one{{"/r/A.kestrova", 4.0}};
  EXPECT_EQ(recovered.recordings, one);
  EXPECT_EQ(
      recovered.problems,
      std::vector<std::string>{"/r/B.kestrova/.recording.mov.kestrova-partial.mp4: moov atom not found"});
  EXPECT_EQ(recovery_notice(recovered, "/r"),
            "A recording that ended unexpectedly was saved in /r. One unfinished recording could not be read "
            "and was "
            "left where it was, in /r.");
  EXPECT_EQ(recovery_notice({}, "/r"), "");
}

}  // namespace
}  // namespace kestrova
