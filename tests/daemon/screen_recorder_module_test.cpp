// The screen-recorder module with a worker played by the test: start checks, the state machine, the
// order of answers and events, and notices of finished recordings.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "daemon/modules/screen_recorder/screen_recorder_module.h"
#include "daemon/recorder/recording_worker.h"
#include "platform/thread/detached_thread.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Every line the module writes, in order, and the workers it started.
struct Wire {
  // Answers can come from waiter threads while the test thread reads, so access to both containers
  // goes through this lock.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Json> lines;                 // guarded by lock
  std::deque<RecorderWorkerArgs> workers;  // guarded by lock

  void add(Json line) {
    std::lock_guard g(lock);
    lines.push_back(std::move(line));
    // Line waiters and worker waiters share one condition variable, so all are woken and each
    // checks its own condition. Waking just one could pick the wrong waiter.
    changed.notify_all();
  }
  // Waits until `count` lines exist; gives a copy.
  std::vector<Json> wait_lines(std::size_t count) {
    std::unique_lock g(lock);
    // After 10 s this gives up without an error, and the copy holds whatever exists: fewer lines
    // than asked for, or more. A test that indexes the result should check its size first.
    changed.wait_for(g, 10s, [&] { return lines.size() >= count; });
    return lines;
  }
  // Hands over the oldest worker not yet taken. The arguments are moved out, so the caller then
  // owns the worker's channel ends, and destroying them is how a test plays a worker that has
  // gone.
  RecorderWorkerArgs take_worker() {
    std::unique_lock g(lock);
    changed.wait_for(g, 10s, [&] { return !workers.empty(); });
    if (workers.empty()) throw std::runtime_error("no worker started");
    RecorderWorkerArgs a = std::move(workers.front());
    workers.pop_front();
    return a;
  }
};

// Plays the daemon around the module: answers, errors and events all become lines in one list, so
// a test can check their order against each other. By default no recording runs and the test acts
// as the worker; with a track factory the real worker runs instead.
struct Fixture {
  Fixture() : module(services()) {}
  // The real worker, with the test's tracks beside the screen video.
  explicit Fixture(TrackFactory tracks) : module(services(std::move(tracks))) {}
  ScreenRecorderServices services(TrackFactory tracks = nullptr) {
    ScreenRecorderServices s;
    // The callbacks keep a pointer to this fixture. Lines are told apart by their keys: "result"
    // for an answer, "code" for an error, "event" for an event.
    s.answer = [this](std::string_view id, Json r) {
      wire.add(Json{{"id", std::string(id)}, {"result", std::move(r)}});
    };
    s.answer_error = [this](std::string_view id, std::string_view code, std::string_view message) {
      wire.add(Json{{"id", std::string(id)}, {"code", std::string(code)}, {"message", std::string(message)}});
    };
    s.send_event = [this](std::string_view e, std::optional<Json> d) {
      // An event without data still gets a "data" key, holding null.
      wire.add(Json{{"event", std::string(e)}, {"data", d ? *d : Json()}});
    };
    s.start_thread = [](std::string name, std::move_only_function<void()> body) {
      return platform::start_detached_thread(std::move(name), std::move(body));
    };
    // Only queues the arguments and returns. The recording then makes no progress until the test
    // takes the worker and replies for it.
    s.run_worker = [this](RecorderWorkerArgs a) {
      std::lock_guard g(wire.lock);
      wire.workers.push_back(std::move(a));
      wire.changed.notify_all();
    };
    // Replaces the queueing version above, so take_worker finds nothing in such a fixture. The
    // factory is captured by value and copied into each worker's arguments, because the same
    // callback can serve several starts.
    if (tracks) {
      s.run_worker = [tracks](RecorderWorkerArgs a) {
        a.make_tracks = tracks;
        run_recorder_worker(std::move(a));
      };
    }
    return s;
  }
  // Calls the module directly on the test's thread. An immediate result or error is in the
  // returned outcome; a deferred call is answered later by a line on the wire with the same id.
  HandlerOutcome call(const std::string& id, const std::string& method, std::optional<Json> params = {}) {
    Request r;
    r.id = id;
    r.module = "screen-recorder";
    r.method = method;
    r.params = std::move(params);
    return module.handle(r);
  }
  Json start_params() const {
    return Json{{"outputPath", dir.path().string() + "/recording.mov"}, {"includeAudio", false}};
  }
  // Gives "CODE message" as one string. The "(no error)" text turns an unexpected success into a
  // readable mismatch.
  static std::string error_text(const HandlerOutcome& o) {
    return o.error_value() ? o.error_value()->code + " " + o.error_value()->message : "(no error)";
  }
  // A worker that answers the start like a real one after its first frame.
  static void first_frame(RecorderWorkerArgs& w, double duration = 0.1) {
    // The shared state is written before the reply is sent. The other way round, a test could see
    // the start's answer and make its next call while the state is not yet Recording.
    set_recorder_status(*w.state, w.generation, RecorderStateKind::Recording, duration);
    w.start->send(RecorderStatus{RecorderStateKind::Recording, duration, {}});
    w.start.reset();
  }

