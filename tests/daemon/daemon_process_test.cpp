// The real daemon process over real pipes.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "platform/crypto/primitives.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/process_info.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using test::Subprocess;
using test::SubprocessOptions;

// The display entries are written after `extra` is taken over, so a caller's own entries cannot
// bring a display back.
SubprocessOptions no_display(std::map<std::string, std::optional<std::string>> extra = {}) {
  SubprocessOptions o;
  o.env = std::move(extra);
  o.env["DISPLAY"] = std::nullopt;
  o.env["QT_QPA_PLATFORM"] = std::nullopt;
  return o;
}

// A daemon that has announced itself.
struct Daemon {
  // Takes the announcement off the pipe, so the next read_line in a test returns the first answer.
  // `ready` is empty if no line came, which is why the tests assert it before going on.
  explicit Daemon(SubprocessOptions options = no_display())
      : process({KESTROVA_BINARY, "--daemon"}, options) {
    ready = process.read_line();
  }
  Subprocess process;
  std::optional<std::string> ready;
};

// The id is pasted in unescaped, so it must not hold quotes, backslashes or control characters.
std::string ping(std::string_view id) {
  return "{\"id\":\"" + std::string(id) + "\",\"module\":\"system\",\"method\":\"ping\"}";
}
// Compared with the raw line, so the order of the keys and the lack of spaces count too.
std::string pong(std::string_view id) {
  return "{\"id\":\"" + std::string(id) + "\",\"success\":true,\"result\":{\"pong\":true}}";
}
// A line that does not parse yields no id to echo, hence "unknown"; the sender can match such an
// answer only by its place in the order.
const std::string kParseError =
    R"({"id":"unknown","success":false,"error":{"code":"PARSE_ERROR","message":"Failed to parse request"}})";

TEST(DaemonProcess, AnnouncesReadyFirstAndAnswersWithoutADisplay) {
  Daemon d;
  ASSERT_TRUE(d.ready);
  // The announced pid must be that of the child started here, so the daemon may not fork into the
  // background.
  EXPECT_EQ(*d.ready,
            "{\"event\":\"system:ready\",\"data\":{\"pid\":" + std::to_string(d.process.pid()) + "}}");
  d.process.write(ping("a") + "\n");
  EXPECT_EQ(d.process.read_line(), pong("a"));
  // Quit and the ping go out in one write, so the ping is normally already waiting when quit is
  // handled and must still get no answer.
  d.process.write(R"({"id":"q","module":"system","method":"quit"})"
                  "\n" +
                  ping("after") + "\n");
  EXPECT_EQ(d.process.read_line(), R"({"id":"q","success":true,"result":{"status":"exiting"}})");
  EXPECT_EQ(d.process.read_rest(), "");  // nothing after quit
  EXPECT_EQ(d.process.wait(), 0);
}

TEST(DaemonProcess, LineHandling) {
  Daemon d;
  ASSERT_TRUE(d.ready);
  // Blank and white-space lines get nothing; CRLF is a plain line end; garbage gets PARSE_ERROR.
  d.process.write("\n   \t \n\r\n" + ping("crlf") + "\r\n" + "  " + ping("padded") + " \t\n" + "garbage\n" +
                  R"({"id":"m","module":"System","method":"ping"})"
                  "\n");
  // Answers come in order, so a reply to one of the blank lines would turn up here instead.
  EXPECT_EQ(d.process.read_line(), pong("crlf"));
  EXPECT_EQ(d.process.read_line(), pong("padded"));
  EXPECT_EQ(d.process.read_line(), kParseError);
  // Module names are case-sensitive: "System" is a well-formed request for a module that does not
  // exist.
  EXPECT_EQ(
      d.process.read_line(),
      R"({"id":"m","success":false,"error":{"code":"MODULE_NOT_FOUND","message":"Module 'System' not found"}})");
  // The last request without a line feed is still answered, then the daemon ends.
  d.process.write(ping("last"));
  d.process.close_stdin();
  // Closing the input is what ends this request, as no line feed follows it.
  EXPECT_EQ(d.process.read_line(), pong("last"));
  EXPECT_EQ(d.process.wait(), 0);
}

