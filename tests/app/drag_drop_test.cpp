// Drag and drop between the application and GTK 3 programs over real XDND under Xvfb, the pointer moved by
// xdotool: picture files dropped on the editor's canvas, and a capture card dragged out of the preview.

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QRect>

#include "app/history/history_store.h"
#include "support/app_trace.h"
#include "support/editor_layers.h"
#include "support/gui_sandbox.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Subprocess;

// tests/support/apps/gtk_dnd_window.py as a drag source or a drop target; it reports one word a line.
class GtkProgram {
 public:
  GtkProgram(const std::string& mode, std::vector<std::string> args, const test::XvfbServer& x) {
    std::vector<std::string> argv{"/usr/bin/python3", KESTROVA_TEST_APPS "/gtk_dnd_window.py", mode};
    argv.insert(argv.end(), args.begin(), args.end());
    test::SubprocessOptions options;
    options.env = x.env();
    process_.emplace(argv, options);
  }
  // Whether a line starting with `word` comes within `timeout`; the lines before it are kept for messages.
  std::optional<std::string> wait_for(std::string_view word, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const std::optional<std::string> line = process_->read_line(std::max(left, 1ms));
      if (!line) break;
      said_ += *line + "\n";
      if (line->starts_with(word)) return line;
    }
    return std::nullopt;
  }
  [[nodiscard]] const std::string& said() const { return said_; }

 private:
  std::optional<Subprocess> process_;
  std::string said_;
};

class DragAndDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    fs::create_directories(sandbox_.config_dir());
  }
  test::SubprocessOptions options() const {
    auto o = sandbox_.gui_options();
    for (const auto& [k, v] : x_.env()) o.env[k] = v;
    o.env["QT_QPA_PLATFORM"] = "xcb";
    return o;
  }
  test::CommandResult x(std::vector<std::string> argv) {
    return test::run_command(std::move(argv), x_.env());
  }
  fs::path make_png(const std::string& name, int w, int h, const std::string& color) {
    const fs::path path = sandbox_.root() / name;
    EXPECT_EQ(
        test::run_command({"convert", "-size", fmt::format("{}x{}", w, h), "xc:" + color, path.string()})
            .exit_code,
        0);
    return path;
  }
  void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  // Presses at `from`, starts the drag with two small moves and, once `source` says it began, moves to `to`.
  void start_drag(QPoint from, QPoint to) {
    ASSERT_EQ(x({"xdotool", "mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y()),
                 "mousedown", "1", "mousemove", std::to_string(from.x() + 12), std::to_string(from.y() + 6),
                 "mousemove", std::to_string(from.x() + 24), std::to_string(from.y() + 12)})
                  .exit_code,
              0);
    ASSERT_EQ(x({"xdotool", "mousemove", std::to_string(to.x()), std::to_string(to.y())}).exit_code, 0);
  }
  void release() { ASSERT_EQ(x({"xdotool", "mouseup", "1"}).exit_code, 0); }

  // A window's rectangle on the screen, by its exact name.
  QRect window_rect(const std::string& name) {
    std::string id;
    test::poll([&] { return !(id = test::visible_window(x_.env(), name)).empty(); }, 20s);
    return id.empty() ? QRect() : test::window_rect(x_.env(), id);
  }

  test::XvfbServer x_{2000, 1000};
  test::GuiSandbox sandbox_;
};

// Each drop comes from a GTK program of its own, released only once the editor has answered the drag: a
// release before that answer is a drop the source itself cancels.
TEST_F(DragAndDrop, APictureDroppedNearTheEditorsRightEdgeBecomesALayerThere) {
  std::ofstream(sandbox_.config_dir() / "config.json") << R"({"onboarding": {"completed": true}})";
  const fs::path shot = make_png("shot.png", 300, 220, "#3366cc");
  const fs::path index = history_json_path(sandbox_.config_dir());
  write(index, fmt::format(R"([{{"id": "h1", "timestamp": 1, "originalPath": "{}", "type": "screenshot"}}])",
                           shot.string()));
  const fs::path webp = make_png("pic.webp", 9, 9, "#00ff00");
  const fs::path text = sandbox_.root() / "x.png";
  write(text, "not a picture");
  const fs::path fifo = sandbox_.root() / "f.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path first = make_png("a.PNG", 7, 5, "#ff0000");
  const fs::path second = make_png("b.png", 11, 13, "#ffff00");

  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const QRect editor = window_rect("Kestrova");
  ASSERT_FALSE(editor.isEmpty());
  // Near the right edge, half-way down: the right is the nearest side of the canvas area.
  const QPoint right(editor.right() - 12, editor.center().y() + 40);

  const struct {
    const char* name;
    std::vector<fs::path> files;
  } drops[] = {
      {"a .webp: no picture, no edge", {webp}},
      {"a text file named .png", {text}},
      {"a FIFO named .png", {fifo}},
      {"two pictures: the first", {first, second}},
  };
  int refused = 0;
  for (const auto& drop : drops) {
    SCOPED_TRACE(drop.name);
    std::vector<std::string> args{std::to_string(editor.right() + 40), "40"};
    for (const auto& f : drop.files) args.push_back(f.string());
    GtkProgram source("source", args, x_);
    ASSERT_TRUE(source.wait_for("ready")) << source.said();
    start_drag(QPoint(editor.right() + 100, 90), right);
    ASSERT_TRUE(source.wait_for("begin")) << source.said();
    ASSERT_TRUE(source.wait_for("accepted")) << source.said() << app.stderr_text();
    release();
    ASSERT_TRUE(source.wait_for("end")) << source.said();
    if (drop.files.front() == text || drop.files.front() == fifo) {
      ++refused;
      ASSERT_TRUE(test::poll(
          [&] {
            const std::string err = app.stderr_text();
            std::size_t n = 0;
            for (std::size_t at = 0;
                 (at = err.find("could not attach a dropped file", at)) != std::string::npos; ++at)
              ++n;
            return n == static_cast<std::size_t>(refused);
          },
          20s))
          << app.stderr_text();
    }
  }

  // Only the last drop attached anything: one layer, of the first file, at the right edge.
  std::optional<ImageLayer> layer;
  ASSERT_TRUE(test::poll([&] { return (layer = test::only_layer(index)).has_value(); }, 20s))
      << app.stderr_text();
  EXPECT_TRUE(layer->id.starts_with("layer-1-")) << layer->id;
  EXPECT_EQ(layer->edge, LayerEdge::Right);
  EXPECT_EQ(layer->natural_width, 7);
  EXPECT_EQ(layer->natural_height, 5);
  EXPECT_TRUE(layer->image_url.starts_with("data:image/png;base64,")) << layer->image_url.substr(0, 40);
}