  test::TempDir dir;
  Wire wire;
  // Must stay the last member: members are destroyed in reverse order, so the module goes before
  // the wire that its callbacks write to.
  ScreenRecorderModule module;
};

TEST(ScreenRecorderModule, StartChecksInOrder) {
  Fixture f;
  const std::string out = f.dir.path().string() + "/recording.mov";
  struct Case {
    const char* name;
    std::optional<Json> params;
    std::string expect;
  };
  // A case with two faults pins the order of the checks: the iOS case also names a missing folder,
  // yet must fail on iOS. In the overflow case x + width is 2147483647 + 1 = 2147483648, one past
  // the largest signed 32-bit value.
  const Case cases[] = {
      {"no params", std::nullopt, "INVALID_PARAMS start requires params"},
      {"empty object", Json::object(), "INVALID_PARAMS outputPath is required"},
      {"empty path", Json{{"outputPath", ""}}, "INVALID_PARAMS outputPath is required"},
      {"excluded ids not a list", Json{{"outputPath", out}, {"excludedWindowIds", "abc"}}, "INVALID_PARAMS"},
      {"three of four", Json{{"outputPath", out}, {"x", 1}, {"y", 1}, {"width", 5}},
       "INVALID_PARAMS x, y, width, and height must be provided together"},
      {"frame rate", Json{{"outputPath", out}, {"frameRate", 241}},
       "INVALID_PARAMS frameRate must be between 1 and 240"},
      {"overflow", Json{{"outputPath", out}, {"x", 2147483647}, {"y", 0}, {"width", 1}, {"height", 10}},
       "INVALID_PARAMS capture area is outside the supported coordinate range"},
      {"ios before a missing folder", Json{{"outputPath", "/nonexistent/x/r.mov"}, {"iosDeviceId", "p"}},
       "CONFIGURATION_ERROR iOS device recording is not supported on Linux"},
      {"bare file name", Json{{"outputPath", "recording.mov"}},
       "CONFIGURATION_ERROR outputPath parent directory does not exist"},
      {"missing folder", Json{{"outputPath", f.dir.path().string() + "/none/recording.mov"}},
       "CONFIGURATION_ERROR outputPath parent directory does not exist"},
      {"window 0", Json{{"outputPath", out}, {"windowId", 0}}, "INVALID_PARAMS windowId is not a window"},
      {"window 2^32", Json{{"outputPath", out}, {"windowId", 4294967296u}},
       "INVALID_PARAMS windowId is outside the supported range"},
      {"window 2^64-1", Json{{"outputPath", out}, {"windowId", 18446744073709551615u}},
       "INVALID_PARAMS windowId is outside the supported range"},
      {"display 2^31", Json{{"outputPath", out}, {"displayId", 2147483648u}},
       "INVALID_PARAMS displayId is outside the supported range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = f.call("s", "start", c.params);
    // Only the beginning is compared, as long as the expected text. An entry of just
    // "INVALID_PARAMS" therefore checks the code and leaves the message open.
    EXPECT_EQ(Fixture::error_text(o).substr(0, c.expect.size()), c.expect);
  }
  // The same display id with an area is not looked at.
  Request r;
  r.method = "start";
  r.params =
      Json{{"outputPath", out}, {"displayId", 2147483648u}, {"x", 0}, {"y", 0}, {"width", 4}, {"height", 4}};
  // Calls the check itself, not the module, to look at the parsed options without starting a
  // recording. No frame rate was given, so the 60 below is the default.
  auto options = check_start_request(r);
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->display_id);
  EXPECT_EQ(options->frame_rate, 60u);
  EXPECT_TRUE(options->area);
}

