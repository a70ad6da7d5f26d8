// The real daemon recording a private Xvfb (and a private PulseAudio server) while its files and
// folders are tampered with: links and FIFOs planted at the names it stages under. Every file it
// publishes is read back with ffprobe; nothing outside the recording changes.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/recorder_session.h"
#include "support/pulse_server.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::Lines;
using test::XSession;
namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The codec of the first stream ffprobe reads in `path`, empty when it reads none.
std::string first_codec(const std::string& path) {
  auto r = test::run_command(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
  if (r.exit_code != 0) return "";
  return r.out.substr(0, r.out.find('\n'));
}

double media_seconds(const std::string& path) {
  auto r = test::run_command(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
  return r.exit_code == 0 && !r.out.empty() ? std::stod(r.out) : -1;
}

// The lines the daemon writes until its output ends, parsed.
std::vector<Json> lines_until_exit(XSession& s) {
  std::vector<Json> out;
  std::stringstream text(s.daemon().read_rest(20s));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

// The daemon's input closes (what an application crash does) or "quit" comes mid-recording, after a
// line that is not UTF-8: the recording is finalised and published as a stop would, then the daemon
// exits 0.
TEST(RecorderFaults, EndOfInputOrQuitFinalisesTheRecording) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  for (const char* end : {"end of input", "quit"}) {
    SCOPED_TRACE(end);
    XSession s(320, 240, {}, pulse.env());
    ASSERT_TRUE(s.ok());
    Lines l(s);
    Json start = l.call("start", Json{{"outputPath", s.path("recording.mov")}, {"includeAudio", true}});
    ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
    std::this_thread::sleep_for(700ms);  // recorded time before the bad line
    s.daemon().write("{\"id\":\"\xff\"}\n");
    std::this_thread::sleep_for(700ms);  // and after it, which must go on
    EXPECT_EQ(l.call("status")["result"]["state"], "recording");
    ASSERT_TRUE(std::find(l.order.begin(), l.order.end(), "answer unknown") != l.order.end());
    if (std::string(end) == "quit") {
      s.send("q", "system", "quit", nullptr);
    } else {
      s.daemon().close_stdin();
    }
    const std::vector<Json> rest = lines_until_exit(s);
    EXPECT_EQ(s.daemon().wait(15s), 0);
    auto stopped = std::find_if(rest.begin(), rest.end(), [](const Json& j) {
      return j.value("event", "") == "screen-recorder:stopped";
    });
    ASSERT_NE(stopped, rest.end());
    EXPECT_EQ((*stopped)["data"]["outputPath"], s.path("recording.mov"));
    EXPECT_EQ((*stopped)["data"]["systemAudioPath"], s.path("system.m4a"));
    EXPECT_EQ(test::names_in(s.dir()),
              (std::vector<std::string>{"cursor.json", "recording.mov", "system.m4a"}));
    EXPECT_EQ(first_codec(s.path("recording.mov")), "h264");
    EXPECT_EQ(first_codec(s.path("system.m4a")), "aac");
    EXPECT_GT(media_seconds(s.path("recording.mov")), 1.2);
    EXPECT_GT(media_seconds(s.path("system.m4a")), 1.0);
  }
}

// Killed outright 3 s into a recording with system audio and a microphone: the files it was writing are
// readable without us up to the last second or so.
TEST(RecorderFaults, AKilledDaemonLeavesReadableFiles) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  XSession s(320, 240, {}, pulse.env());
  ASSERT_TRUE(s.ok());
  Lines l(s);
  Json start = l.call("start", Json{{"outputPath", s.path("recording.mov")},
                                    {"includeAudio", true},
                                    {"micEnabled", true},
                                    {"micDeviceName", "Feed"},  // live; the sine source comes in large blocks
                                    {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < 3s) {
    ASSERT_TRUE(s.switch_pattern());  // a picture that changes, so frames keep coming
    std::this_thread::sleep_for(100ms);  // the picture's pace: frames for the next seconds
  }
  ASSERT_EQ(::kill(s.daemon().pid(), SIGKILL), 0);
  s.daemon().wait(10s);

  struct Case {
    const char* file;
    const char* codec;
  };
  for (const Case& c :
       {Case{".recording.mov.kestrova-partial.mp4", "h264"}, Case{".system.m4a.kestrova-partial.m4a", "aac"},
        Case{".mic.m4a.kestrova-partial.m4a", "aac"}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(first_codec(s.path(c.file)), c.codec);
    EXPECT_GE(media_seconds(s.path(c.file)), 1.5);
    // Every packet decodes: ffmpeg reads the file to its end without an error.
    auto decoded = test::run_command({"ffmpeg", "-v", "error", "-i", s.path(c.file), "-f", "null", "-"});
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.err, "");
  }
}

// A private mount namespace with a small tmpfs at `dir`: gone with the test process. Empty when it works,
// else why not.
std::string mount_small_tmpfs(const std::string& dir) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  if (::mount("kestrova-full", dir.c_str(), "tmpfs", 0, "size=16m") != 0)
    return std::string("tmpfs: ") + std::strerror(errno);
  return "";
}

// The disk fills a second into a recording with system audio: the error event comes, and the video
// and its audio are published with what fit.
TEST(RecorderFaults, AFullDiskKeepsWhatFit) {
  // Mounted before the daemon starts, so the daemon shares the namespace.
  test::TempDir root;
  const std::string disk = root.path().string();
  if (std::string why = mount_small_tmpfs(disk); !why.empty()) GTEST_SKIP() << "no tmpfs: " << why;
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  XSession s(320, 240, {}, pulse.env());
  ASSERT_TRUE(s.ok());
  Lines l(s);
  Json start = l.call("start", Json{{"outputPath", disk + "/recording.mov"}, {"includeAudio", true}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  // A picture that changes, so frames keep coming, until the recording is `seconds` long.
  auto record_until = [&](double seconds) {
    for (;;) {
      Json status = l.call("status");
      if (status["result"]["duration"].get<double>() >= seconds)
        return status["result"]["duration"].get<double>();
      if (!s.switch_pattern()) return -1.0;
      std::this_thread::sleep_for(100ms);  // the picture's pace while the recording grows
    }
  };
  ASSERT_GT(record_until(2.5), 0);
  // What is on disk when it fills: on a loaded machine the encoder runs well behind the recorded length.
  const double video_written = media_seconds(disk + "/.recording.mov.kestrova-partial.mp4");
  const double audio_written = media_seconds(disk + "/.system.m4a.kestrova-partial.m4a");
  ASSERT_GT(video_written, 0);
  ASSERT_GT(audio_written, 0);
  {
    // Fills every byte left.
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  // Frames keep coming until the recorder fails on the full disk.
  std::jthread frames([&](std::stop_token stop) {
    while (!stop.stop_requested() && s.switch_pattern()) std::this_thread::sleep_for(100ms);  // a pace
  });
  ASSERT_TRUE(l.wait_event("screen-recorder:error", 20s)) << Json(l.order).dump();
  frames.request_stop();
  frames.join();
  ASSERT_EQ(l.count_events("screen-recorder:error"), 1);
  const Json error = l.events.back()["data"];
  // The error names the file that could not be written and where the recording is.
  EXPECT_NE(error["message"].get<std::string>().find("No space left on device"), std::string::npos)
      << error.dump();
  EXPECT_NE(error["message"].get<std::string>().find(disk + "/recording.mov"), std::string::npos)
      << error.dump();
  EXPECT_NE(error["message"].get<std::string>().find("the recording up to then is saved as " + disk +
                                                     "/recording.mov"),
            std::string::npos)
      << error.dump();
  EXPECT_EQ(l.call("status")["result"]["state"], "idle");
  EXPECT_EQ(first_codec(disk + "/recording.mov"), "h264");
  EXPECT_EQ(first_codec(disk + "/system.m4a"), "aac");
  // Every whole fragment written before the disk filled is kept.
  EXPECT_GE(media_seconds(disk + "/recording.mov"), video_written - 0.05);
  EXPECT_GE(media_seconds(disk + "/system.m4a"), audio_written - 0.05);
  for (const char* name : {"recording.mov", "system.m4a"}) {
    auto decoded = test::run_command({"ffmpeg", "-v", "error", "-i", disk + "/" + name, "-f", "null", "-"});
    EXPECT_EQ(decoded.exit_code, 0) << name;
    EXPECT_EQ(decoded.err, "") << name;
  }
}

// The output folder removed mid-recording: the error comes at once (the folder is looked at every
// second) and names the file that could not be written; the recorder is idle again.
TEST(RecorderFaults, AFolderRemovedMidRecordingFailsItAtOnce) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  const std::string project = s.path("project");
  fs::create_directory(project);
  Lines l(s);
  Json start = l.call("start", Json{{"outputPath", project + "/recording.mov"}, {"includeAudio", false}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  fs::remove_all(project);
  const auto removed = std::chrono::steady_clock::now();
  ASSERT_TRUE(l.wait_event("screen-recorder:error", 20s)) << Json(l.order).dump();
  // Generous for a loaded machine; the check runs every second.
  EXPECT_LT(std::chrono::steady_clock::now() - removed, 5s);
  const std::string message = l.events.back()["data"]["message"];
  EXPECT_EQ(message.rfind("Cannot write the recording " + project + "/recording.mov: its file " + project +
                              "/.recording.mov.kestrova-partial.mp4 was removed",
                          0),
            0u)
      << message;
  EXPECT_EQ(l.call("status")["result"]["state"], "idle");
  EXPECT_FALSE(fs::exists(project));  // nothing made again where the user removed it
}

// Links and FIFOs planted at the names a recording writes: a start is refused while its partial names
// are taken (nothing followed, nothing deleted); a link at the cursor's staging name is never written
// through.
TEST(RecorderFaults, StagingNamesHeldByLinksAndFifosAreNeverWrittenThrough) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  XSession s(320, 240, {}, pulse.env());
  ASSERT_TRUE(s.ok());
  const std::string project = s.path("project");
  fs::create_directory(project);
  std::ofstream(s.path("victim-audio")) << "untouched";
  std::ofstream(s.path("victim-cursor")) << "untouched";
  Lines l(s);
  const Json params{{"outputPath", project + "/recording.mov"}, {"includeAudio", true}};
  // A dangling link would have created its target; the other points at a file that is not ours.
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
           {".recording.mov.kestrova-partial.mp4", "../created-through-link"},
           {".system.m4a.kestrova-partial.m4a", "../victim-audio"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::symlink(target.c_str(), (project + "/" + name).c_str()), 0);
    Json start = l.call("start", params);
    EXPECT_EQ(error_of(start), "CONFIGURATION_ERROR outputPath is taken: " + project + "/" + name +
                                   " already exists; choose a new name or folder");
    EXPECT_EQ(test::node_type(project + "/" + name), S_IFLNK);
    fs::remove(project + "/" + name);
  }
  ASSERT_EQ(::symlink("../victim-cursor", (project + "/.cursor.json.kestrova-staged").c_str()), 0);
  ASSERT_EQ(::mkfifo((project + "/.cursor.json.kestrova-staged.tmp").c_str(), 0600), 0);

  Json start = l.call("start", params);
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  std::this_thread::sleep_for(800ms);  // the recording's length, not a wait for an event
  Json stop = l.call("stop", nullptr, 20s);
  ASSERT_EQ(error_of(stop), "(success)") << stop.dump();
  EXPECT_EQ(l.call("status")["result"]["state"], "idle");

  EXPECT_FALSE(fs::exists(fs::symlink_status(s.path("created-through-link"))));
  EXPECT_EQ(read_text(s.path("victim-audio")), "untouched");
  EXPECT_EQ(read_text(s.path("victim-cursor")), "untouched");
  EXPECT_EQ(first_codec(project + "/recording.mov"), "h264");
  EXPECT_EQ(first_codec(project + "/system.m4a"), "aac");
  for (const char* name : {"recording.mov", "system.m4a", "cursor.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::node_type(project + "/" + name), S_IFREG);
  }
  EXPECT_NO_THROW(test::read_json(project + "/cursor.json"));
}

// FIFOs at the staging names of the input-event files: the stop still succeeds with every file of the
// recording published, and the FIFOs are neither opened nor replaced.
TEST(RecorderFaults, FifosAtTheInputStagingNamesCostNothing) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  const std::string project = s.path("project");
  fs::create_directory(project);
  for (const char* name : {"/.cursor.json.kestrova-staged", "/.keys.json.kestrova-staged"})
    ASSERT_EQ(::mkfifo((project + name).c_str(), 0600), 0);
  Lines l(s);
  Json start = l.call("start", Json{{"outputPath", project + "/recording.mov"}, {"keyboardEnabled", true}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  std::this_thread::sleep_for(800ms);  // the recording's length, not a wait for an event
  Json stop = l.call("stop", nullptr, 20s);
  ASSERT_EQ(error_of(stop), "(success)") << stop.dump();
  EXPECT_EQ(first_codec(project + "/recording.mov"), "h264");
  for (const char* name : {"cursor.json", "keys.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::node_type(project + "/" + name), S_IFREG);
    EXPECT_NO_THROW(test::read_json(project + "/" + name));
    EXPECT_EQ(test::node_type(project + "/." + name + ".kestrova-staged"), S_IFIFO);
  }
}

// A start never replaces, hides or deletes what is in its folder: an output path naming a file or a
// folder, an earlier recording's partial (left by a killed daemon) or its side files are refused, and
// each stays as it was.
TEST(RecorderFaults, AStartNeverTakesANameThatIsInUse) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  Lines l(s);
  struct Case {
    const char* output;
    const char* taken;  // made before the start: a folder when it ends in '/', else a file
  };
  for (const Case& c :
       {Case{"recording.mov", "recording.mov"}, Case{"recording.mov", "recording.mov/"},
        Case{"recording.mov", ".recording.mov.kestrova-partial.mp4"}, Case{"second.mov", "cursor.json"},
        Case{"second.mov", "system.m4a"}, Case{"second.mov", ".mic.m4a.kestrova-partial.m4a"}}) {
    SCOPED_TRACE(std::string(c.output) + " with " + c.taken);
    test::TempDir dir;
    std::string taken = (dir.path() / c.taken).string();
    if (taken.ends_with('/')) {
      taken.pop_back();
      fs::create_directory(taken);
    } else {
      std::ofstream(taken) << "earlier";
    }
    Json start = l.call("start", Json{{"outputPath", (dir.path() / c.output).string()}});
    EXPECT_EQ(error_of(start), "CONFIGURATION_ERROR outputPath is taken: " + taken +
                                   " already exists; choose a new name or folder");
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{fs::path(taken).filename().string()});
    if (!fs::is_directory(taken)) {
      EXPECT_EQ(read_text(taken), "earlier");
    }
  }
}

}  // namespace
}  // namespace kestrova
