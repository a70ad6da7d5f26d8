// "recording-overlay" in the real daemon under Xvfb: the ring around another program's window (xev), as
// the X server shows it, following the window and letting clicks through.

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/daemon_on_x.h"
#include "support/openbox.h"
#include "support/poll.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRing = "KestrovaRecordingHighlight";

// xev at a place, without a border; its id once the server lists it.
struct Client {
  Client(test::DaemonOnX& d, const std::string& geometry, const std::string& title)
      : process({test::find_program("xev"), "-bw", "0", "-geometry", geometry, "-name", title, "-event",
                 "button"},
                test::SubprocessOptions{d.x().env(), true}) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         id.empty() && std::chrono::steady_clock::now() < deadline;) {
      for (const auto& w : d.windows_named(title)) id = w.id;
      if (id.empty()) std::this_thread::sleep_for(100ms);
    }
  }
  [[nodiscard]] std::uint64_t number() const { return std::stoull(id, nullptr, 16); }
  bool saw(const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline;) {
      auto line = process.read_line(500ms);
      if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
  }
  test::Subprocess process;
  std::string id;
};

bool visible(const Json& answer, bool want) {
  return answer.value("success", false) && answer["result"] == Json{{"visible", want}};
}

// Polls until the ring is listed where `where` says (the ring follows asynchronously; `where` may read
// a moving target again on every try).
bool ring_at(test::DaemonOnX& d, const std::function<std::array<int, 4>()>& where) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    const auto want = where();
    auto rings = d.windows_named(kRing);
    if (rings.size() == 1 && std::array{rings[0].x, rings[0].y, rings[0].width, rings[0].height} == want)
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}
bool ring_at(test::DaemonOnX& d, int x, int y, int w, int h) {
  return ring_at(d, [=] { return std::array{x, y, w, h}; });
}

bool ring_hidden(test::DaemonOnX& d) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (d.windows_named(kRing).empty()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(RecordingOverlay, RingsFollowsAndLetsClicksThrough) {
  test::DaemonOnX d(1280, 800);
  ASSERT_TRUE(d.ok());
  Client below(d, "1100x760+0+0", "below");  // catches the clicks that go through the ring
  Client client(d, "800x600+100+100", "recorded");
  ASSERT_FALSE(below.id.empty() || client.id.empty());

  ASSERT_TRUE(visible(
      d.call("recording-overlay", "showWindow", {{"windowId", client.number()}, {"color", "FF0000"}}), true));
  ASSERT_TRUE(ring_at(d, 98, 98, 804, 604));
  EXPECT_EQ(d.windows_named(kRing)[0].wm_class, kRing);
  EXPECT_TRUE(d.pixel_becomes(98, 300, "#FF0000"));
  EXPECT_NE(d.pixel(99, 300), "#FF0000");
  EXPECT_TRUE(d.pixel_becomes(500, 98, "#FF0000"));
  EXPECT_NE(d.pixel(500, 97), "#FF0000");

  ASSERT_EQ(d.run({"xdotool", "mousemove", "98", "300", "click", "1"}), 0);
  EXPECT_TRUE(below.saw("ButtonPress"));

  ASSERT_EQ(d.run({"xdotool", "windowmove", client.id, "200", "150"}), 0);
  EXPECT_TRUE(ring_at(d, 198, 148, 804, 604));
  ASSERT_EQ(d.run({"xdotool", "windowunmap", client.id}), 0);
  EXPECT_TRUE(ring_hidden(d));
  ASSERT_EQ(d.run({"xdotool", "windowmap", client.id}), 0);
  EXPECT_TRUE(ring_at(d, 198, 148, 804, 604));

  // An area is never ringed; "show" and "hide" both take the ring away.
  EXPECT_TRUE(visible(
      d.call("recording-overlay", "show", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}), false));
  EXPECT_TRUE(ring_hidden(d));
  ASSERT_TRUE(visible(
      d.call("recording-overlay", "showWindow", {{"windowId", client.number()}, {"color", "red"}}), true));
  ASSERT_TRUE(ring_at(d, 198, 148, 804, 604));
  EXPECT_TRUE(d.pixel_becomes(198, 300, "#8892EF"));
  EXPECT_TRUE(visible(d.call("recording-overlay", "hide"), false));
  EXPECT_TRUE(ring_hidden(d));
}