TEST(ScreenRecorderModule, StartStateMachineAndOrder) {
  Fixture f;
  ASSERT_TRUE(f.call("1", "start", f.start_params()).is_deferred());
  auto worker = f.wire.take_worker();
  // While starting: a second start names "idle", and so does pause (a stop is queued: see below).
  EXPECT_EQ(Fixture::error_text(f.call("2", "start", f.start_params())),
            "INVALID_STATE Cannot start: recorder is idle");
  EXPECT_EQ(Fixture::error_text(f.call("4", "pause")), "INVALID_STATE Cannot pause: recorder is idle");
  Fixture::first_frame(worker);
  auto lines = f.wire.wait_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], "1");
  // The comparison is on the dumped text, so the order of the keys and the form of the numbers are
  // part of what is checked.
  EXPECT_EQ(lines[0]["result"].dump(),
            R"({"success":true,"state":"recording","message":"Recording started","outputPath":")" +
                f.dir.path().string() + R"(/recording.mov"})");
  EXPECT_EQ(lines[1]["event"], "screen-recorder:started");
  EXPECT_EQ(Fixture::error_text(f.call("5", "start", f.start_params())),
            "INVALID_STATE Cannot start: recorder is recording");
  EXPECT_EQ(Fixture::error_text(f.call("6", "resume")), "INVALID_STATE Cannot resume: recorder is recording");
  // No params are given, so this fails on them even though a recording is running. rfind with
  // position 0 returns 0 only if the text starts with the prefix.
  EXPECT_EQ(Fixture::error_text(f.call("7", "setSystemAudio")).rfind("INVALID_PARAMS ", 0), 0u);

  // Pause: the worker replies on its own thread; the answer precedes the event.
  std::thread pauser([&] {
    // The wait is limited to 10 s, and a failed ASSERT leaves only this lambda. The join below
    // therefore returns even if no pause command ever comes.
    auto command = worker.commands.receive(10s);
    ASSERT_TRUE(command);
    auto* p = std::get_if<RecorderCommand::Pause>(&command->command);
    ASSERT_NE(p, nullptr);
    set_recorder_status(*worker.state, worker.generation, RecorderStateKind::Paused, 1.5);
    p->reply.send(RecorderStatus{RecorderStateKind::Paused, 1.5, {}});
  });
  EXPECT_TRUE(f.call("8", "pause").is_deferred());
  pauser.join();
  lines = f.wire.wait_lines(4);
  EXPECT_EQ(lines[2]["result"].dump(),
            R"({"success":true,"state":"paused","message":"Recording paused","duration":1.5})");
  EXPECT_EQ(lines[3].dump(), R"({"event":"screen-recorder:paused","data":{"duration":1.5}})");
  EXPECT_EQ(f.call("9", "status").result_value()->dump(), R"({"state":"paused","duration":1.5})");

  // Stop: the state is idle at once with the last duration; the answer carries the nulls.
  EXPECT_TRUE(f.call("10", "stop").is_deferred());
  // The worker has not yet picked up the stop command here, so the idle state does not depend on
  // its reply. The 1.5 is the duration set at the pause.
  EXPECT_EQ(f.call("11", "status").result_value()->dump(), R"({"state":"idle","duration":1.5})");
  auto command = worker.commands.receive(10s);
  ASSERT_TRUE(command);
  auto* stop = std::get_if<RecorderCommand::Stop>(&command->command);
  ASSERT_NE(stop, nullptr);
  RecorderStopResult result{"/p/recording.mov", "/p/cursor.json", {}, {}, {}, {}, 1.5};
  // Clears the last duration before the reply goes out, which is why the status at the end of the
  // test reads 0.0 and no longer 1.5.
  reset_recorder_state(*worker.state, worker.generation);
  stop->reply.send(result);
  lines = f.wire.wait_lines(6);
  EXPECT_EQ(lines[4]["result"].dump(),
            R"({"success":true,"state":"idle","message":"Recording stopped","outputPath":"/p/recording.mov",)"
            R"("cursorPath":"/p/cursor.json","cameraPath":null,"keysPath":null,"systemAudioPath":null,)"
            R"("micAudioPath":null,"duration":1.5})");
  // The event lists keysPath before cameraPath, the answer the other way round. Both are compared
  // as text, so each order has to be kept.
  EXPECT_EQ(
      lines[5]["data"].dump(),
      R"({"outputPath":"/p/recording.mov","cursorPath":"/p/cursor.json","keysPath":null,"cameraPath":null,)"
      R"("systemAudioPath":null,"micAudioPath":null,"duration":1.5})");
  EXPECT_EQ(f.call("12", "status").result_value()->dump(), R"({"state":"idle","duration":0.0})");
}

