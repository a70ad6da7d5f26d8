// The real GUI role over its real lock file and socket: one instance per configuration directory.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/intents/command_line.h"
#include "app/system/single_instance.h"
#include "platform/ipc/file_lock.h"
#include "platform/ipc/local_socket.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/process_info.h"

namespace kestrova {
namespace {

using test::GuiSandbox;
using test::Subprocess;

// The tests compare this with the whole standard error or use it as a prefix, so the final newline
// matters: the reason for a failed handover starts on the next line.
constexpr std::string_view kSecondInstanceMessage =
    "[single-instance] another Kestrova ULVO instance is running — exiting\n";

// The file name is derived from the configuration directory, so copies with different directories
// share the folder but not the socket.
std::filesystem::path socket_of(const GuiSandbox& sandbox, const std::filesystem::path& config) {
  return sandbox.instance_folder() / pipe_name_for(config);
}

// Runs a later copy to its end; gives its exit code and standard error.
std::pair<std::optional<int>, std::string> run_second(const GuiSandbox& sandbox,
                                                      std::vector<std::string> args,
                                                      const std::string& config) {
  // The list is taken by value, so adding the program path in front leaves the caller's arguments
  // alone. A copy that is still running after 20 seconds gives an empty code, which fails a
  // comparison with any number.
  args.insert(args.begin(), KESTROVA_BINARY);
  Subprocess second(args, sandbox.gui_options(config));
  auto code = second.wait(std::chrono::seconds(20));
  return {code, second.stderr_text()};
}

TEST(GuiInstance, SecondInstanceHandsOverItsCommandAndExits) {
  GuiSandbox sandbox;
  const std::string config = sandbox.config_dir().string();
  Subprocess first({KESTROVA_BINARY}, sandbox.gui_options());
  // Later copies may start only once the first one serves. Started sooner, a later copy could win
  // the race and become the first instance itself.
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, config))) << first.stderr_text();
  // Linux keeps 15 bytes of a thread name.
  EXPECT_THAT(test::thread_names(first.pid()), ::testing::Contains("single-instance"));

  // The same directory written with a trailing separator and a "." component is the same instance.
  for (const std::string& same : {config, config + "/", config + "/./"}) {
    SCOPED_TRACE(same);
    auto [code, err] = run_second(sandbox, {"--intent", "capture-area"}, same);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, kSecondInstanceMessage);
  }
  // A copy without arguments sends "Activate". It starts after the three intent copies have ended,
  // so its trace entry marks the point from which the intents can be counted.
  auto [code, err] = run_second(sandbox, {}, config);
  EXPECT_EQ(code, 0);

  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "instance", "\"Activate\"")) << first.stderr_text();
  std::vector<std::string> texts = test::trace_texts(sandbox.app_trace());
  EXPECT_EQ(
      std::count(texts.begin(), texts.end(), R"(instance {"Intent":{"id":"capture-area","extra":null}})"), 3)
      << first.stderr_text();
  // A zero timeout only asks whether the process has ended; an empty result means it hasn't.
  EXPECT_EQ(first.wait(std::chrono::milliseconds(0)), std::nullopt);  // still running
}

