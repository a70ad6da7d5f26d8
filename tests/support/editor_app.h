#pragma once
// The application on one screenshot under Xvfb, as the editor's whole-program tests drive it: a sandbox
// whose config has the first-start welcome done, xdotool and ImageMagick run against the test's display,
// and the editor window found by its title.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

class EditorAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sandbox_.config_dir());
    // Only the editor is on screen: the welcome window is done.
    std::ofstream(sandbox_.config_dir() / "config.json") << R"({"onboarding": {"completed": true}})";
  }

  // The variables of this test's display and `extra_env_` over the sandbox's GUI environment.
  [[nodiscard]] SubprocessOptions options() const {
    auto o = sandbox_.gui_options();
    for (const auto& [k, v] : x_.env()) o.env[k] = v;
    for (const auto& [k, v] : extra_env_) o.env[k] = v;
    return o;
  }
  // A command against the test's display, with `extra_env_` set.
  CommandResult x(std::vector<std::string> argv) const {
    auto env = x_.env();
    for (const auto& [k, v] : extra_env_) env[k] = v;
    return run_command(std::move(argv), env);
  }
  // A `w` × `h` PNG in the sandbox drawn by ImageMagick from `spec` ("xc:#3366cc": one colour).
  std::filesystem::path make_png(const std::string& name, int w, int h,
                                 const std::string& spec = "xc:#3366cc") {
    const std::filesystem::path path = sandbox_.root() / name;
    EXPECT_EQ(run_command({"convert", "-size", fmt::format("{}x{}", w, h), spec, path.string()}).exit_code,
              0);
    return path;
  }
  // The visible editor window's X id; empty when none showed within 20 s.
  std::string editor_window_id() const {
    std::string id;
    poll(
        [&] {
          auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova$"});
          if (r.exit_code != 0 || r.out.empty()) return false;
          id = r.out.substr(0, r.out.find('\n'));
          return true;
        },
        std::chrono::seconds(20));
    return id;
  }
  // The clipboard's PNG written to `to`, once `ready` holds for it (20 s at most).
  bool clipboard_png(const std::filesystem::path& to, const std::function<bool()>& ready) const {
    return poll(
        [&] {
          auto r =
              x({"sh", "-c", fmt::format("xclip -selection clipboard -t image/png -o > '{}'", to.string())});
          return r.exit_code == 0 && std::filesystem::exists(to) && std::filesystem::file_size(to) > 0 &&
                 ready();
        },
        std::chrono::seconds(20));
  }
  // Types `text` into the focused window, tried again while xdotool fails (a keymap change under load).
  bool type_text(const std::string& text) const {
    return poll(
        [&] {
          return x({"xdotool", "type", "--delay", "20", text}).exit_code == 0;
        },
        std::chrono::seconds(5));
  }

  // Answers the open "Save Screenshot" dialog: `target` typed in place of the suggested name, then waits
  // until the application reports that file saved; `choose` false presses Escape and waits until it is gone.
  void answer_save_dialog(const std::filesystem::path& target, bool choose = true) const {
    auto dialog_id = [&] {
      auto r = x({"xdotool", "search", "--onlyvisible", "--name", "^Save Screenshot$"});
      return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
    };
    std::string dialog;
    ASSERT_TRUE(poll([&] { return !(dialog = dialog_id()).empty(); }, std::chrono::seconds(20)));
    x({"xdotool", "windowfocus", "--sync", dialog});
    if (!choose) {
      x({"xdotool", "key", "Escape"});
      ASSERT_TRUE(poll([&] { return dialog_id().empty(); }, std::chrono::seconds(20)));
      return;
    }
    // Qt's dialog starts with the suggested name selected: the typed path replaces it.
    x({"xdotool", "key", "ctrl+a"});
    x({"xdotool", "type", "--delay", "10", target.string()});
    // A Return may first close the path completer's list, as it does for a user.
    ASSERT_TRUE(poll(
        [&] {
          if (!dialog_id().empty()) x({"xdotool", "key", "Return"});
          return wait_for_trace(sandbox_.app_trace(), "editor", "saved " + target.string(),
                                std::chrono::seconds(2))
              .has_value();
        },
        std::chrono::seconds(60)));
  }

  XvfbServer x_{1280, 900};
  GuiSandbox sandbox_;
  std::map<std::string, std::string> extra_env_;
};

}  // namespace kestrova::test
