// The editor's commands through the real application under Xvfb, driven by keys and clicks as a user
// would: a text still being typed reaches what the toolbar's commands make of the document, an edit after a
// crop is undone without undoing the crop, Escape drops a drawn crop rectangle, "close on copy" closes
// the window once the picture is on the clipboard, and a save over a picture killed halfway is undone by
// the next start.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/annotation/editor_document.h"
#include "app/history/history_store.h"
#include "app/ui/title_bar.h"
#include "support/app_trace.h"
#include "support/editor_app.h"
#include "support/editor_layers.h"
#include "support/small_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::Subprocess;

// Pixels within 10 % of #FF3B30, the colour the tools draw in by default.
long red_pixels(const fs::path& png) {
  const auto r = test::run_command({"convert", png.string(), "-alpha", "off", "-fuzz", "10%", "-fill",
                                    "black", "+opaque", "#FF3B30", "-fill", "white", "-opaque", "#FF3B30",
                                    "-format", "%[fx:round(mean*w*h)]", "info:"});
  return std::atol(r.out.c_str());
}

std::string image_size(const fs::path& png) {
  return test::run_command({"identify", "-format", "%wx%h", png.string()}).out;
}

// The toolbar's command buttons, in their order after Capture & Attach.
enum class Command { Undo, Redo, Copy, Save, Upload, Pin };

class EditorCommandsApp : public test::EditorAppTest {
 protected:
  // The application on a 300 × 220 blue screenshot with a history entry whose marks are `annotations` (a
  // JSON array); false when the editor did not show.
  bool open_editor(std::string_view annotations = "[]") {
    if (shot_.empty()) shot_ = make_png("shot.png", 300, 220);
    test::write_text_file(
        history_json_path(sandbox_.config_dir()),
        fmt::format(R"([{{"id": "h1", "timestamp": 1, "originalPath": "{}", "type": "screenshot",
                        "editorState": {{"annotations": {}}}}}])",
                    shot_.string(), annotations));
    app_.emplace(std::vector<std::string>{KESTROVA_BINARY, shot_.string()}, options());
    if (!test::wait_for_trace(sandbox_.app_trace(), "window", "editor")) return false;
    editor_ = editor_window_id();
    if (editor_.empty()) return false;
    box_ = test::window_rect(x_.env(), editor_);
    return x({"xdotool", "windowfocus", "--sync", editor_}).exit_code == 0;
  }
  // xdotool steps in one call; `at` moves the pointer relative to the window's centre, where the screenshot
  // lies at any fitted zoom.
  std::vector<std::string> at(int dx, int dy) const {
    return {"mousemove", "--sync", std::to_string(box_.center().x() + dx),
            std::to_string(box_.center().y() + dy)};
  }
  int run(const std::vector<std::vector<std::string>>& steps) const {
    std::vector<std::string> argv{"xdotool"};
    for (const auto& step : steps) argv.insert(argv.end(), step.begin(), step.end());
    return x(argv).exit_code;
  }
  // A click on a command button of the title bar: 24 px buttons 4 px apart from 8 px in, with a 1 px
  // divider after the ten drawing tools and one after Capture & Attach (crop, wallpaper, capture).
  int click(Command command) const {
    constexpr int kStep = 24 + 4, kDivider = 1 + 4;
    const int undo_left = 8 + 10 * kStep + kDivider + 3 * kStep + kDivider;
    const int bx = undo_left + static_cast<int>(command) * kStep + 12;
    return run({{"mousemove", "--sync", std::to_string(box_.x() + bx),
                 std::to_string(box_.y() + kTitleBarHeight / 2)},
                {"click", "1"}});
  }
  // Drags the crop tool's rectangle over the middle 200 × 140 window pixels.
  int draw_crop() const {
    return run({{"key", "c"}, at(-100, -70), {"mousedown", "1"}, at(0, 0), at(100, 70), {"mouseup", "1"}});
  }
  // The next Ctrl+C's picture, once `ready` holds for it; the clipboard is empty before the first.
  bool copy(
      const fs::path& to, const std::function<bool()>& ready = [] { return true; }) const {
    return x({"xdotool", "key", "ctrl+c"}).exit_code == 0 && clipboard_png(to, ready);
  }
  std::string stderr_text() { return app_ ? app_->stderr_text() : std::string(); }
  // The application on a 900 × 600 screenshot whose every pixel differs from its neighbours (a picture
  // shifted by any offset shows), a rectangle drawn in the middle and the middle cropped.
  bool open_marked_and_cropped() {
    shot_ = sandbox_.root() / "shot.png";
    const auto made =
        test::run_command({"convert", "-size", "900x600", "xc:", "-sparse-color", "bilinear",
                           "0,0 #102030 899,0 #F06010 0,599 #10C0F0 899,599 #F0F0F0", shot_.string()});
    return made.exit_code == 0 && open_editor() &&
           run({{"key", "r"}, at(-30, -20), {"mousedown", "1"}, at(0, 0), at(30, 20), {"mouseup", "1"}}) ==
               0 &&
           draw_crop() == 0 && x({"xdotool", "key", "Return"}).exit_code == 0;
  }
  // Another owner takes the clipboard, so that only a later copy can be read from it.
  bool clear_clipboard() const {
    return x({"sh", "-c", "printf cleared | xclip -selection clipboard >/dev/null 2>&1"}).exit_code == 0;
  }
  static bool same_pixels(const fs::path& a, const fs::path& b) {
    return test::run_command({"compare", "-metric", "AE", a.string(), b.string(), "null:"}).err == "0";
  }

  fs::path shot_;
  std::optional<Subprocess> app_;
  std::string editor_;
  QRect box_;
};

