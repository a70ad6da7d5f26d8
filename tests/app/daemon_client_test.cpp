// The daemon client against the real daemon (`kestrova --daemon`) and against the fake daemon of
// fake_daemon.cpp, over real pipes.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include "app/client_test_support.h"
#include "app/daemon/daemon_client.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::EventLog;
using test::StderrCapture;
using test::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists for kill,
// so true means that the child has ended and has also been reaped.
bool process_gone(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Checks the error a request gets when its daemon goes away under it: an RPC error with a code,
// not just a text. A failed ASSERT here leaves this helper only, and the calling test goes on.
void expect_unavailable(const std::expected<Json, DaemonError>& r, std::string_view message) {
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().rpc_error(), nullptr) << r.error().display();
  EXPECT_EQ(r.error().rpc_error()->code, "DAEMON_UNAVAILABLE");
  EXPECT_EQ(r.error().display(), message);
}

// ---- the real daemon

class RealDaemon : public ::testing::Test {
 protected:
  // Creating the client starts no child; the first call does. The subscription therefore comes
  // early enough to record the first "system:ready".
  void SetUp() override {
    client_ = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
    subscription_ = client_->subscribe(events_.listener());
  }
  void TearDown() override { client_->shutdown(); }

  // Members are destroyed in reverse order: the subscription goes first, then the client, and the
  // event log its listener belongs to goes after both.
  StderrCapture log_;
  EventLog events_;
  std::shared_ptr<DaemonClient> client_;
  DaemonEventSubscription subscription_;
};

TEST_F(RealDaemon, StartsOnDemandAnswersAndShutsDown) {
  EXPECT_FALSE(client_->child_alive());
  auto pong = client_->request("system", "ping");  // no explicit start: the call starts the daemon
  ASSERT_TRUE(pong) << pong.error().display();
  EXPECT_EQ(*pong, Json({{"pong", true}}));
  EXPECT_TRUE(client_->child_alive());

  auto ready = events_.wait_for("system:ready");
  ASSERT_TRUE(ready);
  // Taken while the child is alive, because the check after shutdown needs the pid to prove that
  // this very process is gone.
  const int pid = (*ready)["pid"].get<int>();

  // Module names are case-sensitive. The refusal is a reply from the daemon, so the error carries
  // its code and shows its message without a prefix.
  auto missing = client_->request("System", "ping");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rpc_code(), "MODULE_NOT_FOUND");
  EXPECT_EQ(missing.error().display(), "Module 'System' not found");

  // Many callers at once: each gets its own answer.
  std::vector<std::thread> callers;
  // Atomic because 16 threads add to it. A failed or wrong answer adds nothing, so only 16 * 20 =
  // 320 good replies give the expected total.
  std::atomic<int> pongs{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        if (auto r = client_->request("system", "ping"); r && *r == Json({{"pong", true}})) ++pongs;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(pongs, 16 * 20);

  // The checks below follow without a wait: shutdown must not return before the child has ended
  // and been reaped.
  client_->shutdown();
  EXPECT_FALSE(client_->child_alive());
  EXPECT_TRUE(process_gone(pid));
  // The two entry points report the final state differently: request fails at the write, for want
  // of a stdin, while ensure_running names the shutdown itself.
  auto after = client_->request("system", "ping");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "Daemon stdin write failed: Daemon stdin not writable");
  auto start = client_->ensure_running();
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().display(), "Daemon is shutting down");
  // The daemon may end during the quit pause, which the watchdog reports as "system:exit"; but shutdown
  // is final: nothing restarts.
  std::this_thread::sleep_for(milliseconds(1500));  // room for a wrong restart: none is the check
  EXPECT_EQ(log_.text(), "");
  // Asks for the second "system:ready", as the first belongs to the start above. The zero wait
  // looks only at what the sleep has let in.
  EXPECT_FALSE(events_.wait_for("system:ready", 2, milliseconds(0)));
}

