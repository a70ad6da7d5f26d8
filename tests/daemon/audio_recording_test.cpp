// The real daemon recording a private Xvfb with a private PulseAudio server: system audio of a tone
// played into the null sink and a microphone fed with another tone, through a pause and a microphone
// switched on late; sources that fail mid-recording; and no sound server at all.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/recorder_session.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::Lines;
using test::XSession;
namespace fs = std::filesystem;

Json probe_audio(const std::string& path) {
  auto r = test::run_command({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,profile,sample_rate,channels,duration:format=duration",
                              "-of", "json", path});
  return r.exit_code == 0 ? Json::parse(r.out) : Json();
}

// RMS of the left channel in 50 ms windows, decoded by ffmpeg.
std::vector<double> window_levels(const std::string& path) {
  auto r = test::run_command({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-af", "pan=mono|c0=c0",
                              "-f", "f32le", "-ar", "48000", "-"});
  std::vector<double> out;
  const std::size_t window = 2400;
  const std::size_t count = r.out.size() / 4;
  for (std::size_t start = 0; start + window <= count; start += window) {
    double sum = 0;
    for (std::size_t i = 0; i < window; ++i) {
      float v = 0;
      std::memcpy(&v, r.out.data() + (start + i) * 4, 4);
      sum += double(v) * v;
    }
    out.push_back(std::sqrt(sum / window));
  }
  return out;
}

// A tone played into a sink for as long as the test runs.
struct Tone {
  Tone(const test::PulseServer& pulse, const std::string& sink, int frequency) {
    const std::string wav = pulse.path(sink + ".wav");
    test::run_command({"sox", "-n", "-r", "48000", "-c", "2", wav, "synth", "30", "sine",
                       std::to_string(frequency), "vol", "0.5"});
    test::SubprocessOptions options;
    options.env = pulse.env();
    player.emplace(std::vector<std::string>{test::find_program("paplay"), "--device=" + sink, wav}, options);
  }
  std::optional<test::Subprocess> player;  // killed at the end
};

double seconds(const Json& j) {
  return std::stod(j.get<std::string>());
}

