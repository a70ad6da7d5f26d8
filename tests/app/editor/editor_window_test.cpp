// The editor window through the real application under Xvfb: opened from a path, a clipboard image and the
// tray's picker, its document restored from a history.json fixture, its size under a window manager, marks
// drawn with the pointer and copied.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/history_store.h"
#include "support/app_trace.h"
#include "support/editor_app.h"
#include "support/gui_sandbox.h"
#include "support/image_data_url.h"
#include "support/openbox.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::Subprocess;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The window's centre on the screen.
std::pair<int, int> window_centre(const test::XvfbServer& x, const std::string& id) {
  const auto geometry = test::run_command({"xdotool", "getwindowgeometry", "--shell", id}, x.env()).out;
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::istringstream lines(geometry);
  for (std::string line; std::getline(lines, line);) {
    std::sscanf(line.c_str(), "X=%d", &x0);
    std::sscanf(line.c_str(), "Y=%d", &y0);
    std::sscanf(line.c_str(), "WIDTH=%d", &width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &height);
  }
  return {x0 + width / 2, y0 + height / 2};
}

// "RRGGBBAA" whatever form the PNG was written in: an opaque copy may be RGB, palette or grey.
std::string pixel(const fs::path& png, int px, int py) {
  return test::run_command({"convert", png.string(), "-alpha", "set", "-format",
                            fmt::format("%[hex:p{{{},{}}}]", px, py), "info:"})
      .out;
}

// How many pixels are exactly #FF3B30.
long red_pixels(const fs::path& png) {
  const auto r = test::run_command({"convert", png.string(), "-alpha", "off", "-fill", "black", "+opaque",
                                    "#FF3B30", "-fill", "white", "-opaque", "#FF3B30", "-format",
                                    "%[fx:round(mean*w*h)]", "info:"});
  return std::atol(r.out.c_str());
}

std::string difference(const fs::path& a, const fs::path& b) {
  return test::run_command({"compare", "-metric", "AE", a.string(), b.string(), "null:"}).err;
}

class EditorWindowApp : public test::EditorAppTest {
 protected:
  void SetUp() override {
    test::EditorAppTest::SetUp();
    write_text(sandbox_.root() / "xdg-config" / "user-dirs.dirs",
               fmt::format("XDG_PICTURES_DIR=\"{}\"\n", pictures().string()));
  }
  fs::path pictures() const { return sandbox_.root() / "pictures"; }

  // Ctrl+S in `editor`, the path typed into the save dialog; `choose` false presses Escape instead.
  void save_through_dialog(const std::string& editor, const fs::path& target, bool choose = true);
  // The application on a 300 × 220 screenshot whose history holds three marks; the editor window's id.
  std::string open_three_marks(std::optional<Subprocess>& app);
};

constexpr std::string_view kThreeMarks = R"([
  {"id": "h1", "timestamp": 1, "originalPath": "{path}", "type": "screenshot",
   "editorState": {"annotations": [
     {"type": "rectangle", "id": "ann-1", "x": 20, "y": 20, "width": 120, "height": 60, "stroke": "#FF3B30", "strokeWidth": 6},
     {"type": "rectangle", "id": "ann-2", "x": 180, "y": 40, "width": 80, "height": 140, "stroke": "#00C853", "strokeWidth": 8},
     {"type": "line", "id": "ann-3", "points": [20, 200, 280, 200], "stroke": "#FFD600", "strokeWidth": 10}
   ]}},
  {"id": "h2", "timestamp": 2, "originalPath": "{path}", "type": "screenshot",
   "editorState": {"annotations": [
     {"type": "rectangle", "id": "ann-1", "x": 0, "y": 0, "width": 300, "height": 220, "stroke": "#FF00FF", "strokeWidth": 40}
   ]}}
])";

// One wide magenta frame over the whole 300 × 220 screenshot.
constexpr std::string_view kOneMark = R"([
  {"id": "h1", "timestamp": 1, "originalPath": "{path}", "type": "screenshot",
   "editorState": {"annotations": [
     {"type": "rectangle", "id": "ann-1", "x": 0, "y": 0, "width": 300, "height": 220, "stroke": "#FF00FF", "strokeWidth": 80}
   ]}}
])";

std::string with_path(std::string_view text, const fs::path& path) {
  std::string out(text);
  for (auto at = out.find("{path}"); at != std::string::npos; at = out.find("{path}"))
    out.replace(at, 6, path.string());
  return out;
}

