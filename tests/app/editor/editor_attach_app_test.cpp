// Capture-and-attach through the real application and its own daemon under Xvfb: Ctrl shows the edge
// targets, the right one is clicked, the editor leaves the screen, an area is dragged on the overlay, and
// the editor comes back with that area as a layer at its right edge.

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QByteArray>
#include <QImage>

#include "app/history/history_store.h"
#include "app/ui/title_bar.h"
#include "support/app_trace.h"
#include "support/editor_layers.h"
#include "support/gui_sandbox.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::visible_window;

TEST(EditorAttachApp, TheDraggedAreaComesBackAsALayerAtTheClickedEdge) {
  test::XvfbServer x(1280, 900);
  ASSERT_TRUE(x.ok());
  test::GuiSandbox sandbox;
  fs::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json")
      << R"({"onboarding": {"completed": true}, "screenshot": {"freezeScreen": false}})";
  ASSERT_EQ(test::run_command({"xsetroot", "-solid", "#c08040"}, x.env()).exit_code, 0);
  const fs::path shot = sandbox.root() / "shot.png";
  ASSERT_EQ(test::run_command({"convert", "-size", "300x220", "xc:#3366cc", shot.string()}).exit_code, 0);
  const fs::path index = history_json_path(sandbox.config_dir());
  std::ofstream(index) << fmt::format(
      R"([{{"id": "h1", "timestamp": 1, "originalPath": "{}", "type": "screenshot"}}])", shot.string());

  auto options = sandbox.gui_options();
  for (const auto& [k, v] : x.env()) options.env[k] = v;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  test::Subprocess app({KESTROVA_BINARY, shot.string()}, options);
  ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "window", "editor")) << app.stderr_text();
  std::string editor;
  ASSERT_TRUE(test::poll([&] { return !(editor = visible_window(x.env(), "Kestrova")).empty(); }, 20s));
  const QRect box = test::window_rect(x.env(), editor);
  ASSERT_GT(box.width(), 0);
  // The right target's button: centred in the 32 px strip along the canvas area's right side.
  const int bx = box.x() + box.width() - 16,
            by = box.y() + kTitleBarHeight + (box.height() - kTitleBarHeight) / 2;
  ASSERT_EQ(test::run_command({"xdotool", "windowfocus", "--sync", editor}, x.env()).exit_code, 0);
  std::string overlay;
  // Clicked again only while the editor is still up: a key or click lost under load is sent anew.
  ASSERT_TRUE(test::poll(
      [&] {
        if (!visible_window(x.env(), "Kestrova").empty())
          test::run_command({"xdotool", "keydown", "ctrl", "mousemove", "--sync", std::to_string(bx),
                             std::to_string(by), "click", "1", "keyup", "ctrl"},
                            x.env());
        return test::poll(
            [&] { return !(overlay = visible_window(x.env(), "Kestrova capture overlay")).empty(); }, 5s);
      },
      40s))
      << app.stderr_text();
  EXPECT_TRUE(visible_window(x.env(), "Kestrova").empty());  // off the screen for the grab

  ASSERT_EQ(test::run_command({"xdotool", "mousemove", "--sync", "40", "40", "mousedown", "1", "mousemove",
                               "--sync", "140", "120", "mousemove", "--sync", "240", "190", "mouseup", "1"},
                              x.env())
                .exit_code,
            0);
  std::optional<ImageLayer> layer;
  ASSERT_TRUE(test::poll([&] { return (layer = test::only_layer(index)).has_value(); }, 30s))
      << app.stderr_text();
  EXPECT_EQ(layer->edge, LayerEdge::Right);
  EXPECT_EQ(layer->natural_width, 200);
  EXPECT_EQ(layer->natural_height, 150);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(layer->image_url.starts_with(prefix));
  const QImage area = QImage::fromData(
      QByteArray::fromBase64(QByteArray::fromStdString(layer->image_url.substr(prefix.size())),
                             QByteArray::AbortOnBase64DecodingErrors));
  ASSERT_EQ(area.size(), QSize(200, 150));
  EXPECT_EQ(area.pixelColor(100, 75), QColor("#c08040"));  // the desktop, not the editor
  EXPECT_TRUE(test::poll([&] { return !visible_window(x.env(), "Kestrova").empty(); }, 20s));
}

}  // namespace
}  // namespace kestrova
