// The capture overlays of the real application under Xvfb with two RandR monitors: one window per monitor,
// mapped only once the freeze has answered, Escape releasing the freeze, the pooled windows reused.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr int kFreezeLatencyMs = 600;

std::vector<std::string> visible_overlays(const test::XvfbServer& xvfb) {
  auto result = test::run_command(
      {"xdotool", "search", "--onlyvisible", "--name", "^Kestrova capture overlay$"}, xvfb.env());
  std::vector<std::string> ids;
  std::istringstream in(result.out);
  for (std::string id; in >> id;) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

template <class Pred>
bool poll(Pred done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::optional<test::LoggedRequest> nth_request(const std::filesystem::path& dir, const std::string& method,
                                               std::size_t n) {
  std::size_t seen = 0;
  for (const auto& request : test::read_fake_daemon_log(dir)) {
    if (request.module == "freeze-screen" && request.method == method && seen++ == n) return request;
  }
  return std::nullopt;
}

TEST(CaptureOverlaySession, OnePerMonitorMappedAfterTheFreezeAndReused) {
  test::XvfbServer xvfb(1280, 480);
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_monitors({{"left", 0, 0, 640, 480}, {"right", 640, 0, 640, 480}}));
  test::GuiSandbox sandbox;
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  test::FakeDaemonScript script;
  script.method("freeze-screen.freeze", {.latency_ms = kFreezeLatencyMs, .result = Json{{"frozen", true}}});
  script.method("freeze-screen.release", {.result = Json::object()});
  script.install(options, sandbox.root(), FAKE_DAEMON_PATH);

  test::Subprocess app({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  std::optional<test::LoggedRequest> freeze;
  ASSERT_TRUE(poll([&] { return (freeze = nth_request(sandbox.root(), "freeze", 0)).has_value(); }, 20s))
      << app.stderr_text();
  // While the freeze is on its way no overlay is mapped.
  const auto freeze_sent = std::chrono::steady_clock::time_point(freeze->at);
  while (std::chrono::steady_clock::now() < freeze_sent + std::chrono::milliseconds(kFreezeLatencyMs - 150)) {
    EXPECT_EQ(visible_overlays(xvfb), std::vector<std::string>{});
    std::this_thread::sleep_for(30ms);
  }
  std::vector<std::string> first;
  ASSERT_TRUE(poll([&] { return (first = visible_overlays(xvfb)).size() == 2; }, 20s)) << app.stderr_text();

  // Escape in the focused overlay ends the cycle and releases the freeze.
  test::run_command({"xdotool", "key", "Escape"}, xvfb.env());
  EXPECT_TRUE(poll([&] { return nth_request(sandbox.root(), "release", 0).has_value(); }, 20s))
      << app.stderr_text();
  EXPECT_TRUE(poll([&] { return visible_overlays(xvfb).empty(); }, 20s));

  // The next capture, handed over by a second copy, maps the same windows again.
  test::Subprocess second({KESTROVA_BINARY, "--intent", "capture-area"}, options);
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
  std::vector<std::string> again;
  ASSERT_TRUE(poll([&] { return (again = visible_overlays(xvfb)).size() == 2; }, 20s)) << app.stderr_text();
  EXPECT_EQ(again, first);

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

}  // namespace
}  // namespace kestrova
