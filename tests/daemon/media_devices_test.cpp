// "media-devices" in the real daemon against a private PulseAudio server: the lists and their kinds,
// the level of the sine source, of signals of known RMS played into a microphone, the order of a stop,
// and a second test replacing the first.

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "daemon/modules/media_devices.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/subprocess.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The daemon on the private server; answers and level events in the order they came.
struct Daemon {
  explicit Daemon(const test::PulseServer& pulse) {
    test::SubprocessOptions options;
    options.env = pulse.env();
    options.env["DISPLAY"] = std::nullopt;
    process.emplace(std::vector<std::string>{KESTROVA_BINARY, "--daemon"}, options);
    auto line = process->read_line(20s);
    ok = line && line->find("system:ready") != std::string::npos;
  }
  ~Daemon() {
    process->close_stdin();
    process->wait(10s);
  }
  Json call(const std::string& method, const Json& params = nullptr) {
    const std::string id = "m" + std::to_string(++next);
    Json request{{"id", id}, {"module", "media-devices"}, {"method", method}};
    if (!params.is_null()) request["params"] = params;
    process->write(request.dump() + "\n");
    while (auto line = process->read_line(30s)) {
      Json j = Json::parse(*line);
      record(j);
      if (j.contains("id") && j["id"] == id) return j;
    }
    return Json{{"timeout", id}};
  }
  // Level events that arrive within `wait`.
  std::vector<double> levels_for(std::chrono::milliseconds wait) {
    std::vector<double> out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process->read_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      Json j = Json::parse(*line);
      record(j);
      if (j.value("event", "") == "media-devices:mic-level") out.push_back(j["data"]["level"].get<double>());
    }
    return out;
  }
  void record(const Json& j) {
    if (j.contains("id")) {
      order.push_back("answer " + (j.contains("result") ? j["result"].dump() : j["error"].dump()));
    } else if (j["event"] == "media-devices:mic-level") {
      order.push_back(j["data"]["level"].get<double>() == 0 ? "level 0" : "level");
    }
  }
  std::optional<test::Subprocess> process;
  bool ok = false;
  int next = 0;
  std::vector<std::string> order;
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(MediaDevices, ListsAndKinds) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  Daemon d(pulse);
  ASSERT_TRUE(d.ok);
  // What pactl says, monitors left out.
  auto listed = pulse.pactl({"-f", "json", "list", "sources"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  Json expected = Json::array();
  for (const auto& s : Json::parse(listed.out)) {
    if (s["name"].get<std::string>().ends_with(".monitor")) continue;
    expected.push_back(Json{{"id", s["name"]}, {"label", s["description"]}});
  }
  ASSERT_EQ(expected.size(), 2u);  // the sine source and the microphone fed from a sink

  struct Case {
    const char* name;
    Json params;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"no params", nullptr, {"cameras", "defaultMicrophoneId", "microphones"}},
      {"empty kinds", Json{{"kinds", Json::array()}}, {"cameras", "defaultMicrophoneId", "microphones"}},
      {"cameras only", Json{{"kinds", {"camera"}}}, {"cameras"}},
      {"microphones only", Json{{"kinds", {"microphone"}}}, {"defaultMicrophoneId", "microphones"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = d.call("list", c.params);
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    std::vector<std::string> keys;
    for (const auto& [k, v] : r["result"].items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keys);
    if (r["result"].contains("microphones")) {
      EXPECT_EQ(r["result"]["microphones"], expected);
      EXPECT_EQ(r["result"]["defaultMicrophoneId"], "kestrova_sine");
    }
  }
  for (const Json& bad : {Json{{"kinds", "camera"}}, Json{{"kinds", {"speaker"}}}}) {
    EXPECT_EQ(d.call("list", bad)["error"]["code"], "INVALID_PARAMS") << bad.dump();
  }
  // A default input that is a monitor is no default microphone.
  ASSERT_EQ(pulse.pactl({"set-default-source", "kestrova_null.monitor"}).exit_code, 0);
  Json r = d.call("list", Json{{"kinds", {"microphone"}}});
  EXPECT_FALSE(r["result"].contains("defaultMicrophoneId")) << r.dump();
  EXPECT_EQ(r["result"]["microphones"], expected);
}

TEST(MediaDevices, MicrophoneLevels) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  Daemon d(pulse);
  ASSERT_TRUE(d.ok);
  // The default microphone, the sine source at half scale: -9.03 dBFS.
  Json started = d.call("startMicTest", Json::object());
  ASSERT_TRUE(started["success"].get<bool>()) << started.dump();
  EXPECT_EQ(started["result"], (Json{{"running", true}}));
  // The sine source hands over its sound in blocks of 2 s; the meter still moves ten to twenty times a
  // second (counted loosely over 3 s: a loaded machine may be late, never faster than that).
  auto levels = d.levels_for(3000ms);
  EXPECT_GE(levels.size(), 10u);
  EXPECT_LE(levels.size(), 61u);
  EXPECT_NEAR(median(levels), 0.849, 0.01);
  // Stopping: the worker's final level 0, then the answer, then nothing.
  auto expect_stops_in_order = [&] {
    d.order.clear();
    EXPECT_EQ(d.call("stopMicTest")["result"], (Json{{"running", false}}));
    ASSERT_GE(d.order.size(), 2u);
    EXPECT_EQ(d.order[d.order.size() - 2], "level 0");
    EXPECT_TRUE(d.levels_for(1000ms).empty());
  };
  expect_stops_in_order();

  // Signals of known RMS played into the microphone's feed.
  struct Case {
    const char* name;
    std::vector<std::string> synth;
    double level;
  };
  const Case cases[] = {
      {"full-scale square", {"square", "500", "vol", "1"}, 1.0},
      {"RMS 0.01", {"sine", "500", "vol", "0.0141421"}, 20.0 / 60},
      {"RMS 0.001", {"sine", "500", "vol", "0.00141421"}, 0.0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = pulse.path("signal" + std::to_string(++n) + ".wav");
    std::vector<std::string> sox{"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "10"};
    sox.insert(sox.end(), c.synth.begin(), c.synth.end());
    ASSERT_EQ(test::run_command(sox).exit_code, 0);
    test::SubprocessOptions options;
    options.env = pulse.env();
    test::Subprocess player({test::find_program("paplay"), "--device=kestrova_mic_feed", wav}, options);
    ASSERT_TRUE(test::poll([&] { return pulse.plays(player.pid()); }, 10s));
    ASSERT_TRUE(d.call("startMicTest", Json{{"deviceId", "kestrova_mic"}})["success"].get<bool>());
    d.levels_for(300ms);
    // A live source delivers the 50 ms fragments asked for: a meter that moves ten to twenty times a
    // second (a level a window of at least 50 ms), counted over two seconds so a late fragment is no fault.
    auto live = d.levels_for(2000ms);
    EXPECT_GE(live.size(), 16u);
    EXPECT_LE(live.size(), 41u);
    EXPECT_NEAR(median(live), c.level, 0.01);
    if (c.level == 1.0) expect_stops_in_order();
  }
  // A second start: the first worker's final level 0 comes before the second's answer.
  d.order.clear();
  ASSERT_TRUE(d.call("startMicTest", Json::object())["success"].get<bool>());
  ASSERT_GE(d.order.size(), 2u);
  EXPECT_EQ(d.order[d.order.size() - 2], "level 0");
  EXPECT_EQ(d.order.back(), "answer {\"running\":true}");
  EXPECT_EQ(d.call("stopMicTest")["result"], (Json{{"running", false}}));
  EXPECT_EQ(d.call("stopMicTest")["result"], (Json{{"running", false}}));
  // An unknown id and no name: the default microphone.
  ASSERT_TRUE(d.call("startMicTest", Json{{"deviceId", "gone"}})["success"].get<bool>());
  EXPECT_NEAR(median(d.levels_for(2500ms)), 0.849, 0.01);
}

// A sound server that stops answering never holds the request loop: "list" and "startMicTest" wait for
// it on workers, and a request after them is answered at once; theirs come when the server answers. A
// stop while it answers nothing keeps its order.
TEST(MediaDevices, ASoundServerThatStopsAnsweringNeverHoldsTheRequests) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok());
  Daemon d(pulse);
  ASSERT_TRUE(d.ok);
  pulse.pause();
  struct Resume {
    const test::PulseServer& pulse;
    ~Resume() { pulse.resume(); }
  } resume{pulse};
  d.process->write(R"({"id":"a","module":"media-devices","method":"list","params":{"kinds":["microphone"]}})"
                   "\n");
  d.process->write(R"({"id":"b","module":"media-devices","method":"startMicTest","params":{}})"
                   "\n");
  const auto sent = std::chrono::steady_clock::now();
  Json cameras = d.call("list", Json{{"kinds", Json::array({"camera"})}});
  EXPECT_TRUE(cameras.contains("result")) << cameras.dump();
  // The waits on the server are 5 s; this answer did not wait for them.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  pulse.resume();
  std::vector<std::string> ids;
  while (ids.size() < 2) {
    auto line = d.process->read_line(30s);
    ASSERT_TRUE(line);
    Json j = Json::parse(*line);
    if (j.contains("id")) ids.push_back(j["id"]);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  // A stop while the server answers nothing: still the final level 0, the answer, then nothing.
  d.levels_for(500ms);
  pulse.pause();
  d.order.clear();
  EXPECT_EQ(d.call("stopMicTest")["result"], (Json{{"running", false}}));
  ASSERT_GE(d.order.size(), 2u);
  EXPECT_EQ(d.order[d.order.size() - 2], "level 0");
  EXPECT_TRUE(d.levels_for(1000ms).empty());
}

TEST(MediaDevices, LevelScale) {
  EXPECT_DOUBLE_EQ(mic_level_of_rms(1.0f), 1.0);
  EXPECT_DOUBLE_EQ(mic_level_of_rms(0.0f), 0.0);
  EXPECT_NEAR(mic_level_of_rms(0.01f), 1.0 / 3, 1e-6);
  EXPECT_DOUBLE_EQ(mic_level_of_rms(2.0f), 1.0);
}

}  // namespace
}  // namespace kestrova