TEST(ScreenRecorderModule, SilentWorkerAndStaleNotices) {
  Fixture f;
  ASSERT_TRUE(f.call("a", "start", f.start_params()).is_deferred());
  {
    // Ends before its first frame without a word.
    auto worker = f.wire.take_worker();
    // No reply is sent through worker.start. The arguments are destroyed at the end of this block,
    // and the unused channel end going away is what must turn the pending start into START_FAILED.
    reset_recorder_state(*worker.state, worker.generation);
  }
  auto lines = f.wire.wait_lines(1);
  EXPECT_EQ(lines[0].dump(),
            R"({"id":"a","code":"START_FAILED","message":"Recorder worker stopped before the first frame"})");

  // The next start works; its worker fails after the first frame with a notice.
  ASSERT_TRUE(f.call("b", "start", f.start_params()).is_deferred());
  auto first = f.wire.take_worker();
  Fixture::first_frame(first);
  f.wire.wait_lines(3);
  // Puts the state back to idle while the notice is still unsent, so that the next start is
  // accepted and the notice becomes a late one.
  reset_recorder_state(*first.state, first.generation);
  // A newer recording starts before the old worker's notice arrives: the notice is dropped.
  ASSERT_TRUE(f.call("c", "start", f.start_params()).is_deferred());
  // Held in an optional so that the test can destroy this worker before the function ends.
  std::optional<RecorderWorkerArgs> second_slot(f.wire.take_worker());
  auto& second = *second_slot;
  first.notice->send(ModuleError::capture_error("late"));
  first.notice.reset();
  Fixture::first_frame(second);
  // Of these two notices only the first may become an event. With the late one dropped, the lines
  // are one error, then answer and event for "b", answer and event for "c", and this error: six.
  second.notice->send(ModuleError{"The recorded window was closed", "TARGET_CLOSED"});
  second.notice->send(ModuleError::capture_error("second notice"));
  lines = f.wire.wait_lines(6);
  std::this_thread::sleep_for(200ms);  // room for a wrong extra line
  // Six lines already exist, so this returns at once with everything written so far. A wrong
  // seventh line would show in the size.
  lines = f.wire.wait_lines(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3]["id"], "c");
  EXPECT_EQ(
      lines[5].dump(),
      R"({"event":"screen-recorder:error","data":{"code":"TARGET_CLOSED","message":"The recorded window was closed"}})");
  // Pause with a gone worker.
  second_slot.reset();
  // With the worker's end of the command channel destroyed, pause fails at once and is not
  // deferred. The reference `second` pointed into the slot and must not be used from here on.
  EXPECT_EQ(Fixture::error_text(f.call("d", "pause")), "CAPTURE_ERROR Recorder worker is unavailable");
}