// The PNG bytes of a small picture in standard Base64, as the editor's print job sends them.
std::string small_png_base64() {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(QColor(10, 120, 200));
  // QBuffer writes into this array through a pointer, so the array is declared first and outlives
  // the buffer. The buffer must be open for writing before the image is saved to it.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}

// Uses two clients in turn instead of the fixture, because a child takes its environment at its
// start: DISPLAY has to be settled before the first call of each client.
TEST(RealDaemonCalls, WallpaperAndPrint) {
  StderrCapture log;
  // Off screen: no wallpaper to read, and a print ends without a dialog once the image has been checked.
  {
    ::unsetenv("DISPLAY");
    auto client = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
    auto wallpaper = client->desktop_wallpaper();
    ASSERT_FALSE(wallpaper);
    EXPECT_EQ(wallpaper.error().rpc_code(), "WALLPAPER_UNAVAILABLE");
    // The refused job must leave the daemon usable, since the good picture goes through the same
    // client straight after it.
    auto garbage = client->print_image(PrintImageRequest{"bm90IGEgcG5n"});
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().rpc_code(), "INVALID_IMAGE");
    auto printed = client->print_image(PrintImageRequest{small_png_base64()});
    EXPECT_TRUE(printed) << printed.error().display();
    client->shutdown();
  }
  // On a display whose root has a solid colour: the root picture, as a data URL.
  test::XvfbServer x(320, 200);
  ASSERT_TRUE(x.ok());
  x.export_env();
  // Paints the root window first; the wallpaper call below reads what is there at that moment.
  ASSERT_EQ(test::run_command({"hsetroot", "-solid", "#3366cc"}, x.env()).exit_code, 0);
  auto client = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
  auto wallpaper = client->desktop_wallpaper();
  ASSERT_TRUE(wallpaper) << wallpaper.error().display();
  EXPECT_EQ(wallpaper->type, DesktopWallpaperResult::Type::Data);
  // The value holds a whole encoded picture, so a failure prints just its first 40 characters.
  EXPECT_TRUE(wallpaper->value.starts_with("data:image/jpeg;base64,")) << wallpaper->value.substr(0, 40);
  // The daemon ends while its display still exists. The environment belongs to the whole test
  // process, so it is then set back to off screen for the tests that follow.
  client->shutdown();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("DISPLAY");
}

// ---- the fake daemon

class FakeDaemon : public ::testing::Test {
 protected:
  // Prepares the directory and the environment but no client: each test calls create() with the
  // mode it needs. mkdtemp replaces the X's in place, hence the writable string, and the fresh
  // directory keeps the transcripts of different tests apart.
  void SetUp() override {
    std::string dir_template = ::testing::TempDir() + "kestrova-client-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
    dir_ = dir_template;
    transcript_path_ = dir_ + "/transcript";
    ::setenv("KESTROVA_DAEMON_PATH", FAKE_DAEMON_PATH, 1);
    ::setenv("KESTROVA_FAKE_TRANSCRIPT", transcript_path_.c_str(), 1);
  }
  // Runs even when SetUp failed or the test has given up its client, hence the null check. The
  // daemon ends before its transcript is removed, and the file goes before the directory, because
  // rmdir takes only an empty one.
  void TearDown() override {
    if (client_) client_->shutdown();
    std::remove(transcript_path_.c_str());
    ::rmdir(dir_.c_str());
    ::unsetenv("KESTROVA_DAEMON_PATH");
    ::unsetenv("KESTROVA_FAKE_TRANSCRIPT");
    ::unsetenv("KESTROVA_FAKE_DAEMON_MODE");
  }

  // The mode is in the environment before any child starts, and a child keeps the environment it
  // started with. Changing the variable later affects only children started after that, which the
  // crash-at-start test uses.
  void create(const char* mode = "serve") {
    ::setenv("KESTROVA_FAKE_DAEMON_MODE", mode, 1);
    client_ = DaemonClient::create(daemon_command());
    // Subscribing before the first start lets the log record "fake:started", which comes ahead of
    // "system:ready".
    subscription_ = client_->subscribe(events_.listener());
  }