TEST(DaemonProcess, InvalidUtf8IsAParseErrorAndTheDaemonGoesOn) {
  Daemon d;
  ASSERT_TRUE(d.ready);
  // A stray byte, a cut sequence, an overlong form and a surrogate: each one bad line.
  d.process.write(ping("a") + "\n" + "{\"id\":\"\xff\"}\n" + ping("b") + "\xe2\x80\n" + "\xc0\xaf\n" +
                  "{\"id\":\"\xed\xa0\x80\"}\n" + ping("c") + "\n");
  EXPECT_EQ(d.process.read_line(), pong("a"));
  // One error for each bad line. The second is the ping "b" with a cut sequence after its closing
  // brace: the JSON before it is whole, but the line is refused as a whole and "b" gets no pong.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.process.read_line(), kParseError) << i;
  EXPECT_EQ(d.process.read_line(), pong("c"));
  d.process.close_stdin();
  EXPECT_EQ(d.process.read_rest(), "");
  EXPECT_EQ(d.process.wait(), 0);
}

TEST(DaemonProcess, ReadsAMultiMegabyteLineWhole) {
  Daemon d;
  ASSERT_TRUE(d.ready);
  std::string big = R"({"id":"big","module":"recording-control","method":"setTooltip","params":{"text":")" +
                    std::string(5 * 1024 * 1024, 'x') + "\"}}\n";
  // The line is far larger than a pipe holds, so the write blocks until the daemon has read most
  // of it. A thread of its own leaves this one free to take the answers.
  std::thread writer([&] { d.process.write(big + ping("next") + "\n"); });
  EXPECT_EQ(d.process.read_line(), R"({"id":"big","success":true,"result":{"visible":false}})");
  // Shows that the long line ended exactly at its line feed and took nothing from the request
  // behind it.
  EXPECT_EQ(d.process.read_line(), pong("next"));
  writer.join();
}

TEST(DaemonProcess, ModulesAndRecordingControl) {
  Daemon d;
  ASSERT_TRUE(d.ready);
  // All five requests go out together, and the answers are expected in the order sent.
  d.process.write(R"({"id":"l","module":"system","method":"list-modules"})"
                  "\n"
                  R"({"id":"d","module":"recording-control","method":"listIOSDevices"})"
                  "\n"
                  R"({"id":"t","module":"recording-control","method":"setTooltip","params":{"anything":[1]}})"
                  "\n"
                  R"({"id":"u","module":"recording-control","method":"nope"})"
                  "\n"
                  R"({"id":"s","module":"screenshot","method":"capture-area","params":{}})"
                  "\n");
  // The names are expected in alphabetical order; a new module changes this line.
  EXPECT_EQ(
      d.process.read_line(),
      R"({"id":"l","success":true,"result":{"modules":["camera-preview","desktop-helper","desktop-wallpaper",)"
      R"("freeze-screen","media-devices","ocr","print","qrcode","recording-control","recording-overlay",)"
      R"("screen-recorder","screenshot","scroll-capture","timer-control","window-selector"]}})");
  EXPECT_EQ(d.process.read_line(), R"({"id":"d","success":true,"result":{"devices":[]}})");
  EXPECT_EQ(d.process.read_line(), R"({"id":"t","success":true,"result":{"visible":false}})");
  EXPECT_EQ(
      d.process.read_line(),
      R"({"id":"u","success":false,"error":{"code":"METHOD_NOT_FOUND","message":"Unknown method: nope"}})");
  auto s = d.process.read_line();
  ASSERT_TRUE(s);
  // The empty params and the missing display are each a reason to fail, so only the failure is
  // checked, not its code.
  EXPECT_NE(s->find(R"("success":false)"), std::string::npos) << *s;  // never a made-up success
}