std::string EditorWindowApp::open_three_marks(std::optional<Subprocess>& app) {
  const fs::path shot = make_png("shot.png", 300, 220);
  write_text(history_json_path(sandbox_.config_dir()), with_path(kThreeMarks, shot));
  app.emplace(std::vector<std::string>{KESTROVA_BINARY, shot.string()}, options());
  EXPECT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app->stderr_text();
  return editor_window_id();
}

TEST_F(EditorWindowApp, RestoresTheMarksOfTheFirstEntryWithThePath) {
  std::optional<Subprocess> app;
  const std::string id = open_three_marks(app);
  ASSERT_FALSE(id.empty());
  // Each mark of the first entry shows in its colour; the second entry's magenta frame (thousands of
  // pixels) does not: a few purple pixels are where red edges blend into the blue image.
  const fs::path grab = sandbox_.root() / "grab.png";
  auto count = [&](std::string_view color) {
    auto r = test::run_command({"convert", grab.string(), "-fuzz", "8%", "-fill", "white", "-opaque",
                                std::string(color), "-fill", "black", "+opaque", "white", "-format",
                                "%[fx:int(mean*w*h+0.5)]", "info:"});
    return std::atol(r.out.c_str());
  };
  std::map<std::string, long> counts;
  const bool shown = test::poll(
      [&] {
        if (x({"import", "-window", id, grab.string()}).exit_code != 0) return false;
        for (const char* c : {"#FF3B30", "#00C853", "#FFD600", "#FF00FF"}) counts[c] = count(c);
        return counts["#FF3B30"] > 200 && counts["#00C853"] > 200 && counts["#FFD600"] > 200;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(shown) << ::testing::PrintToString(counts);
  EXPECT_LT(counts["#FF00FF"], 1000) << "the second entry's document was drawn";
}

// The restored marks drawn over the screenshot, cut out of a grab of the window at the image's own size,
// against a golden: ImageMagick finds the image by its blue, whose corners no mark covers.
// KESTROVA_UPDATE_GOLDENS=1 writes the golden from this run.
TEST_F(EditorWindowApp, ARestoredDocumentLooksLikeItsGolden) {
  std::optional<Subprocess> app;
  const std::string id = open_three_marks(app);
  ASSERT_FALSE(id.empty());
  const fs::path grab = sandbox_.root() / "grab.png", cut = sandbox_.root() / "cut.png";
  const std::string golden = std::string(KESTROVA_EDITOR_FIXTURES) + "/restored_marks.png";
  long differing = -1;
  // The window may still be painting its first frames: the grab is retried until it settles.
  test::poll(
      [&] {
        if (x({"import", "-window", id, grab.string()}).exit_code != 0) return false;
        auto box = test::run_command({"convert", grab.string(), "-fuzz", "3%", "-fill", "black", "+opaque",
                                      "#3366cc", "-format", "%@", "info:"});
        if (box.exit_code != 0 || box.out.empty()) return false;
        if (test::run_command(
                {"convert", grab.string(), "-crop", box.out, "+repage", "-resize", "300x220!", cut.string()})
                .exit_code != 0)
          return false;
        auto r =
            test::run_command({"compare", "-metric", "AE", "-fuzz", "2%", cut.string(), golden, "null:"});
        if (r.exit_code == 2) return false;  // no golden, or a cut it cannot read
        differing = std::atol(r.err.c_str());
        return differing <= 300 * 220 / 200;
      },
      std::chrono::seconds(30));
  if (std::getenv("KESTROVA_UPDATE_GOLDENS") != nullptr) {
    fs::create_directories(fs::path(golden).parent_path());
    fs::copy_file(cut, golden, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_LE(differing, 300 * 220 / 200);  // at most 0.5 % of the pixels
  EXPECT_GE(differing, 0);
}

// At zoom 1 the canvas shows the stage raster the export gives: a restored document with a gradient, a
// shadow and a layer, grabbed from the window, against the Ctrl+C copy. Both are placed by the screenshot's
// blue, which nothing covers.
TEST_F(EditorWindowApp, AtZoomOneTheStageShowsWhatTheExportGives) {
  const fs::path shot = make_png("shot.png", 300, 220);
  const std::string layer = test::png_data_url(60, 40, QColor(250, 200, 0));
  write_text(history_json_path(sandbox_.config_dir()),
             with_path(R"([{"id": "h1", "timestamp": 1, "originalPath": "{path}", "type": "screenshot",
   "editorState": {"annotations": [],
     "wallpaper": {"gradient": {"id": "custom", "colors": ["#10b981", "#f59e0b"], "angle": 135},
       "backgroundImage": null, "backgroundBlur": 0, "noise": 0, "padding": 40, "inset": 0, "corners": 0,
       "shadow": 40, "spacing": 10, "windowFrame": {"style": "none"}, "balance": false, "aspectRatio": "auto"},
     "layers": [{"id": "layer-1-1", "imageUrl": ")" +
                           layer + R"(", "naturalWidth": 60, "naturalHeight": 40,
       "edge": "right"}]}}])",
                       shot));
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id}).exit_code, 0);
  ASSERT_EQ(x({"xdotool", "key", "ctrl+0"}).exit_code, 0);
  const fs::path copied = sandbox_.root() / "copied.png";
  ASSERT_EQ(x({"xdotool", "key", "ctrl+c"}).exit_code, 0);
  ASSERT_TRUE(clipboard_png(copied, [] { return true; })) << app.stderr_text();
  // The blue screenshot's box: "WxH+X+Y".
  auto blue_box = [](const fs::path& png) {
    auto r = test::run_command({"convert", png.string(), "-fuzz", "3%", "-fill", "black", "+opaque",
                                "#3366cc", "-format", "%@", "info:"});
    return r.exit_code == 0 ? r.out : std::string();
  };
  auto origin = [](const std::string& box, int& x, int& y) {
    int w = 0, h = 0;
    return std::sscanf(box.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) == 4 && w == 300 && h == 220;
  };
  int ex = 0, ey = 0;
  ASSERT_TRUE(origin(blue_box(copied), ex, ey)) << blue_box(copied);
  const std::string size = test::run_command({"identify", "-format", "%wx%h", copied.string()}).out;
  const fs::path grab = sandbox_.root() / "grab.png", cut = sandbox_.root() / "cut.png";
  long differing = -1, pixels = 0;
  {
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &w, &h), 2) << size;
    pixels = long{w} * h;
  }
  // The stage raster lands after the first frame: the grab is retried until it shows.
  test::poll(
      [&] {
        if (x({"import", "-window", id, grab.string()}).exit_code != 0) return false;
        int gx = 0, gy = 0;
        if (!origin(blue_box(grab), gx, gy)) return false;
        if (test::run_command({"convert", grab.string(), "-crop",
                               fmt::format("{}+{}+{}", size, gx - ex, gy - ey), "+repage", cut.string()})
                .exit_code != 0)
          return false;
        auto r = test::run_command(
            {"compare", "-metric", "AE", "-fuzz", "3%", cut.string(), copied.string(), "null:"});
        if (r.exit_code == 2) return false;
        differing = std::atol(r.err.c_str());
        return differing <= pixels / 100;
      },
      std::chrono::seconds(30));
  EXPECT_GE(differing, 0);
  EXPECT_LE(differing, pixels / 100) << "of " << pixels;  // at most 1 % of the pixels
}