  // Gives the request lines the fake has received, without their line ends. A file that does not
  // exist reads as no lines. Call it once the replies are in or after shutdown, when the requests
  // of interest have arrived.
  std::vector<std::string> transcript() {
    std::ifstream in(transcript_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Sends a request whose reply is `line` (every "$ID" replaced by the request's id).
  std::expected<Json, DaemonError> reply_with(std::string line) {
    // No newline is added: `line` has to bring its own, and it may hold several lines, such as an
    // event followed by the reply.
    return client_->request("fake", "raw", Json{{"line", std::move(line)}});
  }

  std::string dir_, transcript_path_;
  StderrCapture log_;
  EventLog events_;
  std::shared_ptr<DaemonClient> client_;
  DaemonEventSubscription subscription_;
};

TEST_F(FakeDaemon, WritesNumberedRequestLinesAndAQuitWithoutParams) {
  create();
  // A failed call uses up its number as well: this one is req-1, so the two echo calls below are
  // req-2 and req-3.
  auto failed = reply_with(R"({"id":"$ID","success":false})"
                           "\n");
  ASSERT_FALSE(failed);
  auto echo = client_->request("fake", "echo", Json{{"n", 1}});
  ASSERT_TRUE(echo) << echo.error().display();
  EXPECT_EQ(*echo, Json({{"echo", {{"n", 1}}}}));
  ASSERT_TRUE(client_->request("fake", "echo"));
  client_->shutdown();

  auto lines = transcript();
  // Three requests and the quit. Waiting for the daemon to be ready adds no line of its own.
  ASSERT_EQ(lines.size(), 4u);
  // Only the head is compared, because the rest is the raw reply text, escaped as a JSON string.
  EXPECT_THAT(lines[0], HasSubstr(R"({"id":"req-1","module":"fake","method":"raw","params":{"line":)"));
  EXPECT_EQ(lines[1], R"({"id":"req-2","module":"fake","method":"echo","params":{"n":1}})");
  EXPECT_EQ(lines[2], R"({"id":"req-3","module":"fake","method":"echo","params":null})");
  // The quit has a fixed id outside the numbering and no "params" key at all, whereas a request
  // without parameters writes null.
  EXPECT_EQ(lines[3], R"({"id":"quit","module":"system","method":"quit"})");
}

TEST_F(FakeDaemon, ReadsRepliesAsTheyCome) {
  create();
  struct Case {
    const char* name;
    std::string line;
    // An engaged optional holding Json() is a success whose result is null, which differs from
    // nullopt.
    std::optional<Json> result;  // nullopt: an error reply
    std::string code, message;
  };
  // Only the boolean true counts as success; the string "true" reads as an error even with a
  // result beside it. Code and message are filled in separately: {"code":"BUSY"} keeps BUSY and
  // gets the message "Unknown error". In the last case the reply must be found behind blank lines,
  // text that is no JSON, an array, a reply to an unknown id and two events.
  const std::vector<Case> cases = {
      {"success without result",
       R"({"id":"$ID","success":true})"
       "\n",
       Json(), "", ""},
      {"false without error",
       R"({"id":"$ID","success":false})"
       "\n",
       std::nullopt, "UNKNOWN", "Unknown error"},
      {"error with code only",
       R"({"id":"$ID","success":false,"error":{"code":"BUSY"}})"
       "\n",
       std::nullopt, "BUSY", "Unknown error"},
      {"error not an object",
       R"({"id":"$ID","success":false,"error":"x"})"
       "\n",
       std::nullopt, "UNKNOWN", "Unknown error"},
      {"success as a string",
       R"({"id":"$ID","success":"true","result":1})"
       "\n",
       std::nullopt, "UNKNOWN", "Unknown error"},
      {"full error",
       R"({"id":"$ID","success":false,"error":{"code":"CAPTURE_FAILED","message":"m \"q\""}})"
       "\n",
       std::nullopt, "CAPTURE_FAILED", "m \"q\""},
      {"noise first, CRLF reply",
       "\r\n   \n\t\r\nnot json\n[1,2]\n{\"id\":\"nobody\",\"success\":true,\"result\":0}\n"
       R"({"event":"fake:noise","data":[1]})"
       "\r\n"
       R"({"event":"fake:bare"})"
       "\n"
       R"({"id":"$ID","success":true,"result":{"ok":1}})"
       "\r\n",
       Json({{"ok", 1}}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = reply_with(c.line);
    if (c.result) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r);
      ASSERT_NE(r.error().rpc_error(), nullptr);
      EXPECT_EQ(r.error().rpc_error()->code, c.code);
      EXPECT_EQ(r.error().display(), c.message);
    }
  }
  // An event that never came would be an empty optional and fail here too. An event without "data"
  // is delivered with null.
  EXPECT_EQ(events_.wait_for("fake:noise"), Json::array({1}));
  EXPECT_EQ(events_.wait_for("fake:bare"), Json());
  // Of all the noise only the text that is no JSON is logged. The array and the reply for "nobody"
  // parse well and are dropped silently.
  EXPECT_EQ(log_.count("[daemon] Failed to parse: not json\n"), 1);
  EXPECT_EQ(log_.count("Failed to parse"), 1);  // blank lines and CR are not logged
  // An event before "system:ready" reaches the listeners, and so does the ready event.
  EXPECT_THAT(events_.names(), ::testing::IsSupersetOf({"fake:started", "system:ready"}));
  EXPECT_EQ(events_.names().front(), "fake:started");
}