// Without a display the scroll capture says why it cannot start; nothing pretends to capture.
TEST(DaemonProcess, ScrollCaptureAnswersTruthfullyWithoutADisplay) {
  Daemon d;
  ASSERT_TRUE(d.ready);
  // The order matters: the failed start must leave no capture behind. After it, the calls that
  // need a capture are refused, while stopping and cancelling succeed and report that nothing was
  // running.
  const std::pair<std::string, std::string> exchanges[] = {
      {R"({"id":"s","module":"scroll-capture","method":"start","params":{"x":0,"y":0,"width":50,"height":50}})",
       R"({"id":"s","success":false,"error":{"code":"UI_ERROR","message":"Failed to install keyboard hook: No X display is reachable"}})"},
      {R"({"id":"a","module":"scroll-capture","method":"startAutoScroll"})",
       R"({"id":"a","success":false,"error":{"code":"NOT_CAPTURING","message":"Not in capture mode"}})"},
      {R"({"id":"f","module":"scroll-capture","method":"finish","params":{"outputPath":"/nonexistent/x.png"}})",
       R"({"id":"f","success":false,"error":{"code":"NOT_CAPTURING","message":"Not in capture mode"}})"},
      {R"({"id":"t","module":"scroll-capture","method":"stopAutoScroll"})",
       R"({"id":"t","success":true,"result":{"autoScrolling":false}})"},
      {R"({"id":"c","module":"scroll-capture","method":"cancel"})",
       R"({"id":"c","success":true,"result":{"cancelled":false}})"},
  };
  for (const auto& [request, answer] : exchanges) {
    d.process.write(request + "\n");
    EXPECT_EQ(d.process.read_line(), answer);
  }
}

TEST(DaemonProcess, KeepsServingWhenItsOutputIsClosed) {
  Daemon d;
  ASSERT_TRUE(d.ready);
  d.process.close_stdout();
  // Each answer now goes to a pipe without a reader. Such a write raises SIGPIPE, which by default
  // kills the process; many pings make sure the daemon meets it before quit.
  for (int i = 0; i < 50; ++i) d.process.write(ping("x") + "\n");
  d.process.write(R"({"id":"q","module":"system","method":"quit"})"
                  "\n");
  // Exit code 0 also shows that requests were still read and carried out after the failed writes.
  EXPECT_EQ(d.process.wait(), 0);  // no SIGPIPE death
}