TEST_F(EditorWindowApp, TheOpenInEditorPickerOpensTheTypedPathAndOnlyOnceAtATime) {
  const fs::path shot = make_png("picked.png", 320, 200, "xc:#22aa55");
  Subprocess app({KESTROVA_BINARY}, options());
  ASSERT_TRUE(test::wait_for_serving_socket(sandbox_.instance_folder())) << app.stderr_text();
  auto intent = [&] {
    Subprocess second({KESTROVA_BINARY, "--intent", "open-in-editor"}, options());
    EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0);
  };
  auto count = [&](std::string_view text) {
    const auto lines = test::trace_texts(sandbox_.app_trace());
    return std::count(lines.begin(), lines.end(), text);
  };
  intent();
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "picker", "Open in Editor")) << app.stderr_text();
  std::string dialog;
  ASSERT_TRUE(test::poll(
      [&] {
        auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Open in Editor$"});
        dialog = r.out.substr(0, r.out.find('\n'));
        return r.exit_code == 0 && !dialog.empty();
      },
      std::chrono::seconds(20)));
  // A second ask while the dialog is open: the handler runs as its trace line is written, so once the line
  // is there, the keys typed next reach the dialog after it.
  intent();
  ASSERT_TRUE(test::poll(
      [&] {
        const auto lines = test::trace_texts(sandbox_.app_trace());
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                 return line.starts_with("instance ") && line.find("open-in-editor") != std::string::npos;
               }) == 2;
      },
      std::chrono::seconds(20)));
  const auto type_path = [&] {
    x({"xdotool", "windowfocus", "--sync", dialog});
    x({"xdotool", "key", "ctrl+a"});
    x({"xdotool", "type", "--delay", "10", shot.string()});
  };
  type_path();
  // A Return may first close the path completer's list, as it does for a user; then it is pressed again.
  // Under load a typed key can be lost: a wrong path brings Qt's warning, which a Return closes, and the
  // path is typed anew now and then.
  int returns = 0;
  ASSERT_TRUE(test::poll(
      [&] {
        if (x({"xdotool", "search", "--onlyvisible", "--name", "^Open in Editor$"}).exit_code == 0) {
          if (++returns % 4 == 0) type_path();
          x({"xdotool", "key", "Return"});
        }
        return test::wait_for_trace(sandbox_.app_trace(), "window", "editor", std::chrono::seconds(2))
            .has_value();
      },
      std::chrono::seconds(60)))
      << app.stderr_text();
  EXPECT_EQ(count("picker Open in Editor"), 1);
  const std::string editor = editor_window_id();
  ASSERT_FALSE(editor.empty());
  auto geometry = x({"xwininfo", "-id", editor});
  EXPECT_NE(geometry.out.find("Map State: IsViewable"), std::string::npos);
}