TEST(RecordingOverlay, StacksBelowTheNamedWindowAndRefusesNonWindows) {
  test::DaemonOnX d(1280, 800);
  ASSERT_TRUE(d.ok());
  Client client(d, "400x300+100+100", "recorded");
  Client control(d, "200x100+50+50", "control");
  ASSERT_FALSE(client.id.empty() || control.id.empty());
  ASSERT_TRUE(visible(d.call("recording-overlay", "showWindow",
                             {{"windowId", client.number()}, {"belowWindowId", control.number()}}),
                      true));
  ASSERT_TRUE(ring_at(d, 98, 98, 404, 304));
  // xwininfo lists the root's children top first.
  const std::string tree = test::run_command({"xwininfo", "-root", "-children"}, d.x().env()).out;
  const auto ring_at_line = tree.find(kRing);
  EXPECT_LT(tree.find("\"control\""), ring_at_line);
  EXPECT_LT(ring_at_line, tree.find("\"recorded\""));
  EXPECT_TRUE(d.pixel_becomes(300, 98, "#8892EF"));
  EXPECT_NE(d.pixel(150, 98), "#8892EF");  // under the control

  EXPECT_TRUE(visible(d.call("recording-overlay", "showWindow", {{"windowId", 12345}}), false));
  EXPECT_TRUE(ring_hidden(d));

  const struct {
    const char* method;
    Json params;
    const char* message;
  } errors[] = {
      {"show", {{"x", 0}, {"width", 10}, {"height", 10}}, "show requires x, y, width, height"},
      {"show", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}}, "show requires positive width and height"},
      {"showWindow", nullptr, "showWindow requires windowId"},
  };
  for (const auto& e : errors) {
    EXPECT_EQ(d.call("recording-overlay", e.method, e.params)["error"],
              (Json{{"code", "INVALID_PARAMS"}, {"message", e.message}}));
  }
}

TEST(RecordingOverlay, ScalesWithTheScreenDpi) {
  test::DaemonOnX d(1280, 800, 192);
  ASSERT_TRUE(d.ok());
  Client client(d, "800x600+100+100", "recorded");
  ASSERT_FALSE(client.id.empty());
  ASSERT_TRUE(visible(
      d.call("recording-overlay", "showWindow", {{"windowId", client.number()}, {"color", "#00ff00"}}),
      true));
  ASSERT_TRUE(ring_at(d, 96, 96, 808, 608));
  EXPECT_TRUE(d.pixel_becomes(96, 300, "#00FF00"));
  EXPECT_TRUE(d.pixel_becomes(97, 300, "#00FF00"));
  EXPECT_NE(d.pixel(98, 300), "#00FF00");
}

// A Tk window managed by openbox: the ring surrounds the frame openbox adds (the client's place less
// _NET_FRAME_EXTENTS, read with xwininfo and xprop), hides while minimised and follows a move.
TEST(RecordingOverlay, FollowsAManagedTkWindowWithItsFrame) {
  test::DaemonOnX d(1280, 800);
  ASSERT_TRUE(d.ok());
  test::Openbox window_manager(d.x());
  ASSERT_TRUE(window_manager.ok());
  test::Subprocess wish({test::find_program("wish"), "-name", "tkring", "-geometry", "400x300+200+150"},
                        test::SubprocessOptions{d.x().env(), true});
  const auto found =
      test::run_command({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^tkring$"}, d.x().env());
  ASSERT_EQ(found.exit_code, 0);
  const std::string id = found.out.substr(0, found.out.find('\n'));

  // The frame as outside tools see it.
  auto frame_bounds = [&] {
    std::array<int, 4> out{};
    const std::string info = test::run_command({"xwininfo", "-id", id}, d.x().env()).out;
    const std::string props = test::run_command({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}, d.x().env()).out;
    int left = 0, right = 0, top = 0, bottom = 0;
    std::sscanf(props.c_str() + std::min(props.find('='), props.size()), "= %d, %d, %d, %d", &left, &right,
                &top, &bottom);
    auto field = [&](const char* label) {
      return std::stoi(info.substr(info.find(label) + std::strlen(label)));
    };
    out = {field("Absolute upper-left X:") - left, field("Absolute upper-left Y:") - top,
           field("Width:") + left + right, field("Height:") + top + bottom};
    return out;
  };
  // openbox animates minimising and restoring: the frame is read again on every try.
  auto ring_around_frame = [&] {
    return ring_at(d, [&] {
      const auto f = frame_bounds();
      return std::array{f[0] - 2, f[1] - 2, f[2] + 4, f[3] + 4};
    });
  };

  ASSERT_TRUE(visible(d.call("recording-overlay", "showWindow", {{"windowId", std::stoull(id)}}), true));
  EXPECT_TRUE(ring_around_frame());
  EXPECT_GT(frame_bounds()[3], 300);  // openbox did add a title bar
  ASSERT_EQ(d.run({"xdotool", "windowminimize", "--sync", id}), 0);
  EXPECT_TRUE(ring_hidden(d));
  ASSERT_EQ(d.run({"xdotool", "windowactivate", "--sync", id}), 0);
  EXPECT_TRUE(ring_around_frame());
  // On a loaded machine openbox can still be settling the restore when the move arrives and keep the
  // window where it was: the move is asked again until the frame has gone.
  const auto before = frame_bounds();
  const bool moved = test::poll(
      [&] {
        return d.run({"xdotool", "windowmove", "--sync", id, "500", "300"}) == 0 &&
               test::poll([&] { return frame_bounds() != before; }, std::chrono::milliseconds(500),
                          std::chrono::milliseconds(50));
      },
      std::chrono::seconds(10), std::chrono::milliseconds(0));
  EXPECT_TRUE(moved);
  EXPECT_TRUE(ring_around_frame());
}

}  // namespace
}  // namespace kestrova