TEST(DaemonProcess, TraceFileGetsOneRouteLinePerRequest) {
  // The pid keeps test processes that run side by side from sharing a file.
  std::string path = ::testing::TempDir() + "kestrova-trace-" + std::to_string(::getpid()) + ".log";
  // The daemon appends, so lines left by an earlier run would spoil the count below.
  std::remove(path.c_str());
  {
    Daemon d(no_display({{"KESTROVA_TRACE_FILE", path}}));
    ASSERT_TRUE(d.ready);
    d.process.write(ping("a") + "\n");
    EXPECT_EQ(d.process.read_line(), pong("a"));
    // The thread names itself once it runs.
    for (int i = 0; i < 500 && !test::has_thread_named(d.process.pid(), "trace-logger"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(test::has_thread_named(d.process.pid(), "trace-logger"));
    d.process.close_stdin();
    // The file is read only after the daemon has ended, as its lines are written by another thread
    // and may come later than the answer.
    EXPECT_EQ(d.process.wait(), 0);
  }
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  auto space = line.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_GT(std::stoll(line.substr(0, space)), 1'600'000'000'000LL);
  EXPECT_EQ(line.substr(space + 1), "route system ping");
  // One request gives one line: neither the start nor the end of the daemon is traced.
  EXPECT_FALSE(std::getline(in, line));
  std::remove(path.c_str());

  // An empty value means tracing is off: no trace thread runs after a request.
  Daemon off(no_display({{"KESTROVA_TRACE_FILE", ""}}));
  ASSERT_TRUE(off.ready);
  off.process.write(ping("b") + "\n");
  // With the answer here the request has been routed, the step that is traced when tracing is on.
  EXPECT_EQ(off.process.read_line(), pong("b"));
  EXPECT_FALSE(test::has_thread_named(off.process.pid(), "trace-logger"));
  off.process.close_stdin();
  EXPECT_EQ(off.process.wait(), 0);
}

TEST(DaemonProcess, TwoDaemonsTracingToOneFileEachAppendWholeLines) {
  std::string path = ::testing::TempDir() + "kestrova-trace-shared-" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  // A pong to "a" is 49 bytes with its line feed, so 300 of them take 14,700 bytes, while a Linux
  // pipe holds 65,536 by default.
  constexpr int kRequests = 300;  // the answers, left unread, fit in the pipes
  {
    Daemon a(no_display({{"KESTROVA_TRACE_FILE", path}}));
    Daemon b(no_display({{"KESTROVA_TRACE_FILE", path}}));
    ASSERT_TRUE(a.ready && b.ready);
    // Each daemon gets its own method, so a line in the shared file tells which of the two wrote
    // it.
    const std::string nope = R"({"id":"b","module":"system","method":"nope"})";
    std::string pings_a, pings_b;
    for (int i = 0; i < kRequests; ++i) {
      pings_a += ping("a") + "\n";
      pings_b += nope + "\n";
    }
    // Feeds one daemon from a thread while this one feeds the other, so that both append at the
    // same time.
    std::thread writer([&] { a.process.write(pings_a); });
    b.process.write(pings_b);
    writer.join();
    a.process.close_stdin();
    b.process.close_stdin();
    EXPECT_EQ(a.process.wait(), 0);
    EXPECT_EQ(b.process.wait(), 0);
  }
  std::ifstream in(path);
  std::map<std::string, int> texts;
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    // Only digits may stand before the first space. A line that starts with a piece of another
    // one's text fails here.
    ASSERT_EQ(line.find_first_not_of("0123456789"), space) << line;
    ++texts[line.substr(space + 1)];
  }
  // Comparing the whole map catches both kinds of damage: a lost line lowers a count, and a mixed
  // line adds a text of its own.
  EXPECT_EQ(texts,
            (std::map<std::string, int>{{"route system nope", kRequests}, {"route system ping", kRequests}}));
  std::remove(path.c_str());
}

TEST(DaemonProcess, ALaterOrMisspeltDaemonSwitchIsRefusedAsAnUnknownOption) {
  // "--daemon" only counts as the first argument; "--Daemon" is not the switch either. Neither starts a
  // daemon nor the application: both are options the program does not know.
  for (std::vector<std::string> argv : {std::vector<std::string>{KESTROVA_BINARY, "x", "--daemon"},
                                        std::vector<std::string>{KESTROVA_BINARY, "--Daemon"}}) {
    SCOPED_TRACE(argv.back());
    test::GuiSandbox sandbox;
    Subprocess gui(argv, sandbox.gui_options());
    EXPECT_EQ(gui.read_rest(), "");  // never a daemon's "system:ready"
    // The refusal has its own exit code, 2; a daemon module that cannot be loaded gives 1.
    EXPECT_EQ(gui.wait(), 2);
    EXPECT_NE(gui.stderr_text().find("kestrova: unknown option " + argv.back()), std::string::npos)
        << gui.stderr_text();
    // The folder may be missing or empty, but may hold nothing from a started application.
    // Existence is tested first because is_empty throws on a missing path.
    EXPECT_FALSE(std::filesystem::exists(sandbox.instance_folder()) &&
                 !std::filesystem::is_empty(sandbox.instance_folder()));
  }
}

// The libraries of a process as its memory map names them.
std::string mapped_files(pid_t pid) {
  // If the map cannot be read the result is empty, which would pass for "not mapped", so callers
  // first make sure that the process is up.
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DaemonProcess, OnlyTheDaemonRoleMapsTheCaptureAndMediaLibraries) {
  test::GuiSandbox sandbox;
  Subprocess gui({KESTROVA_BINARY}, sandbox.gui_options());
  // Waiting for the end of start-up makes the map include what start-up itself loads.
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << gui.stderr_text();
  // Read at once: the first update check, 3 s after start-up, maps libcurl.
  const std::string app_maps = mapped_files(gui.pid());
  Daemon daemon;
  ASSERT_TRUE(daemon.ready);
  // An idle daemon maps none of its heavy facilities' libraries either: each loads at its first use.
  const std::string idle_maps = mapped_files(daemon.process.pid());
  const auto image = sandbox.root() / "white.png";
  // A blank picture is enough: the engines have to load and run to find nothing, and that still
  // counts as success.
  ASSERT_EQ(test::run_command({"convert", "-size", "16x16", "xc:white", image.string()}).exit_code, 0);
  std::ifstream png_file(image, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(png_file)), {});
  const Json path{{"imagePath", image.string()}};
  // Printing takes the picture itself as base64 text, while the other two take a path.
  const Json print{{"imageBase64", platform::base64_encode(
                                       {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()})}};
  for (const auto& [module, method, params] :
       {std::tuple{"ocr", "recognize", path}, std::tuple{"qrcode", "detect", path},
        std::tuple{"print", "image", print}}) {
    daemon.process.write(
        Json{{"id", module}, {"module", module}, {"method", method}, {"params", params}}.dump() + "\n");
    // The first use of a module includes loading its library, hence the longer limit. Waiting for
    // each answer also means that all three are loaded before the map is read again.
    auto answer = daemon.process.read_line(std::chrono::seconds(60));
    ASSERT_TRUE(answer) << module;
    EXPECT_NE(answer->find("\"id\":\"" + std::string(module) + "\",\"success\":true"), std::string::npos)
        << *answer;
  }
  const std::string used_maps = mapped_files(daemon.process.pid());
  // The ".so" in the last name keeps other libraries whose names begin with libpulse from
  // matching.
  for (const char* library :
       {"libavcodec", "libtesseract", "libZXing", "libQt6PrintSupport", "libpulse.so"}) {
    SCOPED_TRACE(library);
    EXPECT_EQ(app_maps.find(library), std::string::npos);
    EXPECT_EQ(idle_maps.find(library), std::string::npos);
  }
  // Only the libraries of the three modules used above: nothing here records or plays media, so
  // libavcodec and libpulse are checked just for their absence.
  for (const char* library : {"libtesseract", "libZXing", "libQt6PrintSupport"}) {
    SCOPED_TRACE(library);
    EXPECT_NE(used_maps.find(library), std::string::npos);
  }
  // The application maps these once it decodes an image, talks HTTP or seals a credential.
  for (const char* library : {"libcurl", "libsecret", "libtiff", "libOpenEXR", "libwebp"}) {
    SCOPED_TRACE(library);
    EXPECT_EQ(app_maps.find(library), std::string::npos);
  }
}

TEST(DaemonProcess, AMissingDaemonModuleIsReportedAndEndsTheRole) {
  // A copy of the executable alone in a folder finds no module beside it nor in its library folder.
  test::GuiSandbox sandbox;
  const auto lone = sandbox.root() / "bin" / "kestrova";
  std::filesystem::create_directories(lone.parent_path());
  // A copy and not a link: through a link the program could find the folder it really lives in,
  // and the module there.
  std::filesystem::copy_file(KESTROVA_BINARY, lone);
  Subprocess daemon({lone.string(), "--daemon"}, no_display());
  // Reads to the end of the output, so an announcement made before the failure would show.
  EXPECT_EQ(daemon.read_rest(), "");
  EXPECT_EQ(daemon.wait(), 1);
  EXPECT_NE(daemon.stderr_text().find("cannot load the daemon module"), std::string::npos)
      << daemon.stderr_text();
}

}  // namespace
}  // namespace kestrova