// A copy started without XDG_RUNTIME_DIR (a cron job, a bare ssh command) finds the copy that runs with
// it in the session's "/run/user/{uid}", and hands over instead of becoming a second application on the
// same configuration. /run is a private tmpfs of this test's own mount namespace.
TEST(GuiInstance, ACopyWithoutTheRuntimeVariableFindsTheRunningOne) {
  // The order matters: the process first gets its own mount namespace, then makes every mount in
  // it private, and only then covers /run. Without the private step the new mount could spread to
  // the host. These calls need privileges, so a refusal skips the test instead of failing it.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("kestrova-run", "/run", "tmpfs", 0, "mode=0755") != 0)
    GTEST_SKIP() << "no private /run: " << std::strerror(errno);
  const std::filesystem::path session = fmt::format("/run/user/{}", ::geteuid());
  std::filesystem::create_directories(session);
  // The mode is set explicitly because the umask affects what create_directories leaves behind.
  ASSERT_EQ(::chmod(session.c_str(), 0700), 0);
  GuiSandbox sandbox;
  const std::string config = sandbox.config_dir().string();
  test::SubprocessOptions in_session = sandbox.gui_options();
  in_session.env["XDG_RUNTIME_DIR"] = session.string();
  Subprocess first({KESTROVA_BINARY}, in_session);
  ASSERT_TRUE(test::wait_until_serving(session / "kestrova" / pipe_name_for(config))) << first.stderr_text();

  test::SubprocessOptions bare = sandbox.gui_options();
  // An empty optional removes the variable from the child's environment, which differs from
  // setting it to an empty string. This copy has only the user id to lead it to the session
  // folder.
  bare.env["XDG_RUNTIME_DIR"] = std::nullopt;
  bare.env["XDG_STATE_HOME"] = (sandbox.root() / "state").string();
  Subprocess second({KESTROVA_BINARY, "--intent", "capture-area"}, bare);
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(second.stderr_text(), kSecondInstanceMessage);
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "instance",
                                   R"({"Intent":{"id":"capture-area","extra":null}})"))
      << first.stderr_text();
  ::kill(first.pid(), SIGTERM);
  // The running copy keeps its socket below /run, so it has to end before the mount is detached.
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0) << first.stderr_text();
  (void)::umount2("/run", MNT_DETACH);
}