TEST_F(FakeDaemon, ReplyAfterTheTimeOutIsDropped) {
  create();
  // The caller gives up before the fake has answered. The answer then belongs to an id nobody
  // waits for, and the next call must not take it as its own.
  auto late = client_->request_with_timeout("fake", "late", Json{{"ms", 1500}}, 1);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "Request timeout: fake.late");
  // A time-out is a plain message without an RPC error, unlike the DAEMON_UNAVAILABLE that waiters
  // get when the daemon ends.
  EXPECT_EQ(late.error().rpc_error(), nullptr);
  auto next = client_->request("fake", "echo", Json{{"n", 2}});
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(*next, Json({{"echo", {{"n", 2}}}}));
}

TEST_F(FakeDaemon, CrashFailsTheWaitersNotifiesAndRestarts) {
  create();
  // An explicit start, so that the pid of the first child is known before the requests bring it
  // down.
  ASSERT_TRUE(client_->spawn());
  auto first = events_.wait_for("system:ready");
  ASSERT_TRUE(first);

  // Each thread writes its own slot and the vector keeps its size, so no lock is needed. The empty
  // message makes a slot that was never written fail the check.
  std::vector<std::expected<Json, DaemonError>> results(3, std::unexpected(DaemonError::message("")));
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. crashAt equals
    // the number of callers, so all three requests are held when the child ends.
    waiters.emplace_back([&, i] { results[i] = client_->request("fake", "hold", Json{{"crashAt", 3}}); });
  }
  for (auto& t : waiters) t.join();
  for (auto& r : results) expect_unavailable(r, "Daemon exited");

  ASSERT_TRUE(events_.wait_for("system:exit"));
  // The second ready event can only come from a restarted child; no call has been made since the
  // crash.
  auto second = events_.wait_for("system:ready", 2);
  ASSERT_TRUE(second);
  EXPECT_NE((*first)["pid"], (*second)["pid"]);
  EXPECT_TRUE(process_gone((*first)["pid"].get<int>()));
  // The order matters: listeners hear of the exit before anything from the new child.
  EXPECT_THAT(events_.names(),
              ElementsAre("fake:started", "system:ready", "system:exit", "fake:started", "system:ready"));
  EXPECT_EQ(log_.text(), "[daemon] Restarting in 1000ms (attempt 1)\n");
  auto after = client_->request("fake", "echo");
  EXPECT_TRUE(after) << after.error().display();
}

// Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process. The
// client has to get the error EPIPE (32) instead, or the whole test program would die here.
TEST_F(FakeDaemon, WritingToAnEndedDaemonIsAnErrorNotTheEndOfTheApplication) {
  create();
  ASSERT_TRUE(client_->spawn());
  auto ready = events_.wait_for("system:ready");
  ASSERT_TRUE(ready);
  const int pid = (*ready)["pid"].get<int>();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Dead (a zombie until the watchdog reaps it) or already reaped.
  auto dead = [&] {
    // In this file the state letter follows the command name in parentheses, so ") Z " marks a
    // zombie. Once the process is reaped the file cannot be opened and the text stays empty.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    return text.empty() || text.find(") Z ") != std::string::npos;
  };
  ASSERT_TRUE(wait_until(dead, seconds(10)));
  // Either the write meets the closed pipe before the watchdog has seen the end, or the end was handled
  // and the request goes to a new child.
  auto r = client_->request("fake", "echo");
  if (!r) {
    EXPECT_EQ(r.error().display(), "Daemon stdin write failed: Broken pipe (os error 32)");
  }
  // Expected on both paths, whether the request failed or was answered by a new child.
  EXPECT_TRUE(events_.wait_for("system:exit"));
}

