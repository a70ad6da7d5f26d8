// An area captured for an open editor, through the real coordinator, Qt overlays and daemon on a private
// Xvfb: the editor's request opens the overlay, xdotool drags an area, and the editor gets one image
// layer as a PNG data URL of exactly that area, shown again first, with nothing left in the temporary
// folder; an editor closed meanwhile drops it silently; an empty capture is told and the editor shown.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QByteArray>

#include "app/capture/capture_coordinator.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/context/shell_services.h"
#include "app/daemon/daemon_client.h"
#include "app/shell/default_shell_services.h"
#include "app/system/notifications.h"
#include "daemon/x_session.h"
#include "support/capture_flow.h"
#include "support/fake_daemon.h"
#include "support/notice_log.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::pump_until;

// What the stub editor saw, in order.
struct StubEditor {
  std::vector<std::string> calls;
  std::string data_url;
  bool open = true;

  EditorAttachTarget target() {
    return EditorAttachTarget{
        .show_again = [this] { calls.push_back("shown"); },
        .add_image_layer =
            [this](const std::string& url, double width, double height, std::uint8_t edge) {
              calls.push_back("layer " + std::to_string(int(width)) + "x" + std::to_string(int(height)) +
                              " edge " + std::to_string(edge));
              data_url = url;
              return open;
            }};
  }
};

// One application on a private X server showing the pattern: the real coordinator and overlays, and a
// daemon (the real one, or the scripted one when `script` is given).
class AttachWorld {
 public:
  explicit AttachWorld(const test::FakeDaemonScript* script = nullptr) : x_(640, 480) {
    if (!x_.ok()) return;
    x_.export_env();
    fs::create_directories(tmp());
    fs::create_directories(dir_.path() / "config");
    test::write_text_file(dir_.path() / "config" / "config.json",
                          R"({"screenshot": {"freezeScreen": true}})");
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    test::SubprocessOptions options;
    options.env = x_.env();
    pattern_.emplace(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, options);
    const auto ready = pattern_->read_line(20s);
    if (!ready || !ready->starts_with("ready ")) return;
    app_ = test::make_qt_app<QApplication>("xcb");
    context_.app = app_.get();
    context_.services = default_shell_services();
    if (auto loaded = load_settings()) context_.state.settings = *loaded;
    context_.state.daemon = test::capture_daemon(script, dir_.path());
    context_.notifier = notices_;
    context_.capture = CaptureCoordinator::create(context_, default_capture_services());
    ok_ = context_.state.daemon->ensure_running().has_value();
  }
  ~AttachWorld() {
    context_.capture.reset();
    if (context_.state.daemon) context_.state.daemon->shutdown();
    QCoreApplication::processEvents();
    if (pattern_) pattern_->close_stdin();
  }

  [[nodiscard]] bool ok() const { return ok_; }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  const std::vector<std::string>& notices() const { return notices_->shown; }

  // The editor asks; the area (100, 100)-(300, 250) is dragged once the overlay shows; true once the
  // editor has been shown again.
  bool attach(StubEditor& editor, std::uint8_t edge) {
    context_.capture->request_editor_attach(edge, editor.target());
    if (!pump_until(
            [&] {
              return test::run_command(
                         {"xdotool", "search", "--onlyvisible", "--name", "^Kestrova capture overlay$"},
                         x_.env())
                         .exit_code == 0;
            },
            30s)) {
      return false;
    }
    test::run_command({"xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "180",
                       "mousemove", "300", "250", "mouseup", "1"},
                      x_.env());
    return pump_until([&] { return !editor.calls.empty(); }, 30s);
  }

  // What the captures left in the temporary folder.
  std::vector<fs::path> leftovers() const { return test::capture_leftovers(tmp()); }

 private:
  test::XvfbServer x_;
  test::TempDir dir_;
  std::optional<test::Subprocess> pattern_;
  std::unique_ptr<QApplication> app_;
  AppContext context_;
  std::shared_ptr<test::NoticeLog> notices_ = std::make_shared<test::NoticeLog>();
  bool ok_ = false;
};

TEST(EditorAttachRoad, TheDraggedAreaReachesTheEditorAsADataUrl) {
  AttachWorld world;
  ASSERT_TRUE(world.ok());
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "editor open" : "editor closed meanwhile");
    StubEditor editor;
    editor.open = open;
    ASSERT_TRUE(world.attach(editor, 2));
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"shown", "layer 200x150 edge 2"}));
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(editor.data_url.starts_with(prefix));
    const QByteArray png =
        QByteArray::fromBase64(QByteArray::fromStdString(editor.data_url.substr(prefix.size())),
                               QByteArray::AbortOnBase64DecodingErrors);
    const fs::path picture = world.tmp() / ".." / "attached.png";
    test::write_text_file(picture, png.toStdString());
    EXPECT_EQ(test::file_pattern_mismatch(picture.string(), 0, 100, 100), "");
    EXPECT_TRUE(world.notices().empty());
    EXPECT_TRUE(world.leftovers().empty());
  }
}

TEST(EditorAttachRoad, AnEmptyCaptureIsToldAndTheEditorShownAgain) {
  test::FakeDaemonScript script;
  script.method("freeze-screen.freeze", {.result = Json{{"frozen", true}}});
  script.method("freeze-screen.release", {.result = Json::object()});
  // Answers without writing a byte into the file it was given.
  script.method("screenshot.capture-area", {.result = Json::object()});
  AttachWorld world(&script);
  ASSERT_TRUE(world.ok());
  StubEditor editor;
  ASSERT_TRUE(world.attach(editor, 0));
  EXPECT_EQ(editor.calls, std::vector<std::string>{"shown"});
  EXPECT_EQ(world.notices(), std::vector<std::string>{"Capture Failed / The capture produced no image"});
  EXPECT_TRUE(world.leftovers().empty());
}

}  // namespace
}  // namespace kestrova