TEST(GuiInstance, DifferentConfigurationDirectoriesRunSideBySide) {
  GuiSandbox sandbox;
  const std::string one = sandbox.config_dir("one").string(), two = sandbox.config_dir("two").string();
  Subprocess first({KESTROVA_BINARY}, sandbox.gui_options(one));
  test::SubprocessOptions second_options = sandbox.gui_options(two);
  const std::filesystem::path second_trace = sandbox.root() / "second-trace";
  // Each copy writes its own trace, so an entry shows which of the two received the command.
  second_options.env["KESTROVA_APP_TRACE_FILE"] = second_trace.string();
  Subprocess second({KESTROVA_BINARY}, second_options);
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, one))) << first.stderr_text();
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, two))) << second.stderr_text();

  auto [code, err] = run_second(sandbox, {"--intent", "history"}, two);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(test::wait_for_trace(second_trace, "instance", R"({"Intent":{"id":"history","extra":null}})"));
  // The check for absence below means something only after the first copy has finished starting;
  // before that a missing entry could simply be early.
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done"));
  EXPECT_THAT(test::trace_texts(sandbox.app_trace()), ::testing::Not(::testing::Contains("intent history")));
  EXPECT_EQ(first.wait(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(GuiInstance, StaleSocketOfADeadFirstInstanceDoesNotBlockTheNext) {
  GuiSandbox sandbox;
  const std::string config = sandbox.config_dir().string();
  const std::filesystem::path socket = socket_of(sandbox, config);
  {
    Subprocess dead({KESTROVA_BINARY}, sandbox.gui_options());
    ASSERT_TRUE(test::wait_until_serving(socket)) << dead.stderr_text();
  }  // killed with SIGKILL: no clean-up
  // The leftover file is the precondition of this test. If it were gone, the next start would show
  // nothing about stale sockets.
  ASSERT_TRUE(std::filesystem::exists(socket));

  Subprocess first({KESTROVA_BINARY}, sandbox.gui_options());
  ASSERT_TRUE(test::wait_until_serving(socket)) << first.stderr_text();
  // Serving again isn't enough: a command must also reach the new process through the path that
  // the dead one used.
  auto [code, err] = run_second(sandbox, {"--intent", "pin"}, config);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(
      test::wait_for_trace(sandbox.app_trace(), "instance", R"({"Intent":{"id":"pin","extra":null}})"))
      << first.stderr_text();
}

// A settings file that is a FIFO (nobody writes to it) no longer holds the first copy in its settings load:
// it is unreadable at once, the start goes on with the defaults, and a later copy is heard.
TEST(GuiInstance, ASettingsFileThatIsAFifoDoesNotHoldTheStart) {
  GuiSandbox sandbox;
  const std::filesystem::path config = sandbox.config_dir();
  std::filesystem::create_directories(config);
  const std::filesystem::path settings = config / "config.json";
  // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
  // The directory is made by hand because the FIFO must be in place before the program starts.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  Subprocess first({KESTROVA_BINARY}, sandbox.gui_options());
  // Reaching this point already shows that the settings load returned, and the message checked
  // next shows why the file was turned down.
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, config))) << first.stderr_text();
  EXPECT_TRUE(test::wait_for_stderr(first, "not a regular file")) << first.stderr_text();
  auto [code, err] = run_second(sandbox, {"--intent", "pin"}, config.string());
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(
      test::wait_for_trace(sandbox.app_trace(), "instance", R"({"Intent":{"id":"pin","extra":null}})"))
      << first.stderr_text();
  struct stat st {};
  // The start must not replace the user's file with written defaults. lstat looks at the entry
  // itself without opening it, so the check can't block on the FIFO.
  ASSERT_EQ(::lstat(settings.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(GuiInstance, ALaterCopyThatCannotDeliverSaysSoAndExitsWithCodeOne) {
  GuiSandbox sandbox;
  const std::filesystem::path config = sandbox.config_dir();
  // The lock name comes from the same configuration directory as the socket name, so the later
  // copy finds this test in the role of the running instance.
  const std::uint64_t hash = instance_name_hash(config);
  std::filesystem::create_directory(sandbox.instance_folder());
  ::chmod(sandbox.instance_folder().c_str(), 0700);
  // A first copy that holds the lock and listens but never accepts: its backlog fills up.
  auto lock = platform::try_lock_file(sandbox.instance_folder() / instance_mutex_name(hash));
  // The lock stays held until the test ends. Releasing it sooner would let the later copy become
  // the first instance instead of trying to connect.
  ASSERT_TRUE(lock);
  auto listener = platform::listen_local_socket(socket_of(sandbox, config));
  ASSERT_TRUE(listener);
  std::vector<platform::UniqueFd> queued;
  // The loop ends at the first refused connection. The limit of 64 only keeps it finite, and
  // reaching that limit fails the assertion below. Accepted handles stay in the vector so that the
  // queue remains occupied.
  while (queued.size() < 64) {
    auto connection = platform::connect_local_socket(socket_of(sandbox, config));
    if (!connection) break;
    queued.push_back(std::move(*connection));
  }
  ASSERT_LT(queued.size(), 64u);  // a full backlog refuses, it does not hold the caller

  // The code separates the two outcomes of a later copy: 0 when its command was handed over, 1
  // when it wasn't.
  auto [code, err] = run_second(sandbox, {"--intent", "pin"}, config.string());
  EXPECT_EQ(code, 1);
  EXPECT_THAT(
      err, ::testing::StartsWith(
               std::string(kSecondInstanceMessage) +
               "[single-instance] could not hand the command line to the running instance: cannot connect"));
}

// What the running copy cannot take is said on the later copy's own standard error, with code 1: an
// intent it does not know (ids are case-sensitive; the later copy gives the usage line first), and a
// command line too long to hand over.
TEST(GuiInstance, ALaterCopyWhoseCommandIsNotTakenSaysSoAndExitsWithCodeOne) {
  GuiSandbox sandbox;
  const std::string config = sandbox.config_dir().string();
  Subprocess first({KESTROVA_BINARY}, sandbox.gui_options());
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, config))) << first.stderr_text();
  const std::string usage = std::string(kIntentIdUsage) + "\n";
  // The last row's long argument alone has kMaxInstanceMessageBytes characters, so together with
  // the intent words the command line exceeds the limit. Its intent is a known one, which is why
  // no usage line comes first.
  const struct {
    std::vector<std::string> args;
    std::string start;  // of the later copy's standard error
  } cases[] = {
      {{"--intent", "no-such-intent"},
       usage + std::string(kSecondInstanceMessage) +
           R"([single-instance] the running instance refused the command line: unknown intent "no-such-intent")"},
      {{"--intent", "CAPTURE-AREA"},
       usage + std::string(kSecondInstanceMessage) +
           R"([single-instance] the running instance refused the command line: unknown intent "CAPTURE-AREA")"},
      {{"--intent", "open-settings", std::string(kMaxInstanceMessageBytes, 'x')},
       std::string(kSecondInstanceMessage) + "[single-instance] could not hand the command line to the "
                                             "running instance: the command line takes"},
  };
  for (const auto& c : cases) {
    // The intent id names the row; printing all arguments would put the huge one into every
    // failure message.
    SCOPED_TRACE(c.args[1]);
    auto [code, err] = run_second(sandbox, c.args, config);
    EXPECT_EQ(code, 1);
    EXPECT_THAT(err, ::testing::StartsWith(c.start)) << err;
  }
  // A refusal is reported on both sides, so the running copy's own standard error names the intent
  // too.
  EXPECT_THAT(first.stderr_text(),
              ::testing::HasSubstr(R"([single-instance] refused a command: unknown intent "CAPTURE-AREA")"));
  // Refusals must leave the running copy able to serve: a valid intent still gets through, with
  // nothing after the usual message.
  auto [code, err] = run_second(sandbox, {"--intent", "history"}, config);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, kSecondInstanceMessage);
}