// The card's file goes out as its path and as the PNG's own bytes; the GTK program takes both.
TEST_F(DragAndDrop, ACaptureCardDraggedOutGivesThePathAndThePicture) {
  std::ofstream(sandbox_.config_dir() / "config.json")
      << R"({"onboarding": {"completed": true}, "preview": {"autoDismissSeconds": 0}})";
  const fs::path capture = make_png("capture.png", 400, 280, "#1e78c8");
  Subprocess app({KESTROVA_BINARY, "--preview-window", "capture-preview", capture.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "presented")) << app.stderr_text();
  const QRect preview = window_rect("Kestrova capture preview");
  ASSERT_FALSE(preview.isEmpty());

  const fs::path received = sandbox_.root() / "received.png";
  GtkProgram target("target", {"100", "100", received.string()}, x_);
  ASSERT_TRUE(target.wait_for("ready")) << target.said();
  // The card fills the bottom row; its left side, between the corner buttons, starts a drag.
  const QPoint card(preview.left() + 24, preview.bottom() - 70);
  start_drag(card, QPoint(250, 220));
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "drag-out")) << app.stderr_text();
  ASSERT_TRUE(target.wait_for("over")) << target.said() << app.stderr_text();
  // Released only once the source has the target's acceptance, as a person's pause would give it.
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "drag-accepted")) << app.stderr_text();
  release();
  const auto uris = target.wait_for("uris");
  ASSERT_TRUE(uris) << target.said();
  EXPECT_EQ(*uris, "uris file://" + capture.string());
  ASSERT_TRUE(target.wait_for("dropped")) << target.said();
  std::ifstream a(capture, std::ios::binary), b(received, std::ios::binary);
  const std::string sent((std::istreambuf_iterator<char>(a)), {}),
      got((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

// Inside the application the card lands on the editor like any file: a layer at the edge it was dropped on.
TEST_F(DragAndDrop, ACaptureCardDroppedOnTheEditorBecomesALayer) {
  std::ofstream(sandbox_.config_dir() / "config.json")
      << R"({"onboarding": {"completed": true}, "preview": {"autoDismissSeconds": 0}})";
  const fs::path shot = make_png("shot.png", 300, 220, "#3366cc");
  const fs::path index = history_json_path(sandbox_.config_dir());
  write(index, fmt::format(R"([{{"id": "h1", "timestamp": 1, "originalPath": "{}", "type": "screenshot"}}])",
                           shot.string()));
  const fs::path capture = make_png("capture.png", 40, 30, "#1e78c8");
  Subprocess app({KESTROVA_BINARY, "--preview-window", "capture-preview", capture.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "presented")) << app.stderr_text();
  // The second start hands the file to the running instance, which opens the editor.
  Subprocess opener({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const QRect editor = window_rect("Kestrova"), preview = window_rect("Kestrova capture preview");
  ASSERT_FALSE(editor.isEmpty());
  ASSERT_FALSE(preview.isEmpty());

  // Released only once the editor shows the right edge's band (a quarter of the canvas area wide).
  const QPoint right(editor.right() - 12, editor.center().y() + 40), band(editor.right() - 60, right.y());
  const auto probe = [&] {
    return x({"import", "-window", "root", "-crop", fmt::format("1x1+{}+{}", band.x(), band.y()), "txt:-"})
        .out;
  };
  const std::string before = probe();
  start_drag(QPoint(preview.left() + 24, preview.bottom() - 70), right);
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "drag-out")) << app.stderr_text();
  EXPECT_TRUE(test::poll([&] { return probe() != before; }, 20s));
  release();
  std::optional<ImageLayer> layer;
  ASSERT_TRUE(test::poll([&] { return (layer = test::only_layer(index)).has_value(); }, 20s))
      << app.stderr_text();
  EXPECT_EQ(layer->edge, LayerEdge::Right);
  EXPECT_EQ(layer->natural_width, 40);
  EXPECT_EQ(layer->natural_height, 30);
}

}  // namespace
}  // namespace kestrova