// Ctrl+C with nothing selected puts the finished picture on the clipboard: an untouched opaque capture comes
// back pixel for pixel.
TEST_F(EditorWindowApp, CtrlCCopiesTheUntouchedCaptureAsItsOwnPixels) {
  const fs::path shot = make_png("shot.png", 300, 220, "plasma:fractal");
  // The editor holds 8 bits a channel; a 16-bit fixture would differ by its low bits alone.
  ASSERT_EQ(test::run_command({"convert", shot.string(), "-depth", "8", shot.string()}).exit_code, 0);
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id}).exit_code, 0);
  ASSERT_EQ(x({"xdotool", "key", "ctrl+c"}).exit_code, 0);
  const fs::path copied = sandbox_.root() / "copied.png";
  const bool on_clipboard = test::poll(
      [&] {
        auto r = x(
            {"sh", "-c", fmt::format("xclip -selection clipboard -t image/png -o > '{}'", copied.string())});
        return r.exit_code == 0 && fs::exists(copied) && fs::file_size(copied) > 0;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(on_clipboard) << app.stderr_text();
  auto compared = test::run_command({"compare", "-metric", "AE", shot.string(), copied.string(), "null:"});
  EXPECT_EQ(compared.err, "0") << compared.out;
}

void EditorWindowApp::save_through_dialog(const std::string& editor, const fs::path& target, bool choose) {
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", editor}).exit_code, 0);
  ASSERT_EQ(x({"xdotool", "key", "ctrl+s"}).exit_code, 0);
  answer_save_dialog(target, choose);
}

// Saving goes through the dialog: a cancel writes nothing and the next Ctrl+S asks again; with the JPEG
// setting a typed .jpg is a quality-92 JPEG and a typed .png a PNG holding the untouched capture's own
// pixels; the folder saved into becomes the next start folder.
TEST_F(EditorWindowApp, SaveWritesWhatTheTypedNameSaysAndRemembersTheFolder) {
  const fs::path shot = make_png("shot.png", 300, 220, "plasma:fractal");
  ASSERT_EQ(test::run_command({"convert", shot.string(), "-depth", "8", shot.string()}).exit_code, 0);
  write_text(sandbox_.config_dir() / "config.json",
             R"({"onboarding": {"completed": true}, "screenshot": {"format": "jpeg"}})");
  const fs::path out = sandbox_.root() / "out";
  fs::create_directories(out);
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string editor = editor_window_id();
  ASSERT_FALSE(editor.empty());

  save_through_dialog(editor, out / "never.jpg", false);
  save_through_dialog(editor, out / "typed.png");
  save_through_dialog(editor, out / "typed.jpg");
  EXPECT_FALSE(fs::exists(out / "never.jpg"));
  auto same =
      test::run_command({"compare", "-metric", "AE", shot.string(), (out / "typed.png").string(), "null:"});
  EXPECT_EQ(same.err, "0") << same.out;
  EXPECT_EQ(test::run_command({"identify", "-format", "%m", (out / "typed.png").string()}).out, "PNG");
  EXPECT_EQ(test::run_command({"jpeginfo", "-c", (out / "typed.jpg").string()}).exit_code, 0);
  EXPECT_EQ(test::run_command({"identify", "-format", "%Q", (out / "typed.jpg").string()}).out, "92");

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0) << app.stderr_text();
  EXPECT_NE(read_text(sandbox_.config_dir() / "config.json")
                .find(fmt::format("\"screenshot\": \"{}\"", out.string())),
            std::string::npos);
}