TEST_F(FakeDaemon, CrashAtStartBacksOffThenGivesUpUntilAStartSucceeds) {
  create("crash-at-start");
  // This first failure goes to the caller and is not one of the five attempts; the watchdog's
  // restarts begin after it.
  auto start = client_->spawn();
  ASSERT_FALSE(start);
  EXPECT_TRUE(start.error().is_exited_before_ready());
  EXPECT_EQ(start.error().display(), "Daemon exited before ready");

  // 1 + 2 + 4 + 8 + 16 s of back-off. The last child's own watchdog may say the budget is spent before the
  // attempt that started it says it failed: wait for both lines.
  ASSERT_TRUE(wait_until(
      [&] {
        // The pauses add up to 31 s, so the limit of 60 s leaves room for the starts themselves.
        // Both conditions are needed, as the two lines may come in either order.
        return log_.count("Max restart attempts reached") > 0 &&
               log_.count("[daemon] restart failed: Daemon exited before ready\n") >= 5;
      },
      seconds(60)))
      << log_.text();
  // The regex iterators point into this string, so it has to be a copy that stays alive and
  // unchanged during the loop.
  std::string log = log_.text();
  std::regex restarting(R"(\[daemon\] Restarting in (\d+)ms \(attempt (\d+)\))");
  std::vector<std::string> attempts;
  for (std::sregex_iterator it(log.begin(), log.end(), restarting), end; it != end; ++it) {
    attempts.push_back((*it)[1].str() + "/" + (*it)[2].str());
  }
  // The pause doubles with each attempt, from 1000 ms at the first to 1000 * 2^4 = 16000 ms at the
  // fifth, after which no further restart is announced.
  EXPECT_THAT(attempts, ElementsAre("1000/1", "2000/2", "4000/3", "8000/4", "16000/5"));
  EXPECT_EQ(log_.count("[daemon] restart failed: Daemon exited before ready\n"), 5);
  EXPECT_EQ(log_.count("[daemon] Max restart attempts reached\n"), 1);

  // A call still starts a child at once, and its success makes the budget whole again.
  ::setenv("KESTROVA_FAKE_DAEMON_MODE", "serve", 1);
  // The spent budget stops only the automatic restarts. This start gets a child in the new mode,
  // because the variable was changed before it.
  ASSERT_TRUE(client_->ensure_running());
  auto crash = client_->request("fake", "crash");
  expect_unavailable(crash, "Daemon exited");
  // The first such line stems from the series above. A second one shows that counting began again
  // at attempt 1 with the shortest pause.
  ASSERT_TRUE(wait_until([&] { return log_.count("Restarting in 1000ms (attempt 1)") == 2; }, seconds(10)))
      << log_.text();
}

TEST_F(FakeDaemon, NeverReadyTimesOutAndEndsTheChild) {
  create("never-ready");
  // Preset to an error with an empty message, so the check below fails if the thread never made
  // its call.
  std::expected<Json, DaemonError> during = std::unexpected(DaemonError::message(""));
  std::thread caller([&] {
    // Waiting for "fake:started" makes sure that the ping meets a child that runs but is not ready
    // yet.
    if (events_.wait_for("fake:started")) during = client_->request("system", "ping");
  });
  auto begin = std::chrono::steady_clock::now();
  auto start = client_->spawn();
  // `during` is written by the other thread and may be read only after this join.
  caller.join();
  ASSERT_FALSE(start);
  EXPECT_FALSE(start.error().is_exited_before_ready());
  EXPECT_EQ(start.error().display(), "Daemon ready timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(30));
  expect_unavailable(during, "Daemon ready timeout");  // written while starting, waited in the pipe

  // The time-out must have ended and reaped the child by the time spawn returns.
  EXPECT_FALSE(client_->child_alive());
  auto started = events_.wait_for("fake:started");
  ASSERT_TRUE(started);
  EXPECT_TRUE(process_gone((*started)["pid"].get<int>()));
  std::this_thread::sleep_for(milliseconds(400));  // the watchdog finds no child: nothing follows
  // Ending a child that never got ready is no crash: no restart is logged, and the events show no
  // "system:exit".
  EXPECT_EQ(log_.text(), "");
  EXPECT_THAT(events_.names(), ElementsAre("fake:started"));
}

TEST_F(FakeDaemon, ShutdownEndsAReadyWaitAtOnce) {
  create("never-ready");
  // Starts out as a success, so the check for failure below passes only if spawn has really
  // returned an error.
  std::expected<void, DaemonError> start;
  std::thread starter([&] { start = client_->spawn(); });
  // Without this wait the shutdown could come before spawn has a child, and the wait for readiness
  // would not be tested.
  auto started = events_.wait_for("fake:started");
  ASSERT_TRUE(started);
  auto begin = std::chrono::steady_clock::now();
  client_->shutdown();
  // Joined before `start` is read, and inside the measured time, so the limit covers the return of
  // spawn as well.
  starter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(5));  // not the 10 s ready time-out
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().display(), "Daemon is shutting down");
  EXPECT_TRUE(process_gone((*started)["pid"].get<int>()));
}