// Where the typed text is looked for after the clicks.
enum class Output { Clipboard, SavedFile, Pin, History };

struct TypedCase {
  const char* name;
  bool rectangle_first;  // a mark drawn before the text, so that Undo has something to take back
  std::vector<Command> clicks;
  Output output;
};
void PrintTo(const TypedCase& c, std::ostream* os) {
  *os << c.name;
}

class TypedTextReachesTheCommand : public EditorCommandsApp,
                                   public ::testing::WithParamInterface<TypedCase> {};

// A text typed in place and left open, without Enter, then a toolbar command: the command sees the text.
TEST_P(TypedTextReachesTheCommand, WithoutEnter) {
  const TypedCase& c = GetParam();
  ASSERT_TRUE(open_editor()) << stderr_text();
  if (c.rectangle_first) {
    ASSERT_EQ(run({{"key", "r"}, at(40, 30), {"mousedown", "1"}, at(60, 50), at(80, 70), {"mouseup", "1"}}),
              0);
  }
  ASSERT_EQ(run({{"key", "t"}, at(-60, -20), {"click", "1"}}), 0);
  ASSERT_TRUE(type_text("Hello"));
  for (Command command : c.clicks) ASSERT_EQ(click(command), 0);
  const fs::path out = sandbox_.root() / "out.png";
  switch (c.output) {
    case Output::Clipboard:
      EXPECT_TRUE(clipboard_png(out, [&] { return red_pixels(out) > 20; }))
          << red_pixels(out) << " red pixels\n"
          << stderr_text();
      break;
    case Output::SavedFile:
      answer_save_dialog(out);
      EXPECT_GT(red_pixels(out), 20) << stderr_text();
      break;
    case Output::Pin: {
      std::string pin;
      ASSERT_TRUE(test::poll(
          [&] { return !(pin = test::visible_window(x_.env(), "Kestrova pinned screenshot")).empty(); },
          std::chrono::seconds(30)))
          << stderr_text();
      EXPECT_TRUE(test::poll(
          [&] {
            return x({"import", "-window", pin, out.string()}).exit_code == 0 && red_pixels(out) > 20;
          },
          std::chrono::seconds(20)))
          << red_pixels(out) << " red pixels\n"
          << stderr_text();
      break;
    }
    case Output::History: {
      const fs::path index = history_json_path(sandbox_.config_dir());
      EXPECT_TRUE(test::poll(
          [&] { return test::read_text_file(index).find(R"("text": "Hello")") != std::string::npos; },
          std::chrono::seconds(20)))
          << test::read_text_file(index) << stderr_text();
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Toolbar, TypedTextReachesTheCommand,
    ::testing::Values(TypedCase{"Copy", false, {Command::Copy}, Output::Clipboard},
                      TypedCase{"Save", false, {Command::Save}, Output::SavedFile},
                      TypedCase{"Pin", false, {Command::Pin}, Output::Pin},
                      // Undo takes back the text as its own step; Redo brings it back.
                      TypedCase{"UndoThenRedo", true, {Command::Undo, Command::Redo}, Output::History}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

struct EditAfterCrop {
  const char* name;
  std::vector<std::string> keys;  // after the crop
};
void PrintTo(const EditAfterCrop& c, std::ostream* os) {
  *os << c.name;
}

class AnEditAfterACrop : public EditorCommandsApp, public ::testing::WithParamInterface<EditAfterCrop> {};

// A crop, then an edit of the marks and Ctrl+Z: the edit is undone, the picture stays cropped.
TEST_P(AnEditAfterACrop, IsUndoneAndTheCropStays) {
  // A red frame in the screenshot's middle, inside any crop of the middle of the window.
  ASSERT_TRUE(open_editor(
      R"([{"type": "rectangle", "id": "ann-1", "x": 120, "y": 90, "width": 60, "height": 40,
           "stroke": "#FF3B30", "strokeWidth": 6}])"))
      << stderr_text();
  ASSERT_EQ(draw_crop(), 0);
  std::vector<std::string> keys{"xdotool", "key", "Return"};
  keys.insert(keys.end(), GetParam().keys.begin(), GetParam().keys.end());
  keys.insert(keys.end(), {"ctrl+z", "Escape"});
  ASSERT_EQ(x(keys).exit_code, 0);
  const fs::path out = sandbox_.root() / "out.png";
  ASSERT_TRUE(copy(out)) << stderr_text();
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(image_size(out).c_str(), "%dx%d", &w, &h), 2) << image_size(out);
  EXPECT_LT(w, 300) << "the crop was undone";
  EXPECT_LT(h, 220) << "the crop was undone";
  EXPECT_GT(red_pixels(out), 100) << "the mark did not come back";
}

INSTANTIATE_TEST_SUITE_P(Marks, AnEditAfterACrop,
                         ::testing::Values(EditAfterCrop{"Delete", {"ctrl+a", "Delete"}},
                                           EditAfterCrop{"Cut", {"ctrl+a", "ctrl+x"}},
                                           EditAfterCrop{"Paste", {"ctrl+a", "ctrl+c", "ctrl+v"}}),
                         [](const ::testing::TestParamInfo<EditAfterCrop>& info) {
                           return std::string(info.param.name);
                         });

// Escape removes a drawn crop rectangle: the Enter after it crops nothing.
TEST_F(EditorCommandsApp, EscapeDropsTheCropRectangle) {
  ASSERT_TRUE(open_editor()) << stderr_text();
  ASSERT_EQ(draw_crop(), 0);
  ASSERT_EQ(x({"xdotool", "key", "Escape", "key", "Return"}).exit_code, 0);
  const fs::path out = sandbox_.root() / "out.png";
  ASSERT_TRUE(copy(out)) << stderr_text();
  EXPECT_EQ(image_size(out), "300x220");
}

// A 900 × 600 capture marked, cropped and closed opens again as it was closed: the crop's picture with the
// mark where it was drawn, not the whole capture with the mark moved. "Close on copy" closes the editor
// with the picture it showed on the clipboard.
TEST_F(EditorCommandsApp, ACroppedCaptureReopensCroppedWithItsMarks) {
  test::write_text_file(sandbox_.config_dir() / "config.json",
                        R"({"onboarding": {"completed": true}, "screenshot": {"closeOnCopy": true}})");
  ASSERT_TRUE(open_marked_and_cropped()) << stderr_text();
  const fs::path closed = sandbox_.root() / "closed.png";
  ASSERT_TRUE(copy(closed, [&] { return red_pixels(closed) > 20; })) << stderr_text();
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(image_size(closed).c_str(), "%dx%d", &w, &h), 2) << image_size(closed);
  ASSERT_LT(w, 900);
  ASSERT_LT(h, 600);
  ASSERT_TRUE(test::poll([&] { return test::visible_window(x_.env(), "Kestrova").empty(); },
                         std::chrono::seconds(20)))
      << "the editor stayed open";
  const fs::path index = history_json_path(sandbox_.config_dir());
  EXPECT_TRUE(test::poll([&] { return test::read_text_file(index).find(R"("crop")") != std::string::npos; },
                         std::chrono::seconds(20)))
      << test::read_text_file(index);

  // Opened again (the running application is handed the path), then copied as it shows; the first copy
  // leaves the clipboard first, so that only the second can match.
  ASSERT_TRUE(clear_clipboard());
  Subprocess again({KESTROVA_BINARY, shot_.string()}, options());
  editor_ = editor_window_id();
  ASSERT_FALSE(editor_.empty()) << stderr_text();
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", editor_}).exit_code, 0);
  const fs::path reopened = sandbox_.root() / "reopened.png";
  // The reopened picture is decoded off the UI thread, and a Ctrl+C before it shows copies nothing: on a
  // loaded machine the key is pressed again until the clipboard holds what was closed.
  const auto copied_within = [&](std::chrono::seconds wait) {
    return x({"xdotool", "key", "ctrl+c"}).exit_code == 0 &&
           test::poll(
               [&] {
                 const auto r =
                     x({"sh", "-c",
                        fmt::format("xclip -selection clipboard -t image/png -o > '{}'", reopened.string())});
                 return r.exit_code == 0 && fs::exists(reopened) && fs::file_size(reopened) > 0 &&
                        same_pixels(closed, reopened);
               },
               wait);
  };
  EXPECT_TRUE(test::poll([&] { return copied_within(std::chrono::seconds(3)); }, std::chrono::seconds(30)))
      << image_size(reopened) << " reopened, " << image_size(closed) << " closed\n"
      << stderr_text();
}

// A cropped picture pinned from the editor: closing the pin opens the editor again on the same picture and
// marks, cut once, not cut again by the crop the document keeps, which the next edit still stores.
TEST_F(EditorCommandsApp, ClosingAPinOfACroppedPictureReopensItAsItWas) {
  ASSERT_TRUE(open_marked_and_cropped()) << stderr_text();
  const fs::path index = history_json_path(sandbox_.config_dir());
  auto stored = [&]() -> std::optional<PersistedEditorState> {
    auto items = read_history_items(index);
    if (!items || items->empty() || !items->front().editor_state) return std::nullopt;
    auto document = read_editor_state(*items->front().editor_state);
    return document ? std::optional(*document) : std::nullopt;
  };
  std::optional<ImageCrop> crop;
  ASSERT_TRUE(test::poll(
      [&] {
        auto document = stored();
        return document && (crop = document->crop).has_value();
      },
      std::chrono::seconds(20)));
  const fs::path before = sandbox_.root() / "before.png";
  ASSERT_TRUE(copy(before, [&] { return red_pixels(before) > 20; })) << stderr_text();
  ASSERT_EQ(click(Command::Pin), 0);
  std::string pin;
  ASSERT_TRUE(test::poll(
      [&] { return !(pin = test::visible_window(x_.env(), "Kestrova pinned screenshot")).empty(); },
      std::chrono::seconds(30)))
      << stderr_text();
  ASSERT_TRUE(test::poll([&] { return test::visible_window(x_.env(), "Kestrova").empty(); },
                         std::chrono::seconds(20)));
  // The close button shows while the pointer is over the pin: 24 px, 6 px in from the top-right corner.
  const QRect r = test::window_rect(x_.env(), pin);
  ASSERT_EQ(
      run({{"mousemove", "--sync", std::to_string(r.center().x()), std::to_string(r.center().y())},
           {"mousemove", "--sync", std::to_string(r.right() - 6 - 12), std::to_string(r.top() + 6 + 12)},
           {"click", "1"}}),
      0);
  editor_ = editor_window_id();
  ASSERT_FALSE(editor_.empty()) << stderr_text();
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", editor_}).exit_code, 0);
  ASSERT_TRUE(clear_clipboard());
  const fs::path after = sandbox_.root() / "after.png";
  EXPECT_TRUE(copy(after, [&] { return same_pixels(before, after); }))
      << image_size(after) << " after, " << image_size(before) << " before\n"
      << stderr_text();
  ASSERT_EQ(run({{"key", "r"}, at(-10, -10), {"mousedown", "1"}, at(0, 0), at(10, 10), {"mouseup", "1"}}), 0);
  std::optional<PersistedEditorState> document;
  ASSERT_TRUE(test::poll(
      [&] {
        document = stored();
        return document && document->annotations.size() == 2;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(document->crop, crop);
}

// With "close on copy" on, Ctrl+C puts the picture on the clipboard and closes the editor; the
// application stays, holding the clipboard.
TEST_F(EditorCommandsApp, CloseOnCopyClosesTheEditorOnceCopied) {
  test::write_text_file(sandbox_.config_dir() / "config.json",
                        R"({"onboarding": {"completed": true}, "screenshot": {"closeOnCopy": true}})");
  ASSERT_TRUE(open_editor()) << stderr_text();
  const fs::path out = sandbox_.root() / "out.png";
  ASSERT_TRUE(copy(out)) << stderr_text();
  EXPECT_EQ(image_size(out), "300x220");
  EXPECT_TRUE(test::poll([&] { return test::visible_window(x_.env(), "Kestrova").empty(); },
                         std::chrono::seconds(20)))
      << "the editor stayed open";
}

// The state letter of a process ("T" when stopped), empty once it is gone.
std::string process_state(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(in, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

class SaveKilledHalfway : public EditorCommandsApp, public ::testing::WithParamInterface<int> {};

// The user saves over the picture they opened and the application is killed while the new bytes go over
// the old ones (it stops itself after that many bytes, then SIGKILL): the file is left cut or mixed. The
// next start puts the old picture back, whole, in the same file, and says so once.
TEST_P(SaveKilledHalfway, TheNextStartPutsTheOldPictureBack) {
  shot_ = make_png("shot.png", 800, 600, "xc:");
  ASSERT_EQ(test::run_command({"mogrify", "+noise", "Random", shot_.string()}).exit_code, 0);
  const std::string old_bytes = test::read_text_file(shot_);
  extra_env_["KESTROVA_SAVE_STOP_AFTER_BYTES"] = std::to_string(GetParam());
  ASSERT_TRUE(open_editor()) << stderr_text();
  ASSERT_EQ(click(Command::Save), 0);

  // The path of the open picture typed in the dialog, Return until Qt asks whether to replace it, then Yes
  // in that question: Tab from its default (No) and Space (Qt's "y" is not taken by every build's question).
  const auto save_windows = [&] {
    auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Save Screenshot$"});
    std::vector<std::string> ids;
    std::istringstream lines(r.exit_code == 0 ? r.out : "");
    for (std::string id; std::getline(lines, id);) ids.push_back(id);
    return ids;
  };
  std::vector<std::string> open;
  std::map<std::string, std::chrono::steady_clock::time_point> answered;  // question: when seen or answered
  ASSERT_TRUE(test::poll([&] { return (open = save_windows()).size() == 1; }, std::chrono::seconds(20)));
  const std::string dialog = open.front();
  ASSERT_EQ(
      run({{"windowfocus", "--sync", dialog}, {"key", "ctrl+a"}, {"type", "--delay", "10", shot_.string()}}),
      0);
  // Each key waits for what the last one opened: a loaded machine shows the question late, and keys sent
  // meanwhile go to the wrong window (a second Return opens a second question; No is the default).
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_key{};
  ASSERT_TRUE(test::poll(
      [&] {
        if (process_state(app_->pid()) == "T") return true;
        open = save_windows();
        const auto question =
            std::find_if(open.begin(), open.end(), [&](const auto& id) { return id != dialog; });
        const auto now = Clock::now();
        if (question != open.end()) {
          // Seen first now: answered on a later look, once it has settled.
          const auto seen = answered.emplace(*question, now).first;
          if (now - seen->second > std::chrono::milliseconds(300) &&
              now - last_key > std::chrono::seconds(2)) {
            seen->second = now;
            last_key = now;
            run({{"windowfocus", "--sync", *question}, {"key", "Tab"}, {"key", "space"}});
          }
        } else if (!open.empty() && now - last_key > std::chrono::seconds(2)) {
          last_key = now;
          x({"xdotool", "key", "Return"});
        }
        return false;
      },
      std::chrono::seconds(60)))
      << "save windows open: " << open.size() << ", questions seen: " << answered.size()
      << ", process state: " << process_state(app_->pid()) << "\n"
      << stderr_text();
  EXPECT_NE(test::read_text_file(shot_), old_bytes) << "stopped before the picture was touched";
  ::kill(app_->pid(), SIGKILL);
  app_->wait(std::chrono::seconds(20));
  app_.reset();

  extra_env_.clear();
  Subprocess again({KESTROVA_BINARY}, options());
  EXPECT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "startup", "saves-restored 1"))
      << again.stderr_text();
  EXPECT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "notification", "Unfinished saves undone"));
  EXPECT_EQ(test::read_text_file(shot_), old_bytes);
  EXPECT_TRUE(test::names_in(sandbox_.config_dir() / "unfinished-saves").empty());
  ::kill(again.pid(), SIGTERM);
  EXPECT_EQ(again.wait(std::chrono::seconds(20)), 0) << again.stderr_text();
}

// Early in the file, past the first compressed block, and well inside the picture data.
INSTANTIATE_TEST_SUITE_P(Points, SaveKilledHalfway, ::testing::Values(4096, 65536, 200000));

}  // namespace
}  // namespace kestrova