// Ctrl+Backspace asks first; a cancel keeps everything, "Delete" removes the file and its entries and closes
// the editor.
TEST_F(EditorWindowApp, DeleteAsksThenRemovesTheScreenshotAndItsEntry) {
  const fs::path shot = make_png("shot.png", 300, 220);
  write_text(history_json_path(sandbox_.config_dir()), with_path(kOneMark, shot));
  std::optional<Subprocess> app;
  app.emplace(std::vector<std::string>{KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app->stderr_text();
  const std::string editor = editor_window_id();
  ASSERT_FALSE(editor.empty());
  auto answer = [&](const char* key) {
    std::string question;
    ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", editor}).exit_code, 0);
    ASSERT_EQ(x({"xdotool", "key", "ctrl+BackSpace"}).exit_code, 0);
    ASSERT_TRUE(test::poll(
        [&] {
          auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Delete Screenshot$"});
          question = r.out.substr(0, r.out.find('\n'));
          return r.exit_code == 0 && !question.empty();
        },
        std::chrono::seconds(20)));
    x({"xdotool", "windowfocus", "--sync", question});
    x({"xdotool", "key", key});
    ASSERT_TRUE(test::poll(
        [&] {
          return x({"xdotool", "search", "--onlyvisible", "--name", "^Delete Screenshot$"}).exit_code != 0;
        },
        std::chrono::seconds(20)));
  };
  answer("Escape");
  EXPECT_TRUE(fs::exists(shot));
  answer("Return");
  EXPECT_TRUE(test::poll([&] { return !fs::exists(shot); }, std::chrono::seconds(20))) << app->stderr_text();
  EXPECT_TRUE(test::poll(
      [&] {
        return x({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova$"}).exit_code != 0;
      },
      std::chrono::seconds(20)));
  auto items = read_history_items(history_json_path(sandbox_.config_dir()));
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
}

// Ctrl+P hands the finished picture, marks and all, to the helper's print dialog; with no print server
// Qt prints it to a PDF in the home folder.
TEST_F(EditorWindowApp, PrintSendsTheMarkedPictureToTheDialog) {
  const fs::path shot = make_png("shot.png", 300, 220, "xc:white");
  write_text(history_json_path(sandbox_.config_dir()), with_path(kOneMark, shot));
  test::SubprocessOptions o = options();
  o.env["HOME"] = sandbox_.root().string();
  o.env["CUPS_SERVER"] = (sandbox_.root() / "no-print-server.sock").string();
  Subprocess app({KESTROVA_BINARY, shot.string()}, o);
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string editor = editor_window_id();
  ASSERT_FALSE(editor.empty());
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", editor}).exit_code, 0);
  ASSERT_EQ(x({"xdotool", "key", "ctrl+p"}).exit_code, 0);
  std::string dialog;
  ASSERT_TRUE(test::poll(
      [&] {
        auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Print$"});
        dialog = r.out.substr(0, r.out.find('\n'));
        return r.exit_code == 0 && !dialog.empty();
      },
      std::chrono::seconds(60)))
      << app.stderr_text();
  x({"xdotool", "windowfocus", "--sync", dialog});
  x({"xdotool", "key", "Return"});
  const fs::path pdf = sandbox_.root() / "Kestrova Screenshot.pdf";
  ASSERT_TRUE(
      test::poll([&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; }, std::chrono::seconds(30)));
  const fs::path page = sandbox_.root() / "page";
  ASSERT_TRUE(test::poll(
      [&] {
        return test::run_command({"pdftoppm", "-png", "-r", "30", "-singlefile", pdf.string(), page.string()})
                   .exit_code == 0;
      },
      std::chrono::seconds(20)));
  // The mark's magenta is on the page.
  auto colours = test::run_command({"convert", page.string() + ".png", "-fuzz", "10%", "-fill", "black",
                                    "+opaque", "#FF00FF", "-format", "%[fx:mean]", "info:"});
  EXPECT_GT(std::stod(colours.out.empty() ? "0" : colours.out), 0.0) << colours.err;
}

// Ctrl+Shift+U uploads the finished picture as PNG and puts its link on the clipboard.
TEST_F(EditorWindowApp, UploadPutsTheLinkOnTheClipboard) {
  test::Subprocess server(
      {"/usr/bin/python3", KESTROVA_CLOUD_SCRIPTS "/cloud_servers.py", "rest", sandbox_.root().string()});
  const auto port = server.read_line(std::chrono::seconds(30));
  ASSERT_TRUE(port.has_value());
  write_text(
      sandbox_.config_dir() / "config.json",
      fmt::format(
          R"({{"onboarding": {{"completed": true}}, "cloud": {{"enabled": true, "activeProvider": "rest", "rest": {{
                 "url": "http://127.0.0.1:{}/upload", "responseUrlPath": "data.files[0].url"}}}}}})",
          *port));
  const fs::path shot = make_png("shot.png", 300, 220);
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string editor = editor_window_id();
  ASSERT_FALSE(editor.empty());
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", editor}).exit_code, 0);
  ASSERT_EQ(x({"xdotool", "key", "ctrl+shift+u"}).exit_code, 0);
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "editor", "uploaded")) << app.stderr_text();
  std::string link;
  EXPECT_TRUE(test::poll(
      [&] {
        link = x({"xclip", "-selection", "clipboard", "-o"}).out;
        return link.starts_with("https://files.example/");
      },
      std::chrono::seconds(20)))
      << link;
  EXPECT_TRUE(link.ends_with(".png")) << link;
  const std::string report = read_text(sandbox_.root() / "last.json");
  EXPECT_NE(report.find("image/png"), std::string::npos) << report;
  server.close_stdin();
  (void)server.wait();
}

