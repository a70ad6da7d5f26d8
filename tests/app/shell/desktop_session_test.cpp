// Notifications and links against real desktop programs: a private session bus with dunst serving
// org.freedesktop.Notifications (under its own Xvfb), the calls read back with dbus-monitor, and the
// real xdg-open handing a link to $BROWSER.

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>

#include "app/runtime/app_trace.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;

// One D-Bus call as dbus-monitor prints it: its header line and its argument lines.
struct MonitoredCall {
  // Stamped when pump() reads the header line from dbus-monitor, so it can lie slightly after the
  // moment the message was sent.
  std::chrono::steady_clock::time_point seen;
  // Empty for returns, signals and errors, so calls() does not match them when asked for a method
  // name.
  std::string member;
  // The lines printed under the header, joined with newlines; still empty or partial while pump()
  // is reading the message.
  std::string text;
};

// Starts a private bus, then dunst on it, then dbus-monitor filtered to the notification
// interface. pump() turns the monitor's output into entries of seen_, and calls() picks entries
// out by member name. Nothing reads the monitor between those calls, so a test has to go through
// calls() to learn what was sent.
class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    ASSERT_TRUE(bus_.running());
    auto env = bus_env();
    dunst_ = std::make_unique<test::Subprocess>(std::vector<std::string>{test::find_program("dunst")},
                                                test::SubprocessOptions{.env = env});
    // The monitor is started after dunst owns the name, so a notification sent by a test body
    // finds a server already there. On failure dunst's own stderr is the message.
    ASSERT_TRUE(wait_for_name("org.freedesktop.Notifications")) << dunst_->stderr_text();
    monitor_ = std::make_unique<test::Subprocess>(
        std::vector<std::string>{test::find_program("dbus-monitor"), "--address", bus_.address(),
                                 "interface='org.freedesktop.Notifications'"});
    // dbus-monitor says it is listening with a NameAcquired signal of its own.
    for (int i = 0; i < 50; ++i) {
      // At most 50 reads of 200 ms, about 10 s. Running out is not a failure here; a test would
      // then fail later on its count of calls.
      auto line = monitor_->read_line(std::chrono::milliseconds(200));
      if (line && line->find("NameAcquired") != std::string::npos) break;
    }
  }

  std::map<std::string, std::optional<std::string>> bus_env() const {
    // Starts from the display's variables because dunst needs both: the X server to draw on and
    // the bus to serve.
    auto env = xvfb_.env();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    return env;
  }

  bool wait_for_name(const std::string& name) {
    for (int i = 0; i < 250; ++i) {
      // Asks the bus daemon itself, through its NameHasOwner method, so the question does not
      // depend on dunst answering yet. With 250 tries and 40 ms pauses it gives up after 10 s plus
      // the time the commands take.
      auto result = test::run_command({"dbus-send", "--bus=" + bus_.address(), "--print-reply",
                                       "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.NameHasOwner", "string:" + name});
      if (result.out.find("boolean true") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return false;
  }

  // Reads what dbus-monitor prints for `duration`: each call's header, then its argument lines.
  void pump(std::chrono::milliseconds duration) {
    // Argument lines are indented, so the anchor at the start keeps them from matching. The member
    // group is optional because returns carry none: a header ending in "member=Notify" gives
    // "Notify" as group 3, while a method return still matches with group 3 empty.
    static const std::regex header(R"(^(method call|method return|signal|error) .*?(member=(\S+))?$)");
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = monitor_->read_line(std::chrono::milliseconds(50));
      if (!line) continue;
      std::smatch match;
      if (std::regex_search(*line, match, header)) {
        // Messages other than calls get an entry too, with an empty member. Without it, the
        // arguments of a reply would be appended to the call before it.
        seen_.push_back(
            {std::chrono::steady_clock::now(), match[1] == "method call" ? match[3].str() : "", ""});
      } else if (!seen_.empty()) {
        // Lines that come before the first header belong to no message and are dropped.
        seen_.back().text += *line + "\n";
      }
    }
  }

  // Calls of `member` seen once `count` have arrived (with their arguments) or `timeout` passed.
  std::vector<MonitoredCall> calls(const std::string& member, std::size_t count,
                                   std::chrono::milliseconds timeout) {
    // Searches the whole of seen_ again, including what earlier calls() read, and returns copies,
    // so later growth of seen_ does not touch a result.
    auto matching = [&] {
      std::vector<MonitoredCall> found;
      for (const MonitoredCall& call : seen_) {
        if (call.member == member) found.push_back(call);
      }
      return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (matching().size() < count && std::chrono::steady_clock::now() < deadline) {
      pump(std::chrono::milliseconds(100));
    }
    // This pump runs even when the count was reached at once, so a surplus call arriving in that
    // time is returned as well and breaks a test's exact count.
    pump(std::chrono::milliseconds(300));  // the last call's arguments
    return matching();
  }

  // Members are destroyed in reverse order: the monitor and dunst go before the bus they are
  // connected to, and the display goes last.
  test::XvfbServer xvfb_{640, 480};
  test::SessionBus bus_;
  std::unique_ptr<test::Subprocess> dunst_, monitor_;
  std::vector<MonitoredCall> seen_;
};

TEST_F(DesktopSession, PreviewToastReachesTheNotificationServerSilently) {
  test::GuiSandbox sandbox;
  test::SubprocessOptions options = sandbox.gui_options();
  // The app runs in its own sandbox and shares just the bus with the fixture; that is how its
  // toast reaches the fixture's dunst.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
  test::Subprocess app({KESTROVA_BINARY, "--preview-window", "toast"}, options);
  auto notify = calls("Notify", 1, std::chrono::seconds(20));
  // Exactly one is expected: a toast sent twice fails here as well as one that was not sent.
  ASSERT_EQ(notify.size(), 1u) << app.stderr_text();
  const std::string& args = notify[0].text;
  EXPECT_THAT(args, HasSubstr("string \"Kestrova\""));
  EXPECT_THAT(args, HasSubstr("string \"Capture failed\""));
  EXPECT_THAT(args, HasSubstr("string \"No display available\""));
  EXPECT_THAT(args, HasSubstr("string \"suppress-sound\""));
  EXPECT_THAT(args, HasSubstr("boolean true"));
  EXPECT_THAT(args, HasSubstr("string \"desktop-entry\""));
  EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "notification", "Capture failed"));
  ::kill(app.pid(), SIGTERM);
  // The exit code has to be 0 after SIGTERM, so the app must end its run in an orderly way and not
  // die from the signal.
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
  EXPECT_THAT(app.stderr_text(), ::testing::Not(HasSubstr("[notification]")));
}

