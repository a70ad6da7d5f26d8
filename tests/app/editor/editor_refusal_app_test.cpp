// Pictures no editor should try to show, handed to the real application under Xvfb: a strip one pixel wide
// and 100,000,000 tall (or the reverse) is refused from its header with a notice on the real notification
// server, while the application goes on answering: a picture asked for right after it opens in an editor.

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/notification_server.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/strip_png.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(EditorRefusalApp, AStripOfAHundredMillionPixelsIsRefusedWhileTheApplicationAnswers) {
  test::XvfbServer x(1280, 900);
  ASSERT_TRUE(x.ok());
  test::NotificationServer notices(x);
  ASSERT_TRUE(notices.ok()) << notices.log();
  test::GuiSandbox sandbox;
  fs::create_directories(sandbox.config_dir());
  test::write_text_file(sandbox.config_dir() / "config.json", R"({"onboarding": {"completed": true}})");

  auto options = sandbox.gui_options();
  for (const auto& [k, v] : x.env()) options.env[k] = v;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.env["DBUS_SESSION_BUS_ADDRESS"] = notices.bus_address();
  test::Subprocess app({KESTROVA_BINARY}, options);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();

  struct Case {
    const char* name;
    std::uint64_t width, height;
  };
  std::size_t opened = 0;
  for (const Case& c : {Case{"tall", 1, 100'000'000}, Case{"wide", 100'000'000, 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path strip = sandbox.root() / (std::string(c.name) + ".png");
    ASSERT_TRUE(test::write_grey_png(strip, c.width, c.height));
    const fs::path small = sandbox.root() / (std::string(c.name) + "-small.png");
    ASSERT_TRUE(test::write_grey_png(small, 320, 200));
    const std::size_t shown = notices.shown().size();
    // Two later copies hand their pictures over one after the other, as fast as they can.
    for (const fs::path& picture : {strip, small}) {
      test::Subprocess copy({KESTROVA_BINARY, picture.string()}, options);
      ASSERT_EQ(copy.wait(60s), 0) << copy.stderr_text();
    }
    ++opened;
    const auto editors = [&] {
      std::size_t count = 0;
      for (const std::string& line : test::trace_texts(sandbox.app_trace())) count += line == "window editor";
      return count;
    };
    // The picture after it opens: the application was free to take it.
    ASSERT_TRUE(test::poll([&] { return editors() >= opened; }, 60s, 100ms)) << app.stderr_text();
    ASSERT_TRUE(test::poll([&] { return notices.shown().size() > shown; }, 60s, 100ms))
        << app.stderr_text() << notices.log();
    const std::vector<test::ShownNotice> all = notices.shown();
    ASSERT_EQ(all.size(), shown + 1);
    EXPECT_EQ(all.back().summary, "Unable to Open Screenshot");
    EXPECT_THAT(all.back().body, HasSubstr(fmt::format("the image is {} × {} pixels", c.width, c.height)));
    // No window was ever built for the strip: the editors are the small pictures' alone.
    EXPECT_EQ(editors(), opened);
  }
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
}

}  // namespace
}  // namespace kestrova