TEST_F(EditorWindowApp, AnIndexThatDoesNotReadOpensEmptyWithAWordAndIsLeftAlone) {
  const fs::path shot = make_png("shot.png", 300, 220);
  std::string index = with_path(kThreeMarks, shot);
  index.replace(index.find("\"timestamp\": 1,"), 15, "\"timestamp\": 1, \"timestamp\": 1,");
  const fs::path file = history_json_path(sandbox_.config_dir());
  write_text(file, index);
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  EXPECT_TRUE(
      test::wait_for_stderr(app, fmt::format("[editor] could not read the history for {}: ", shot.string())));
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor"));
  EXPECT_EQ(read_text(file), index);
}

// A PNG whose header reads but whose pixels are cut off: the window built from the header while the
// picture decoded goes again with the word, and the next picture opens as usual.
TEST_F(EditorWindowApp, APictureThatDoesNotDecodeSaysSoAndLeavesNoWindow) {
  const fs::path whole = make_png("noise.png", 2400, 1600, "plasma:");
  const std::string bytes = read_text(whole);
  ASSERT_GT(bytes.size(), 4096U);
  const fs::path cut = sandbox_.root() / "cut.png";
  write_text(cut, std::string_view(bytes).substr(0, bytes.size() / 2));
  Subprocess app({KESTROVA_BINARY, cut.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "notification", "Unable to Open Screenshot"))
      << app.stderr_text();
  const bool gone = test::poll(
      [&] {
        auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova$"});
        return r.exit_code != 0 || r.out.empty();
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(gone) << "a half-open editor stayed";
  const auto lines = test::trace_texts(sandbox_.app_trace());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "window editor"), 0);

  Subprocess second({KESTROVA_BINARY, whole.string()}, options());
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  EXPECT_FALSE(editor_window_id().empty());
}

