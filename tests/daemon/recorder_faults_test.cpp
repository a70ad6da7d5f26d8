// The real daemon recording a private Xvfb (and a private PulseAudio server) when it ends abruptly.
// Every file it publishes is read back with ffprobe.

#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/recorder_session.h"
#include "support/pulse_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::Lines;
using test::XSession;
namespace fs = std::filesystem;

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
    std::this_thread::sleep_for(700ms);
    s.daemon().write("{\"id\":\"\xff\"}\n");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(l.call("status")["result"]["state"], "recording");
    ASSERT_TRUE(std::find(l.order.begin(), l.order.end(), "answer unknown") != l.order.end());
    if (std::string(end) == "quit") {
      s.send("q", "system", "quit", nullptr);
    } else {
      s.daemon().close_stdin();
    }
    const std::vector<Json> rest = lines_until_exit(s);
    EXPECT_EQ(s.daemon().wait(15s), 0);
    auto stopped = std::find_if(rest.begin(), rest.end(),
                                [](const Json& j) { return j.value("event", "") == "screen-recorder:stopped"; });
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

}  // namespace
}  // namespace kestrova