// A microphone-like track that fails while recording (said before the recording's first frame, and
// keeping what it has) or when finished.
class FakeTrack final : public RecordingTrack {
 public:
  enum class Failure { WhileRecording, AtFinish };
  FakeTrack(std::string folder, Failure failure) : folder_(std::move(folder)), failure_(failure) {
    // Creates the partial file at once, as the temporary stream closes at the end of the
    // statement. The folder listing later shows whether it was published or removed.
    std::ofstream(staged()) << "audio";
  }
  std::optional<ModuleError> poll_health() override {
    // Reports the failure on the first poll only; later polls find the track healthy. With
    // AtFinish the left side is false and the counter stays at 0.
    if (failure_ == Failure::WhileRecording && ++polls_ == 1)
      return ModuleError::capture_error("The microphone was unplugged");
    return std::nullopt;
  }
  std::expected<void, ModuleError> pause() override { return {}; }
  std::expected<void, ModuleError> resume() override { return {}; }
  std::expected<void, ModuleError> synchronize(const SyncAnchor&) override { return {}; }
  std::expected<void, ModuleError> set_enabled(bool) override { return {}; }
  std::expected<std::vector<RecordingAsset>, ModuleError> finish(double) override {
    if (failure_ == Failure::AtFinish) {
      // Removes the partial file before reporting the error, so a track that failed to finish
      // leaves nothing in the folder.
      abandon();
      return std::unexpected(ModuleError::stop_failed("Failed to finalize the microphone track"));
    }
    // Only names the staged file and its final path. The rename is left to the caller, and the
    // test checks for mic.m4a afterwards.
    return std::vector<RecordingAsset>{{staged(), folder_ + "/mic.m4a"}};
  }
  // Removing a file that does not exist is not an error, so a second call does no harm.
  void abandon() override { std::filesystem::remove(staged()); }

 private:
  std::string staged() const { return folder_ + "/.mic.m4a.kestrova-partial.m4a"; }
  std::string folder_;
  Failure failure_;
  int polls_ = 0;
};

using test::names_in;

bool plays_as_h264(const std::string& path) {
  auto r = test::run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name", "-of", "csv=p=0", path});
  // Compares the beginning because ffprobe ends its output with a newline. This checks the codec
  // of the first video stream and decodes no frames.
  return r.exit_code == 0 && r.out.rfind("h264", 0) == 0;
}

TEST(ScreenRecorderWorker, AFailingTrackKeepsTheRecording) {
  test::XvfbServer x(320, 240);
  ASSERT_TRUE(x.ok());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  for (auto failure : {FakeTrack::Failure::WhileRecording, FakeTrack::Failure::AtFinish}) {
    SCOPED_TRACE(failure == FakeTrack::Failure::WhileRecording ? "while recording" : "at finish");
    // Each turn of the loop has its own fixture and so its own folder; files from the first
    // failure cannot show up in the second listing.
    Fixture f([failure](const RecordingOptions&, const std::string& folder) {
      std::vector<std::unique_ptr<RecordingTrack>> tracks;
      tracks.push_back(std::make_unique<FakeTrack>(folder, failure));
      return tracks;
    });
    Json params = f.start_params();
    params["x"] = 10;
    params["y"] = 10;
    params["width"] = 100;
    params["height"] = 80;
    ASSERT_TRUE(f.call("s", "start", params).is_deferred());
    auto lines = f.wire.wait_lines(2);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0]["result"]["state"], "recording") << lines[0].dump();
    // Either way the screen recording is published: a track that fails while recording keeps what it
    // recorded, and one that fails to finish is left out and the stop says so, without an error.
    std::this_thread::sleep_for(300ms);  // the recording's length, not a wait for an event
    ASSERT_TRUE(f.call("t", "stop").is_deferred());
    lines = f.wire.wait_lines(4);  // the answer, then the stopped event
    EXPECT_EQ(lines.back().value("event", ""), "screen-recorder:stopped") << Json(lines).dump();
    std::optional<Json> answer;
    for (const Json& line : lines) {
      EXPECT_NE(line.value("event", ""), "screen-recorder:error") << line.dump();
      // The stop's answer is looked up by id. Lines without the key give the empty default, so
      // events are passed over.
      if (line.value("id", "") == "t") answer = line;
    }
    ASSERT_TRUE(answer) << Json(lines).dump();
    ASSERT_TRUE(answer->contains("result")) << answer->dump();
    // Compared element by element with the listing, so the names must stand in the order names_in
    // returns them.
    std::vector<std::string> kept{"cursor.json", "recording.mov"};
    if (failure == FakeTrack::Failure::WhileRecording) {
      EXPECT_FALSE((*answer)["result"].contains("cameraTrackMissing")) << answer->dump();
      kept = {"cursor.json", "mic.m4a", "recording.mov"};
    } else {
      // The key says camera, but it is set here for a track that plays a microphone. In the other
      // case it is absent, not false.
      EXPECT_EQ((*answer)["result"]["cameraTrackMissing"], true) << answer->dump();
    }
    EXPECT_EQ(f.call("u", "status").result_value()->dump(), R"({"state":"idle","duration":0.0})");
    EXPECT_EQ(names_in(f.dir.path()), kept);
    EXPECT_TRUE(plays_as_h264(f.dir.path().string() + "/recording.mov"));
  }
  ::unsetenv("DISPLAY");
}