TEST_F(EditorWindowApp, AClipboardImageBecomesAScreenshotFileTheEditorOpens) {
  Subprocess app({KESTROVA_BINARY}, options());
  ASSERT_TRUE(test::wait_for_serving_socket(sandbox_.instance_folder())) << app.stderr_text();
  auto intent = [&] {
    Subprocess second({KESTROVA_BINARY, "--intent", "open-clipboard-in-editor"}, options());
    EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0);
  };
  {
    Subprocess text({"/bin/sh", "-c", "printf hello | exec xclip -quiet -selection clipboard"}, options());
    ASSERT_TRUE(test::poll(
        [&] {
          return x({"xclip", "-o", "-selection", "clipboard"}).out == "hello";
        },
        std::chrono::seconds(10)));
    intent();
    EXPECT_TRUE(test::wait_for_stderr(app, "[editor] clipboard has no image"));
  }
  const fs::path png = make_png("clip.png", 120, 90, "xc:#cc3366");
  Subprocess clip({test::find_program("xclip"), "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                   png.string()},
                  options());
  ASSERT_TRUE(test::poll(
      [&] {
        return x({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).out.find("image/png") !=
               std::string::npos;
      },
      std::chrono::seconds(10)));
  const fs::path folder = pictures() / "Kestrova";
  auto screenshots = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    // The file is written under a hidden temporary name and renamed into place: only what a user sees.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      std::string name = e.path().filename().string();
      if (!name.starts_with('.')) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  intent();
  ASSERT_TRUE(test::poll([&] { return screenshots().size() == 1; }, std::chrono::seconds(20)));
  const std::string first = screenshots().front();
  EXPECT_TRUE(first.starts_with("Screenshot ") && first.ends_with(".png")) << first;
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor"));
  // The name is taken now: the next one is numbered, never written over.
  intent();
  ASSERT_TRUE(test::poll([&] { return screenshots().size() == 2; }, std::chrono::seconds(20)));
  const auto names = screenshots();
  const bool numbered = std::any_of(names.begin(), names.end(),
                                    [](const std::string& n) { return n.find(" (1)") != std::string::npos; });
  // Two names a second apart may both be free; a clash is numbered.
  EXPECT_TRUE(numbered || names[0] != names[1]);
  auto identify = test::run_command({"identify", "-format", "%wx%h", (folder / names.back()).string()});
  EXPECT_EQ(identify.out, "120x90");
}

TEST_F(EditorWindowApp, TheSizeUnderAWindowManagerFollowsItsWorkArea) {
  test::Openbox openbox(x_);
  ASSERT_TRUE(openbox.ok());
  const fs::path big = make_png("big.png", 3000, 2000);
  Subprocess app({KESTROVA_BINARY, big.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const auto area = x({"xprop", "-root", "_NET_WORKAREA"});
  int ax = 0, ay = 0, aw = 0, ah = 0;
  ASSERT_EQ(std::sscanf(area.out.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &ax, &ay, &aw, &ah), 4)
      << area.out;
  // 3000 × 2000 in (aw − 80) × (ah − 80): the height limits, 40 px of it the title bar.
  const double max_w = aw - 80, max_h = ah - 80;
  const double f = std::min(max_w / 3000, (max_h - 40) / 2000);
  const int expected_w = static_cast<int>(std::clamp(std::floor(3000 * f), std::min(max_w, 950.0), max_w));
  const int expected_h =
      static_cast<int>(std::clamp(std::floor(2000 * f) + 40, std::min(max_h, 650.0), max_h));
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  std::string geometry;
  EXPECT_TRUE(test::poll(
      [&] {
        geometry = x({"xdotool", "getwindowgeometry", id}).out;
        return geometry.find(fmt::format("Geometry: {}x{}", expected_w, expected_h)) != std::string::npos;
      },
      std::chrono::seconds(10)))
      << geometry;
}

TEST_F(EditorWindowApp, ARectangleDrawnByDragIsCopiedAndItsUndoCopiesTheSource) {
  const fs::path shot = sandbox_.root() / "shot.png";
  ASSERT_EQ(test::run_command({"convert", "-size", "300x220", "xc:#3366cc", shot.string()}).exit_code, 0);
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  const auto [cx, cy] = window_centre(x_, id);
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id}).exit_code, 0);
  // The screenshot lies around the window's centre at any fitted zoom.
  ASSERT_EQ(x({"xdotool",
               "key",
               "r",
               "mousemove",
               "--sync",
               std::to_string(cx - 40),
               std::to_string(cy - 20),
               "mousedown",
               "1",
               "mousemove",
               "--sync",
               std::to_string(cx),
               std::to_string(cy),
               "mousemove",
               "--sync",
               std::to_string(cx + 40),
               std::to_string(cy + 30),
               "mouseup",
               "1",
               "key",
               "ctrl+c"})
                .exit_code,
            0);
  const fs::path drawn = sandbox_.root() / "drawn.png";
  ASSERT_TRUE(clipboard_png(drawn, [&] { return red_pixels(drawn) > 100; })) << app.stderr_text();
  EXPECT_EQ(test::run_command({"identify", "-format", "%wx%h", drawn.string()}).out, "300x220");
  EXPECT_EQ(pixel(drawn, 2, 2), "3366CCFF");
  EXPECT_EQ(pixel(drawn, 297, 217), "3366CCFF");
  // The middle of an outlined box keeps the screenshot.
  EXPECT_EQ(pixel(drawn, 150, 112), "3366CCFF");

  ASSERT_EQ(x({"xdotool", "key", "ctrl+z", "key", "ctrl+c"}).exit_code, 0);
  const fs::path undone = sandbox_.root() / "undone.png";
  EXPECT_TRUE(clipboard_png(undone, [&] { return difference(shot, undone) == "0"; }))
      << difference(shot, undone);
}