TEST(GuiInstance, AnOptionThatIsNotOursIsRefusedWithoutStartingOrReachingACopy) {
  GuiSandbox sandbox;
  const std::string config = sandbox.config_dir().string();
  // A lone dash counts as an option, and the last row shows that an option is also refused after a
  // file name.
  const std::vector<std::vector<std::string>> refused = {
      {"--help"}, {"-h"}, {"-"}, {"--intents", "pin"}, {"picture.png", "--verbose"}};
  auto expected_error = [](const std::string& option) {
    return fmt::format("kestrova: unknown option {}\n{}\n", option, kUsageLine);
  };

  // Nothing runs yet: the refusal does not become the first copy.
  auto [alone_code, alone_err] = run_second(sandbox, {"--help"}, config);
  EXPECT_EQ(alone_code, 2);
  EXPECT_EQ(alone_err, expected_error("--help"));
  // No socket means that the refusal came before the process took the role of first instance.
  EXPECT_FALSE(std::filesystem::exists(socket_of(sandbox, config)));

  Subprocess first({KESTROVA_BINARY}, sandbox.gui_options());
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, config))) << first.stderr_text();
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    auto [code, err] = run_second(sandbox, args, config);
    // Code 2 stands for a command line refused by the copy itself, as opposed to 1 for a failed
    // handover.
    EXPECT_EQ(code, 2);
    // Picks the argument that the message must name: "--intents" from the row that starts with it,
    // but "--verbose" from the row that starts with "picture.png".
    EXPECT_EQ(err, expected_error(args.front().starts_with('-') ? args.front() : args.back()));
  }
  // The running copy saw none of them: the next command it gets is the first.
  auto [code, err] = run_second(sandbox, {}, config);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "instance", "\"Activate\"")) << first.stderr_text();
  std::vector<std::string> texts = test::trace_texts(sandbox.app_trace());
  // Every received command leaves an entry starting with "instance ", so a count of one leaves
  // room only for the "Activate" just sent.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("instance "); }),
            1);
  EXPECT_EQ(first.wait(std::chrono::milliseconds(0)), std::nullopt);  // still running
}

TEST(GuiInstance, SigtermAndSigintEndTheFirstInstanceCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // A new sandbox for each signal keeps files left by the first round from affecting the second.
    GuiSandbox sandbox;
    const std::filesystem::path socket = socket_of(sandbox, sandbox.config_dir());
    Subprocess first({KESTROVA_BINARY}, sandbox.gui_options());
    ASSERT_TRUE(test::wait_until_serving(socket)) << first.stderr_text();
    ::kill(first.pid(), signal);
    EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0) << first.stderr_text();
    // An orderly exit removes the socket file, unlike the SIGKILL case above, where it stays
    // behind.
    EXPECT_FALSE(std::filesystem::exists(socket));
    // The daemon may still have been starting: a start cut short by quitting is no failure.
    EXPECT_EQ(first.stderr_text().find("[daemon] failed to start"), std::string::npos) << first.stderr_text();
  }
}