TEST_F(DesktopSession, TransientsGetTheirOwnIdsAndCloseAfterFiveSeconds) {
  // The notifier runs inside this process, so the process's own environment must name the private
  // bus before the notifier is made. Entries without a value are skipped.
  for (const auto& [name, value] : bus_env()) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
  }
  // QCoreApplication keeps references to argc and argv, so both are locals that outlive it.
  int argc = 1;
  char name[] = "kestrova-test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  test::TempDir dir;
  ::setenv("KESTROVA_APP_TRACE_FILE", (dir.path() / "trace").c_str(), 1);
  std::shared_ptr<Notifier> notifier = make_desktop_notifier(AppTrace::from_environment());

  show_transient_notification(*notifier, "First", "<b>&x");
  show_transient_notification(*notifier, "Second", "plain");
  // Both closes come 5 s after their sends: serve the timers until both are done (or 20 s).
  const auto sent = std::chrono::steady_clock::now();
  // Reads the trace file afresh on each poll, since the close lines are added while the event loop
  // runs.
  auto closed_count = [&] {
    auto lines = test::read_app_trace(dir.path() / "trace");
    return std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.kind == "notification-closed"; });
  };
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (closed_count() >= 2 || std::chrono::steady_clock::now() - sent > std::chrono::seconds(20)) app.quit();
  });
  poll.start(100);
  app.exec();

  // Both sends happened before the event loop ran; this reads them now from the monitor's waiting
  // output.
  auto notify = calls("Notify", 2, std::chrono::seconds(5));
  ASSERT_EQ(notify.size(), 2u);
  // A notification server may read the body as markup, so the text has to arrive escaped: "<" as
  // "&lt;", ">" as "&gt;" and "&" as "&amp;".
  EXPECT_THAT(notify[0].text, HasSubstr("string \"&lt;b&gt;&amp;x\""));
  // Closes already read while looking for Notify are still in seen_, so the order of these two
  // calls() loses nothing.
  auto closes = calls("CloseNotification", 2, std::chrono::seconds(5));
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_NE(closes[0].text, closes[1].text);  // "uint32 {id}" of two different notifications
  std::vector<std::string> closed;
  for (const auto& line : test::read_app_trace(dir.path() / "trace")) {
    if (line.kind == "notification-closed") closed.push_back(line.detail);
  }
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_NE(closed[0], closed[1]);
  const auto waited = closes[1].seen - sent;
  // The clock was read after both sends, so the five seconds began a little before it; 4500 ms
  // leaves half a second for that.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

TEST(DesktopWithoutBus, ANotificationWithoutABusIsOneLogLine) {
  test::GuiSandbox sandbox;
  test::SubprocessOptions options = sandbox.gui_options();
  // A path inside the sandbox where no bus listens, so connecting fails without reaching the
  // user's session bus.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (sandbox.root() / "no-bus").string();
  test::Subprocess app({KESTROVA_BINARY, "--preview-window", "toast"}, options);
  ASSERT_TRUE(test::wait_for_stderr(app, "[notification]"));
  // Startup has to finish as well before the signal is sent; the log line alone does not show that
  // the app got that far.
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong second line
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
  const std::string err = app.stderr_text();
  std::size_t lines = 0;
  // Counts occurrences of the tag by searching again from one past the last hit.
  for (std::size_t at = err.find("[notification]"); at != std::string::npos;
       at = err.find("[notification]", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_THAT(err, HasSubstr("[notification] failed to show the toast: "));
}

TEST(DesktopLinks, XdgOpenHandsAWebLinkToTheBrowser) {
  test::TempDir dir;
  const std::filesystem::path browser = dir.path() / "browser.sh", opened = dir.path() / "opened";
  // The stream is a temporary, closed at the end of this statement, so the script is complete
  // before it is run. It appends its first argument and a newline to the opened file.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  // Includes the execute bit, without which the script could not be started as a program.
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  // A desktop xdg-open does not recognise uses $BROWSER.
  ::setenv("BROWSER", (browser.string() + " %s").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DESKTOP_SESSION");
  ::unsetenv("KDE_FULL_SESSION");
  ::unsetenv("GNOME_DESKTOP_SESSION_ID");
  open_external_url("HTTPS://example.org/a?b=1");
  std::string line;
  // The browser script runs in another process, so the file is polled for up to 10 s. Until it
  // exists the stream fails to open and line stays empty.
  for (int i = 0; i < 250 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::ifstream in(opened);
    std::getline(in, line);
  }
  // The upper-case scheme must be accepted as a web link and handed on unchanged.
  EXPECT_EQ(line, "HTTPS://example.org/a?b=1");
}

}  // namespace
}  // namespace kestrova