TEST(AudioRecording, SystemAudioThroughAPauseAndALateMicrophone) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  XSession s(320, 240, {}, pulse.env());
  ASSERT_TRUE(s.ok());
  // The tones last 30 s from here, however long a loaded machine took to bring the session up.
  Tone tone(pulse, "kestrova_null", 1000);
  Tone voice(pulse, "kestrova_mic_feed", 440);
  Lines l(s);
  const std::string out = s.path("recording.mov");
  ASSERT_TRUE(
      test::poll([&] { return pulse.plays(tone.player->pid()) && pulse.plays(voice.player->pid()); }, 10s));
  // Each call's send and answer instants bound when the daemon acted on it, however loaded the machine.
  using Clock = std::chrono::steady_clock;
  const auto start_sent = Clock::now();
  Json start = l.call("start", Json{{"outputPath", out}, {"includeAudio", true}, {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  const auto start_answered = Clock::now();
  std::this_thread::sleep_for(1000ms);  // recorded time before the pause
  const auto pause_sent = Clock::now();
  ASSERT_TRUE(l.call("pause")["success"].get<bool>());
  const auto pause_answered = Clock::now();
  std::this_thread::sleep_for(1000ms);  // paused time, which must not count
  const auto resume_sent = Clock::now();
  ASSERT_TRUE(l.call("resume")["success"].get<bool>());
  const auto resume_answered = Clock::now();
  std::this_thread::sleep_for(800ms);  // recorded time before the microphone comes on
  const auto mic_sent = Clock::now();
  Json mic = l.call("setMicrophone", Json{{"enabled", true}, {"deviceName", "feed"}});
  ASSERT_TRUE(mic["success"].get<bool>()) << mic.dump();
  const auto mic_answered = Clock::now();
  const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  // On the recording clock (time since the first frame less the pause) the microphone came on no
  // earlier than its request was sent and no later than its answer came back.
  const double mic_on_earliest = secs(mic_sent - start_answered) - secs(resume_answered - pause_sent);
  const double mic_on_latest = secs(mic_answered - start_sent) - secs(resume_sent - pause_answered);
  std::this_thread::sleep_for(1500ms);  // recorded time with the microphone on
  Json stop = l.call("stop");
  ASSERT_TRUE(stop["success"].get<bool>()) << stop.dump();
  const double duration = stop["result"]["duration"].get<double>();
  EXPECT_EQ(stop["result"]["systemAudioPath"], s.path("system.m4a"));
  EXPECT_EQ(stop["result"]["micAudioPath"], s.path("mic.m4a"));
  EXPECT_EQ(test::names_in(s.dir()),
            (std::vector<std::string>{"cursor.json", "mic.m4a", "recording.mov", "system.m4a"}));

  for (const char* name : {"system.m4a", "mic.m4a"}) {
    SCOPED_TRACE(name);
    Json info = probe_audio(s.path(name));
    ASSERT_FALSE(info.is_null());
    const Json& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["profile"], "LC");
    EXPECT_EQ(stream["sample_rate"], "48000");
    EXPECT_EQ(stream["channels"], 2);
    EXPECT_NEAR(seconds(info["format"]["duration"]), duration, 0.05);
  }
  // The tone runs on through the pause: no silent window between the first and the last.
  auto system = window_levels(s.path("system.m4a"));
  ASSERT_GE(system.size(), 40u);
  for (std::size_t i = 1; i + 1 < system.size(); ++i) {
    EXPECT_GT(system[i], 0.2) << "window " << i << " of " << system.size();
  }
  // The microphone is silent until it was switched on, then the sine source.
  auto microphone = window_levels(s.path("mic.m4a"));
  ASSERT_GE(microphone.size(), 40u);
  std::size_t first_loud = microphone.size();
  for (std::size_t i = 0; i < microphone.size(); ++i) {
    if (microphone[i] > 0.05) {
      first_loud = i;
      break;
    }
  }
  // Slack for where the onset falls in its 50 ms window: an onset late in one window may only show in
  // the next.
  EXPECT_GE(first_loud * 0.05, mic_on_earliest - 0.05);
  EXPECT_LE(first_loud * 0.05, mic_on_latest + 0.1);
  // The tone's player may underrun for a few milliseconds on a loaded machine: a window may lose part of its
  // sound, never most of it.
  for (std::size_t i = first_loud + 1; i + 1 < microphone.size(); ++i) EXPECT_GT(microphone[i], 0.1) << i;
}

// A sound source that fails mid-recording costs only what it has not recorded: the microphone removed,
// or the whole sound server killed. The screen goes on with no error event, and each audio track keeps
// the tone it recorded before the failure, silent after it, as long as the video.
TEST(AudioRecording, AFailingSoundSourceCostsOnlyWhatItHasNotRecorded) {
  struct Case {
    const char* failure;
    std::vector<std::string> lost;  // the tracks whose source failed
  };
  for (const Case& c :
       {Case{"microphone removed", {"mic.m4a"}}, Case{"sound server killed", {"system.m4a", "mic.m4a"}}}) {
    const std::string failure = c.failure;
    SCOPED_TRACE(failure);
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok());
    // A live microphone of its own, fed with a tone, that can be taken away.
    ASSERT_GE(pulse.load_module("module-null-sink", "sink_name=kestrova_usb_feed norewinds=1"), 0);
    const int module =
        pulse.load_module("module-remap-source", "source_name=kestrova_usb master=kestrova_usb_feed.monitor");
    ASSERT_GE(module, 0);
    XSession s(320, 240, {}, pulse.env());
    ASSERT_TRUE(s.ok());
    Tone tone(pulse, "kestrova_null", 1000);
    Tone voice(pulse, "kestrova_usb_feed", 300);
    Lines l(s);
    Json start = l.call("start", Json{{"outputPath", s.path("recording.mov")},
                                      {"includeAudio", true},
                                      {"micEnabled", true},
                                      {"micDeviceId", "kestrova_usb"},
                                      {"frameRate", 30}});
    ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
    EXPECT_FALSE(start["result"].contains("warning")) << start.dump();
    std::this_thread::sleep_for(1500ms);  // the recording's length before the failure, not a wait
    const double failed_at = l.call("status")["result"]["duration"].get<double>();
    if (failure == "sound server killed") {
      pulse.kill();
    } else {
      ASSERT_EQ(pulse.pactl({"unload-module", std::to_string(module)}).exit_code, 0);
    }
    // The source is surely gone by now; under load that can be well after `failed_at`.
    const double gone_by = l.call("status")["result"]["duration"].get<double>();
    std::this_thread::sleep_for(1500ms);  // recording on after the loss, which must not stop it
    EXPECT_EQ(l.call("status")["result"]["state"], "recording");
    Json stop = l.call("stop");
    ASSERT_EQ(test::error_of(stop), "(success)") << stop.dump();
    EXPECT_EQ(l.count_events("screen-recorder:error"), 0) << Json(l.order).dump();
    const double duration = stop["result"]["duration"].get<double>();
    EXPECT_GT(duration, gone_by + 1.0);
    EXPECT_EQ(test::names_in(s.dir()),
              (std::vector<std::string>{"cursor.json", "mic.m4a", "recording.mov", "system.m4a"}));
    auto r = test::run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                "csv=p=0", s.path("recording.mov")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "h264\n");
    for (const char* track : {"system.m4a", "mic.m4a"}) {
      SCOPED_TRACE(track);
      Json info = probe_audio(s.path(track));
      ASSERT_TRUE(info.is_object());
      EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
      EXPECT_NEAR(seconds(info["format"]["duration"]), duration, 0.15);
      // The tone before the failure; nothing once the source was gone; a source that did not fail runs on.
      const bool lost = std::find(c.lost.begin(), c.lost.end(), track) != c.lost.end();
      auto levels = window_levels(s.path(track));
      const auto before = static_cast<std::ptrdiff_t>((failed_at - 0.2) / 0.05);
      const auto after = static_cast<std::size_t>((gone_by + 0.6) / 0.05);
      ASSERT_GT(levels.size(), after + 4);
      for (std::ptrdiff_t i = 4; i < before; ++i) EXPECT_GT(levels[i], 0.05) << "window " << i;
      for (std::size_t i = after; i + 1 < levels.size(); ++i) {
        if (lost) {
          EXPECT_LT(levels[i], 0.01) << "window " << i;
        } else {
          EXPECT_GT(levels[i], 0.05) << "window " << i;
        }
      }
    }
  }
}

