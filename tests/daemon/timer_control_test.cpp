// "timer-control" in the real daemon under Xvfb: the countdown window as the X server sees it, its
// events, and the keys and clicks of real programs.

#include <thread>

#include <gtest/gtest.h>

#include "daemon/daemon_on_x.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The tests find the countdown window by this title, so it has to match the title the daemon sets,
// or the checks that no window is left would pass for nothing.
constexpr const char* kTitle = "Kestrova timer capture";

// Builds the parameters of a "show" call. The default text colour has no leading #, so each test
// that relies on it also covers that form being accepted.
Json show(int x, int y, int duration, const char* colour = "#1e1e1e", const char* text = "ffffff") {
  return Json{{"x", x}, {"y", y}, {"duration", duration}, {"color", colour}, {"foregroundColor", text}};
}

bool succeeded_with(const Json& answer, bool visible) {
  // Success is tested first, so `result` is looked up only in an answer that reports success. The
  // comparison is exact: a further field in the result would fail it.
  return answer.value("success", false) && answer["result"] == Json{{"visible", visible}};
}

TEST(TimerControl, CountsDownThenCompletesAndIsGone) {
  test::DaemonOnX d;
  ASSERT_TRUE(d.ok());
  // Taken before the call, so the measured span also includes the time until the window is up and
  // can't come out shorter than the countdown.
  const auto shown = std::chrono::steady_clock::now();
  // Leading # signs are tolerated: "##1E1E1E" has to give the same background as "#1E1E1E", which
  // the pixel check below confirms.
  ASSERT_TRUE(
      succeeded_with(d.call("timer-control", "show", show(100, 120, 3, "##1E1E1E", "#ff8800")), true));
  auto windows = d.windows_named(kTitle);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].wm_class, "KestrovaTimerControl");
  EXPECT_EQ((std::array{windows[0].x, windows[0].y, windows[0].width, windows[0].height}),
            (std::array{100, 120, 140, 52}));
  // The point is (106, 146): 6 pixels in from the left edge at 100, and halfway down the 52 pixel
  // height from 120.
  EXPECT_TRUE(d.pixel_becomes(104 + 2, 120 + 26, "#1E1E1E"));  // the background, left of the text

  ASSERT_TRUE(d.wait_event("timer-control:completed", 1, 10s));
  // The lower bound leaves 100 ms of slack below the 3 seconds; the upper bound is the 10 second
  // wait above.
  EXPECT_GE(d.events("timer-control:completed")[0].at - shown, 2900ms);
  d.drain(300ms);
  EXPECT_TRUE(d.windows_named(kTitle).empty());
  EXPECT_TRUE(d.events("timer-control:cancel").empty());
}

TEST(TimerControl, ParamsAndColours) {
  test::DaemonOnX d;
  ASSERT_TRUE(d.ok());
  // One digit short, a colour name and an empty string: each is refused with the same message.
  for (const char* bad : {"#1e1e1", "red", ""}) {
    Json answer = d.call("timer-control", "show", show(0, 0, 3, bad));
    EXPECT_EQ(answer["error"], (Json{{"code", "INVALID_PARAMS"}, {"message", "show requires theme colors"}}))
        << bad;
  }
  // Duration and text colour are both absent, so only the error code is compared and not which of
  // the two the message speaks of.
  Json missing = d.call("timer-control", "show", Json{{"x", 0}, {"y", 0}, {"color", "#000000"}});
  EXPECT_EQ(missing["error"]["code"], "INVALID_PARAMS");
  EXPECT_EQ(d.call("timer-control", "blink")["error"]["code"], "METHOD_NOT_FOUND");

  // Duration 0 counts as 1: one second, then done.
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(succeeded_with(d.call("timer-control", "show", show(10, 10, 0)), true));
  ASSERT_TRUE(d.wait_event("timer-control:completed", 1, 10s));
  EXPECT_GE(d.events("timer-control:completed")[0].at - shown, 900ms);

  // Coordinates beyond what X can place still show a countdown, and the daemon keeps answering.
  EXPECT_TRUE(succeeded_with(d.call("timer-control", "show", show(2147483510, -2147483647, 5)), true));
  // With x at 2147483510, a 140 pixel wide window would end at 2147483650, 3 beyond the largest
  // 32-bit int, so adding the width in that type would overflow. The ping after the pause shows
  // that the daemon outlived it.
  d.drain(300ms);
  EXPECT_TRUE(d.call("system", "ping").value("success", false));

  // "hide" is silent, with and without a window.
  ASSERT_TRUE(succeeded_with(d.call("timer-control", "show", show(10, 10, 5)), true));
  EXPECT_TRUE(succeeded_with(d.call("timer-control", "hide"), false));
  EXPECT_TRUE(succeeded_with(d.call("timer-control", "hide"), false));
  d.drain(1500ms);
  // The one completion is that of the duration 0 countdown; neither the replaced window nor the
  // hidden one added an event.
  EXPECT_EQ(d.events("timer-control:completed").size(), 1u);
  EXPECT_TRUE(d.events("timer-control:cancel").empty());
  EXPECT_TRUE(d.windows_named(kTitle).empty());
}