// Polls every 20 ms until the process id no longer exists. The daemon is a child of the program,
// not of this test, so it can't be waited for directly. Signal 0 delivers nothing and only probes;
// ESRCH alone counts as gone, because other errors don't prove that the process ended.
bool process_gone(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(GuiInstance, RunsItsDaemonChildAndStopsItOnQuit) {
  GuiSandbox sandbox;
  Subprocess first({KESTROVA_BINARY}, sandbox.gui_options());
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, sandbox.config_dir()))) << first.stderr_text();
  std::vector<pid_t> children;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The daemon starts independently of the socket, so the list may be empty at first. The loop
  // stores each result and stops at the first non-empty one or after 20 seconds.
  while ((children = test::daemon_children(first.pid())).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(children.size(), 1u) << first.stderr_text();

  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0) << first.stderr_text();
  // The id was taken while the parent lived, since the child can't be looked up through a parent
  // that has exited.
  EXPECT_TRUE(process_gone(children.front(), std::chrono::seconds(5)));
  EXPECT_EQ(first.stderr_text().find("[daemon] failed to start"), std::string::npos) << first.stderr_text();
}

// Counts matching lines, not matches, so a line with the text twice adds one. A file that doesn't
// exist yet gives 0, which lets callers poll before the daemon has created it.
std::size_t count_lines_with(const std::filesystem::path& file, std::string_view text) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

TEST(GuiInstance, FirstStartWritesTheSettingsAndHasTheDaemonPrewarmTheFreezeOnce) {
  GuiSandbox sandbox;
  const std::filesystem::path trace = sandbox.root() / "trace";
  test::SubprocessOptions options = sandbox.gui_options();
  options.env["KESTROVA_TRACE_FILE"] = trace.string();  // inherited by the daemon child
  Subprocess first({KESTROVA_BINARY}, options);
  ASSERT_TRUE(test::wait_until_serving(socket_of(sandbox, sandbox.config_dir()))) << first.stderr_text();
  // At most 1000 rounds of 20 ms, so roughly 20 seconds. Running out isn't reported here; the
  // exact count further down fails instead.
  for (int i = 0; i < 1000 && count_lines_with(trace, "route freeze-screen prewarm") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Threads can be listed only while the process lives, so this comes before the signal.
  EXPECT_THAT(test::thread_names(first.pid()), ::testing::Contains("config-writer"));
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0) << first.stderr_text();

  // Counting after the exit also catches a second prewarm that came after the loop had seen the
  // first.
  EXPECT_EQ(count_lines_with(trace, "route freeze-screen prewarm"), 1u) << first.stderr_text();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.config_dir())) {
    files.push_back(entry.path().filename());
  }
  // Comparing the whole listing also rules out leftovers, such as a temporary file beside the
  // settings.
  EXPECT_EQ(files, std::vector<std::string>{"config.json"});
  struct stat st {};
  ASSERT_EQ(::stat((sandbox.config_dir() / "config.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(GuiInstance, WithoutAnXDisplayTheFirstCopySaysSoAndExits) {
  GuiSandbox sandbox;
  test::SubprocessOptions options = sandbox.gui_options();
  // Both variables have to go. QT_QPA_PLATFORM can select a Qt platform that needs no X display,
  // and then a missing DISPLAY would prove nothing.
  options.env["QT_QPA_PLATFORM"] = std::nullopt;
  options.env["DISPLAY"] = std::nullopt;
  Subprocess first({KESTROVA_BINARY}, options);
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 1);  // not killed by Qt's abort
  EXPECT_THAT(
      first.stderr_text(),
      ::testing::HasSubstr("[startup] no X display answers (DISPLAY=unset): Kestrova needs an X11 session"));
}

}  // namespace
}  // namespace kestrova