// Audio asked for while no sound server runs: the screen is recorded alone, and the start says so.
TEST(AudioRecording, WithoutASoundServerTheScreenIsRecordedAlone) {
  test::TempDir nowhere;
  XSession s(320, 240, {}, {{"PULSE_SERVER", "unix:" + (nowhere.path() / "native").string()}});
  ASSERT_TRUE(s.ok());
  Lines l(s);
  Json start = l.call("start", Json{{"outputPath", s.path("recording.mov")},
                                    {"includeAudio", true},
                                    {"micEnabled", true},
                                    {"frameRate", 30}});
  ASSERT_TRUE(start["success"].get<bool>()) << start.dump();
  const std::string warning = start["result"].value("warning", "");
  EXPECT_EQ(warning.rfind("Recording without audio: the sound server is not available", 0), 0u) << warning;
  std::this_thread::sleep_for(500ms);  // the recording's length, not a wait for an event
  Json stop = l.call("stop");
  ASSERT_EQ(test::error_of(stop), "(success)") << stop.dump();
  EXPECT_TRUE(stop["result"]["systemAudioPath"].is_null());
  EXPECT_TRUE(stop["result"]["micAudioPath"].is_null());
  EXPECT_EQ(test::names_in(s.dir()), (std::vector<std::string>{"cursor.json", "recording.mov"}));
}

}  // namespace
}  // namespace kestrova