TEST(TimerControl, SecondShowMovesAndRestartsWithoutACompletion) {
  test::DaemonOnX d;
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(succeeded_with(d.call("timer-control", "show", show(10, 10, 2)), true));
  std::this_thread::sleep_for(1200ms);  // well into the first count, so a restart shows in the end's time
  // About 800 ms of the first count remain at this point. Had the second show not restarted it,
  // the completion would come well before the 1900 ms demanded below.
  const auto again = std::chrono::steady_clock::now();
  ASSERT_TRUE(succeeded_with(d.call("timer-control", "show", show(200, 150, 2)), true));
  auto windows = d.windows_named(kTitle);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].x, 200);
  EXPECT_EQ(windows[0].y, 150);
  ASSERT_TRUE(d.wait_event("timer-control:completed", 1, 10s));
  EXPECT_GE(d.events("timer-control:completed")[0].at - again, 1900ms);
  // Waits a little longer, so a second completion from the replaced count would be caught by the
  // size check.
  d.drain(500ms);
  EXPECT_EQ(d.events("timer-control:completed").size(), 1u);
}

// Escape is sent while another program has the focus, which shows two things: the countdown is
// cancelled without having the focus, and the focused program still gets the key.
TEST(TimerControl, EscapeToAnotherProgramAndAClickCancel) {
  test::DaemonOnX d;
  ASSERT_TRUE(d.ok());
  // xev, focused, reports every key it gets.
  test::Subprocess xev({test::find_program("xev"), "-event", "keyboard", "-geometry", "200x200+300+200"},
                       test::SubprocessOptions{d.x().env(), true});
  std::string xev_id;
  // xev needs time to open its window, so the window list is polled every 100 ms for up to 10
  // seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       xev_id.empty() && std::chrono::steady_clock::now() < deadline;) {
    for (const auto& w : d.windows_named("Event Tester")) xev_id = w.id;
    if (xev_id.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(xev_id.empty());
  // The focus is set explicitly, and --sync waits until it has changed; otherwise the key below
  // could be sent before xev is able to receive it.
  ASSERT_EQ(d.run({"xdotool", "windowfocus", "--sync", xev_id}), 0);

  // 30 seconds is far longer than the steps that follow should take, so the countdown ends by the
  // cancel and not by running out.
  ASSERT_TRUE(succeeded_with(d.call("timer-control", "show", show(20, 20, 30)), true));
  ASSERT_EQ(d.run({"xdotool", "key", "Escape"}), 0);
  ASSERT_TRUE(d.wait_event("timer-control:cancel", 1, 10s));
  d.drain(300ms);
  EXPECT_TRUE(d.windows_named(kTitle).empty());
  bool xev_saw_escape = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !xev_saw_escape && std::chrono::steady_clock::now() < deadline;) {
    // A read that times out gives no line and counts as not seen yet, so the loop goes on until
    // its deadline.
    auto line = xev.read_line(500ms);
    xev_saw_escape = line && line->find("Escape") != std::string::npos;
  }
  EXPECT_TRUE(xev_saw_escape);

  // Escape with no countdown up does nothing; a left click on the box cancels it.
  ASSERT_EQ(d.run({"xdotool", "key", "Escape"}), 0);
  ASSERT_TRUE(succeeded_with(d.call("timer-control", "show", show(20, 20, 30)), true));
  d.drain(200ms);
  // Still the cancel from the first countdown: the Escape sent before this show must not reach the
  // new one.
  EXPECT_EQ(d.events("timer-control:cancel").size(), 1u);
  // The box covers x 20 to 160 and y 20 to 72, so (60, 40) is inside it.
  ASSERT_EQ(d.run({"xdotool", "mousemove", "60", "40", "click", "1"}), 0);
  // Events add up over the daemon's life, hence 2: one from Escape and one from this click.
  ASSERT_TRUE(d.wait_event("timer-control:cancel", 2, 10s));
  EXPECT_TRUE(d.events("timer-control:completed").empty());
}

TEST(TimerControl, ScalesWithTheScreenDpi) {
  // 144 dpi is 1.5 times the usual 96, so the 140 by 52 box becomes 210 by 78.
  test::DaemonOnX d(640, 480, 144);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(succeeded_with(d.call("timer-control", "show", show(30, 40, 5)), true));
  auto windows = d.windows_named(kTitle);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].width, 210);
  EXPECT_EQ(windows[0].height, 78);
  EXPECT_TRUE(succeeded_with(d.call("timer-control", "hide"), false));
}

}  // namespace
}  // namespace kestrova