TEST_F(FakeDaemon, DroppedSubscriptionsGetNothingAndMayOutliveTheClient) {
  create();
  EventLog other;
  auto kept = client_->subscribe(other.listener());
  // Assigning an empty subscription destroys the old one, and that is what ends the delivery to
  // events_.
  subscription_ = DaemonEventSubscription();  // dropped
  ASSERT_TRUE(reply_with(R"({"event":"fake:one"})"
                         "\n"
                         R"({"id":"$ID","success":true,"result":null})"
                         "\n"));
  EXPECT_TRUE(other.wait_for("fake:one"));
  // The other listener has the event by now; the 200 ms give a wrong second delivery time to show
  // up.
  EXPECT_FALSE(events_.wait_for("fake:one", 1, milliseconds(200)));

  client_->shutdown();
  // With the test's own reference dropped next, the weak pointer shows when the last other owner
  // has let go too.
  std::weak_ptr<DaemonClient> weak = client_;
  client_.reset();
  // The service threads let go of the client once its child is gone.
  EXPECT_TRUE(wait_until([&] { return weak.expired(); }, seconds(5)));
  kept = DaemonEventSubscription();  // client gone: nothing to do
}

TEST_F(FakeDaemon, TypedCallsWriteTheirParameters) {
  create();
  CaptureAreaRequest area;
  area.region.rect = {10, 20, 300, 200};
  area.path = "/tmp/shot.png";
  // With the optional fields unset their keys are left out rather than written as null: the first
  // line has no displayId, windowId or excludedWindowIds. Scale, display origin and cached are
  // written with their defaults.
  ASSERT_TRUE(client_->capture_area(area));
  area.region.scale_factor = 1.5;
  area.region.display_id = 2;
  area.cached = true;
  area.window_id = 77;
  area.excluded_window_ids = {5, 6};
  ASSERT_TRUE(client_->capture_area(area));
  // The fake's echo has no device fields, yet the call succeeds, because the reader takes missing
  // lists as empty. A missing "windows" further down is an error.
  ASSERT_TRUE(client_->list_media_devices({MediaDeviceKind::Camera, MediaDeviceKind::Microphone}));
  CameraPreviewRequest preview;
  preview.device_id = "cam0";
  preview.flipped = true;
  preview.x = -5;
  ASSERT_TRUE(client_->camera_preview_show(preview));
  ASSERT_TRUE(client_->camera_preview_hide());
  ASSERT_TRUE(client_->camera_preview_call("setContentProtection", Json{{"enabled", true}}));
  // The flag selects the method, show or hide, and is not sent as a parameter; recorder_toggle
  // instead wraps its flag as "enabled".
  ASSERT_TRUE(client_->desktop_helper_call(true));
  ASSERT_TRUE(client_->desktop_helper_call(false));
  ASSERT_TRUE(client_->screen_recorder_call("pause", std::nullopt));
  ASSERT_TRUE(client_->recorder_toggle("setCamera", true));
  EXPECT_TRUE(client_->list_windows().empty());  // the fake's echo has no "windows"

  // Whole lines are compared, so the order of the keys and the form of numbers count too: the
  // scale is 1.0, not 1.
  EXPECT_THAT(
      transcript(),
      ElementsAre(
          R"({"id":"req-1","module":"screenshot","method":"capture-area","params":{"x":10,"y":20,"width":300,)"
          R"("height":200,"scaleFactor":1.0,"displayOriginX":0,"displayOriginY":0,"path":"/tmp/shot.png",)"
          R"("cached":false}})",
          R"({"id":"req-2","module":"screenshot","method":"capture-area","params":{"x":10,"y":20,"width":300,)"
          R"("height":200,"scaleFactor":1.5,"displayOriginX":0,"displayOriginY":0,"displayId":2,)"
          R"("path":"/tmp/shot.png","cached":true,"windowId":77,"excludedWindowIds":[5,6]}})",
          R"({"id":"req-3","module":"media-devices","method":"list","params":{"kinds":["camera","microphone"]}})",
          R"({"id":"req-4","module":"camera-preview","method":"show","params":{"deviceId":"cam0","flipped":true,"x":-5}})",
          R"({"id":"req-5","module":"camera-preview","method":"hide","params":null})",
          R"({"id":"req-6","module":"camera-preview","method":"setContentProtection","params":{"enabled":true}})",
          R"({"id":"req-7","module":"desktop-helper","method":"show","params":null})",
          R"({"id":"req-8","module":"desktop-helper","method":"hide","params":null})",
          R"({"id":"req-9","module":"screen-recorder","method":"pause","params":null})",
          R"({"id":"req-10","module":"screen-recorder","method":"setCamera","params":{"enabled":true}})",
          R"({"id":"req-11","module":"window-selector","method":"list","params":null})"));
  // list_windows has no way to return an error: it gives an empty list and logs the reason.
  EXPECT_EQ(log_.text(), "[window-selector] list failed: missing field `windows`\n");
}