TEST(ScreenRecorderWorker, AStopWhileTheStartIsPendingStopsThatRecording) {
  test::XvfbServer x(320, 240);
  ASSERT_TRUE(x.ok());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  // An empty list of tracks still counts as a factory, so the real worker runs and records the
  // screen alone.
  Fixture f([](const RecordingOptions&, const std::string&) {
    return std::vector<std::unique_ptr<RecordingTrack>>{};
  });
  // Started, then stopped at once: the start is answered, then the stop with the published file.
  ASSERT_TRUE(f.call("s", "start", f.start_params()).is_deferred());
  ASSERT_TRUE(f.call("t", "stop").is_deferred());
  // The first stop is still waiting for the start, but the module already counts as idle, so a
  // second stop is refused and not queued.
  EXPECT_EQ(Fixture::error_text(f.call("u", "stop")), "INVALID_STATE Cannot stop: recorder is idle");
  auto lines = f.wire.wait_lines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["id"], "s");
  EXPECT_EQ(lines[0]["result"]["state"], "recording") << lines[0].dump();
  EXPECT_EQ(lines[1]["event"], "screen-recorder:started");
  EXPECT_EQ(lines[2]["id"], "t");
  EXPECT_EQ(lines[2]["result"]["outputPath"], f.dir.path().string() + "/recording.mov") << lines[2].dump();
  EXPECT_EQ(lines[3]["event"], "screen-recorder:stopped");
  EXPECT_EQ(f.call("v", "status").result_value()->dump(), R"({"state":"idle","duration":0.0})");
  EXPECT_TRUE(plays_as_h264(f.dir.path().string() + "/recording.mov"));

  // A start that fails fails the stop sent while it was pending, with the same error.
  std::filesystem::create_directory(f.dir.path() / "failing");
  Json params = f.start_params();
  params["outputPath"] = f.dir.path().string() + "/failing/recording.mov";
  // 0x3fffffff is 1073741823, neither 0 nor above the 32-bit range, so the request checks pass and
  // the start is deferred. The failure comes only later, as an error line.
  params["windowId"] = 0x3fffffff;  // no such window
  ASSERT_TRUE(f.call("w", "start", params).is_deferred());
  ASSERT_TRUE(f.call("y", "stop").is_deferred());
  // Four lines from the first recording plus two errors. A failed start writes neither a started
  // nor a stopped event.
  lines = f.wire.wait_lines(6);
  ASSERT_EQ(lines.size(), 6u);
  // The two answers come from two waiter threads, in either order.
  if (lines[4]["id"] == "y") std::swap(lines[4], lines[5]);
  EXPECT_EQ(lines[4]["id"], "w");
  ASSERT_TRUE(lines[4].contains("code")) << lines[4].dump();
  EXPECT_EQ(lines[5]["id"], "y");
  // Compared with the start's own error, not with fixed text: the point is that both calls fail
  // for the same reason.
  EXPECT_EQ(lines[5]["code"], lines[4]["code"]);
  EXPECT_EQ(lines[5]["message"], lines[4]["message"]);
  // And the recorder takes the next start.
  params = f.start_params();
  std::filesystem::create_directory(f.dir.path() / "second");  // a folder of its own, for its side files
  params["outputPath"] = f.dir.path().string() + "/second/recording.mov";
  ASSERT_TRUE(f.call("z", "start", params).is_deferred());
  lines = f.wire.wait_lines(8);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6]["result"]["state"], "recording") << lines[6].dump();
  ASSERT_TRUE(f.call("z2", "stop").is_deferred());
  // Eight lines plus the stop's answer and its event. Waiting for them lets the recording end
  // before DISPLAY is unset and the fixture is destroyed.
  lines = f.wire.wait_lines(10);
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace kestrova