TEST_F(EditorWindowApp, TextTypedInPlaceReachesTheHistoryEntry) {
  const fs::path shot = make_png("shot.png", 300, 220);
  const fs::path index = history_json_path(sandbox_.config_dir());
  write_text(
      index,
      with_path(R"([{"id": "h1", "timestamp": 1, "originalPath": "{path}", "type": "screenshot"}])", shot));
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  const auto [cx, cy] = window_centre(x_, id);
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id}).exit_code, 0);
  ASSERT_EQ(x({"xdotool", "key", "t", "mousemove", "--sync", std::to_string(cx - 60), std::to_string(cy - 20),
               "click", "1"})
                .exit_code,
            0);
  ASSERT_TRUE(type_text("Hello"));
  ASSERT_EQ(x({"xdotool", "key", "Return"}).exit_code, 0);
  EXPECT_TRUE(test::poll([&] { return read_text(index).find(R"("text": "Hello")") != std::string::npos; },
                         std::chrono::seconds(20)))
      << read_text(index) << app.stderr_text();
}

// Ctrl with a press pans whatever the tool and leaves the mark under the pointer alone; with a text open,
// a press elsewhere only commits it, and the keys after it start no second text.
TEST_F(EditorWindowApp, CtrlPressPansAndAPressWithTextOpenOnlyCommits) {
  const fs::path shot = make_png("shot.png", 300, 220);
  const fs::path index = history_json_path(sandbox_.config_dir());
  write_text(
      index,
      with_path(R"([{"id": "h1", "timestamp": 1, "originalPath": "{path}", "type": "screenshot"}])", shot));
  Subprocess app({KESTROVA_BINARY, shot.string()}, options());
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) << app.stderr_text();
  const std::string id = editor_window_id();
  ASSERT_FALSE(id.empty());
  const auto [cx, cy] = window_centre(x_, id);
  const auto at = [&](int dx, int dy) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(cx + dx), std::to_string(cy + dy)};
  };
  const auto run = [&](std::vector<std::vector<std::string>> steps) {
    std::vector<std::string> argv{"xdotool"};
    for (auto& step : steps) argv.insert(argv.end(), step.begin(), step.end());
    return x(argv).exit_code;
  };
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id}).exit_code, 0);
  ASSERT_EQ(run({{"key", "r"}, at(-40, -20), {"mousedown", "1"}, at(0, 0), at(40, 30), {"mouseup", "1"}}), 0);
  ASSERT_TRUE(test::poll([&] { return read_text(index).find(R"("type": "rectangle")") != std::string::npos; },
                         std::chrono::seconds(20)))
      << read_text(index);
  const std::string drawn = read_text(index);

  // On the rectangle's corner with the select tool: without Ctrl this drag would move it.
  ASSERT_EQ(run({{"key", "v"},
                 at(-40, -20),
                 {"keydown", "ctrl", "mousedown", "1"},
                 at(-10, -30),
                 {"mouseup", "1", "keyup", "ctrl"}}),
            0);
  // A text typed, then a press elsewhere, then keys: only the text is new.
  ASSERT_EQ(run({{"key", "t"}, at(-60, 60), {"click", "1"}}), 0);
  ASSERT_TRUE(type_text("Hi"));
  ASSERT_EQ(run({at(60, -60), {"click", "1"}, {"type", "--delay", "20", "Q"}}), 0);
  // A last rectangle marks the end of everything sent before it.
  ASSERT_EQ(run({{"key", "r"}, at(50, 40), {"mousedown", "1"}, at(60, 50), at(70, 60), {"mouseup", "1"}}), 0);
  std::string last;
  ASSERT_TRUE(test::poll(
      [&] {
        last = read_text(index);
        std::size_t rectangles = 0;
        for (std::size_t at = 0; (at = last.find(R"("type": "rectangle")", at)) != std::string::npos; ++at)
          ++rectangles;
        return rectangles == 2;
      },
      std::chrono::seconds(20)))
      << last << app.stderr_text();
  EXPECT_NE(last.find(R"("text": "Hi")"), std::string::npos) << last;
  EXPECT_EQ(last.find(R"("text": "Q")"), std::string::npos) << last;
  // The first rectangle is where it was drawn: its stored entry is unchanged.
  const auto first_rectangle = [](const std::string& text) {
    const std::size_t start = text.rfind('{', text.find(R"("type": "rectangle")"));
    return text.substr(start, text.find('}', start) - start);
  };
  EXPECT_EQ(first_rectangle(last), first_rectangle(drawn));
}

}  // namespace
}  // namespace kestrova