TEST_F(FakeDaemon, TypedCallsReadTheirResults) {
  create();
  // Sets the line the fake gives to the typed calls that follow; it stays in force until the next
  // answer(), so one error reply can serve several calls. The newline is added here, unlike in
  // reply_with.
  auto answer = [&](std::string line) {
    ASSERT_TRUE(client_->request("fake", "set-reply", Json{{"line", std::move(line) + "\n"}}));
  };
  // A window may come as an object or as an array in field order; both forms read into the same
  // record.
  answer(R"({"id":"$ID","success":true,"result":{"windows":[{"windowId":5,"title":"a"},[6,"b","o",9]]}})");
  EXPECT_EQ(client_->list_windows(),
            (std::vector<WindowInfo>{WindowInfo{5, "a", "", 0, {}}, WindowInfo{6, "b", "o", 9, {}}}));
  // One entry without an id spoils the whole list: the good window 5 is not returned either.
  answer(R"({"id":"$ID","success":true,"result":{"windows":[{"windowId":5},{"title":"no id"}]}})");
  EXPECT_TRUE(client_->list_windows().empty());
  answer(R"({"id":"$ID","success":true,"result":{"microphones":[{"id":"m","label":"Mic"}],)"
         R"("defaultMicrophoneId":"m"}})");
  auto devices = client_->list_media_devices({MediaDeviceKind::Microphone});
  ASSERT_TRUE(devices) << devices.error().display();
  EXPECT_EQ(*devices, (MediaDeviceLists{{{"m", "Mic"}}, {}, "m", std::nullopt}));
  answer(R"({"id":"$ID","success":true,"result":{"cameras":[],"cameras":[]}})");
  auto repeated = client_->list_media_devices({});
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().display(), "duplicate field `cameras`");

  // This reply serves the next three calls. capture_area puts its own name before the message but
  // keeps the code reachable.
  answer(
      R"({"id":"$ID","success":false,"error":{"code":"INVALID_PARAMS","message":"width must be positive"}})");
  auto area = client_->capture_area(CaptureAreaRequest{});
  ASSERT_FALSE(area);
  EXPECT_EQ(area.error().display(), "capture-area failed: width must be positive");
  EXPECT_EQ(area.error().rpc_code(), "INVALID_PARAMS");
  EXPECT_TRUE(client_->list_windows().empty());
  auto hidden = client_->desktop_helper_call(false);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().rpc_code(), "INVALID_PARAMS");

  // Only the list calls log their failures; the others hand the error to the caller and write
  // nothing.
  EXPECT_EQ(log_.text(),
            "[window-selector] list failed: missing field `windowId`\n"
            "[window-selector] list failed: width must be positive\n");
}

// A program that cannot be started gives the system's error text. list_windows logs it and returns
// an empty list, while request returns it to the caller.
TEST(DaemonClientStart, ListWindowsWhenTheDaemonCannotStart) {
  StderrCapture log;
  auto client = DaemonClient::create(DaemonCommand{"/nonexistent/kestrova-daemon", {}});
  EXPECT_TRUE(client->list_windows().empty());
  EXPECT_EQ(
      log.text(),
      "[window-selector] list failed: failed to spawn daemon: No such file or directory (os error 2)\n");
  auto ping = client->request("system", "ping");
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().display(), "failed to spawn daemon: No such file or directory (os error 2)");
  client->shutdown();
}

}  // namespace
}  // namespace kestrova
