// The application's start-up, command line and second-instance commands, against the real binary with
// the scriptable fake daemon, read back through the application's trace and its saved config.json.

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/settings/settings_pages.h"
#include "app/system/single_instance.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"

namespace kestrova {
namespace {

using test::GuiSandbox;
using test::Subprocess;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Starts the real binary in throwaway sandboxes and judges it from outside, by its trace, its
// stderr, its exit code and its config.json. A test that expects a running application waits until
// the trace says "startup done", looks at what happened, and ends the process with SIGTERM; a test
// of a refused start waits for exit code 1 instead. app_options ties a process to its sandbox, so
// two processes given one sandbox meet as first and second copy, while copies in separate
// sandboxes can run side by side. command_line_trace cuts out the part of the trace that the
// arguments caused.
constexpr std::string_view kSecondInstanceLine = "another Kestrova ULVO instance is running";

std::filesystem::path trace_of(const GuiSandbox& sandbox) {
  return sandbox.app_trace();
}

// A first copy with a trace and the fake daemon.
test::SubprocessOptions app_options(const GuiSandbox& sandbox) {
  test::SubprocessOptions options = sandbox.gui_options();
  // Points below the sandbox's root, so that whatever looks up its folder by the XDG rule stays
  // out of the home of the person running the test.
  options.env["XDG_CONFIG_HOME"] = (sandbox.root() / "xdg-config").string();
  test::FakeDaemonScript().install(options, sandbox.root(), FAKE_DAEMON_PATH);
  return options;
}

// The program's own path has to come first, as argv[0]. {"--intent", "history"} becomes {binary,
// "--intent", "history"}, and an empty list becomes the binary alone, which is a plain start
// without arguments.
std::vector<std::string> with_binary(std::vector<std::string> args) {
  args.insert(args.begin(), KESTROVA_BINARY);
  return args;
}

// The lines of `text` that begin with `tag`.
std::vector<std::string> lines_tagged(const std::string& text, std::string_view tag) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // std::getline drops the newline, so the lines can be compared with plain literals. A last line
  // without a newline still counts, and an empty text gives no lines.
  for (std::string line; std::getline(in, line);) {
    // The tag has to stand at the very start; a line that mentions it further on is left out.
    if (line.starts_with(tag)) lines.push_back(line);
  }
  return lines;
}

// What the command line did: the trace between the onboarding step and the end of start-up, then the video
// editor's opening, which comes once its project is read in the background.
std::vector<std::string> command_line_trace(const std::filesystem::path& trace) {
  // `begin` and `end` below point into this vector, so it must not change until the result has
  // been copied out of it.
  std::vector<std::string> texts = test::trace_texts(trace);
  auto begin = std::find(texts.begin(), texts.end(), "window onboarding");
  auto end = std::find(texts.begin(), texts.end(), "startup done");
  // Without both marks in their right order there is no part to cut out. The whole trace is
  // returned then, so that the caller's comparison prints everything that was traced.
  if (begin == texts.end() || end == texts.end() || end < begin) return texts;
  // Matches by prefix, so "video-editor open refused" counts as an opening just like one with a
  // path.
  const auto opens_video_editor = [](const std::string& text) {
    return text == "window video-editor" || text.starts_with("video-editor open ");
  };
  std::vector<std::string> did, video_editor;
  // Runs to the end of the trace and not only to "startup done", because the video editor's lines
  // may come after it. With "window onboarding", "activate", "window video-editor", "idle arm",
  // "startup done", "video-editor open /x" the result is "activate", "idle arm", "window
  // video-editor", "video-editor open /x".
  for (auto at = begin + 1; at != texts.end(); ++at) {
    if (opens_video_editor(*at)) {
      video_editor.push_back(*at);
    } else if (at < end) {
      // Reached only before "startup done", so that mark itself and unrelated later lines are
      // dropped.
      did.push_back(*at);
    }
  }
  // Putting the video editor's lines last gives one fixed order, whether the background read
  // finished before or after start-up did.
  did.insert(did.end(), video_editor.begin(), video_editor.end());
  return did;
}

// Waits for the video editor's opening when `expected` holds one: it follows start-up's end.
void wait_for_video_editor(const std::filesystem::path& trace, const std::vector<std::string>& expected) {
  for (const std::string& text : expected) {
    // Only the "open" line is waited for. Where a list also expects "window video-editor", that
    // entry stands before it.
    if (text.starts_with("video-editor open ")) {
      // wait_for_trace takes the tag and the rest apart: "video-editor open /x/clip.MOV" is asked
      // for as "video-editor" and "open /x/clip.MOV". A failed wait is reported without leaving
      // the loop, so the caller's comparison still runs and shows the trace.
      EXPECT_TRUE(
          test::wait_for_trace(trace, "video-editor", text.substr(std::string("video-editor ").size())))
          << text;
    }
  }
}

// Runs each row of the table as a first copy in a fresh sandbox and compares two things: the
// "[cli]" lines on stderr and the part of the trace the arguments caused. A wrong argument is no
// reason to stop: the rows with an error also have to reach "startup done" and exit with 0.
TEST(GuiStartup, CommandLineOfTheFirstCopy) {
  struct Case {
    std::vector<std::string> args;
    // Whole stderr lines in their order. An empty list means that no "[cli]" line may appear at
    // all.
    std::vector<std::string> cli_errors;
    std::vector<std::string> trace;  // {dir} stands for the sandbox's root
  };
  // Neighbouring rows pin down the rules. Intent ids are matched with their case, so
  // "CAPTURE-AREA" is refused where "capture-area" is dispatched, while the file ending ".MOV"
  // still counts as a video. An unknown settings page falls back to "general". Of two paths only
  // the first is opened, a path without an extension goes to the image editor, and a file URL is
  // percent-decoded, "%20" becoming a space. A preview window that lacks its image path leaves an
  // empty trace, without even "idle arm".
  const std::vector<Case> cases = {
      {{"--intent", "CAPTURE-AREA"}, {"[cli] --intent needs a tray intent id"}, {"idle arm"}},
      {{"--intent"}, {"[cli] --intent needs a tray intent id"}, {"idle arm"}},
      {{"--intent", "capture-area"},
       {},
       // no display here: the capture's notice is all it does
       {"intent capture-area", "dispatch capture-area", "idle arm"}},
      {{"--intent", "history"},
       {},
       {"intent history", "dispatch history", "window history", "history open 400x500+200+150", "activate",
        "idle arm"}},
      {{"--intent", "open-settings", "no-such-page"},
       {},
       {"intent open-settings", "window settings", "settings open general", "activate", "idle arm"}},
      // The page is the one the settings page list names "cloud".
      {{"--intent", "open-settings", "cloud"},
       {},
       {"intent open-settings", "window settings", "settings open cloud", "activate", "idle arm"}},
      {{"--intent", "open-in-video-editor"},
       {},
       {"intent open-in-video-editor", "dispatch open-in-video-editor", "picker Open in Video Editor",
        "activate", "idle arm"}},
      {{"--preview-window"}, {"[cli] unknown --preview-window target: None"}, {"idle arm"}},
      {{"--preview-window", "p\"x"},
       {R"([cli] unknown --preview-window target: Some("p\"x"))"},
       {"idle arm"}},
      {{"--preview-window", "pin"}, {"[cli] --preview-window pin needs an image path"}, {}},
      {{"--preview-window", "capture-preview"},
       {"[cli] --preview-window capture-preview needs an image path"},
       {}},
      {{"--preview-window", "pin", "{dir}/a.png"}, {}, {"idle arm"}},  // the pin decodes in the background,
      {{"--preview-window", "tray-menu"}, {}, {"tray-menu show 304x548", "idle arm"}},
      {{"--preview-overlay", "all-in-one"}, {}, {"unavailable overlay all-in-one", "idle arm"}},
      {{"{dir}/clip.MOV"},
       {},
       {"activate", "idle arm", "window video-editor", "video-editor open {dir}/clip.MOV"}},
      // A project folder that does not exist cannot take this process's music session.
      {{"{dir}/project.kestrova"}, {}, {"activate", "idle arm", "video-editor open refused"}},
      {{"{dir}/shot.png"}, {}, {"open-editor {dir}/shot.png", "idle arm"}},
      {{"{dir}/no-extension"}, {}, {"open-editor {dir}/no-extension", "idle arm"}},
      {{"{dir}/first.png", "{dir}/second.png"}, {}, {"open-editor {dir}/first.png", "idle arm"}},
      {{"file://{dir}/with%20space.png"}, {}, {"open-editor {dir}/with space.png", "idle arm"}},
  };
  // The root differs from sandbox to sandbox and is known only once one exists, so the marker is
  // replaced per copy, in the arguments and in the expected trace alike.
  auto fill = [](std::string text, const GuiSandbox& sandbox) {
    for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
      text.replace(at, 5, sandbox.root().string());
    }
    return text;
  };
  // A few copies at once, each with its own configuration: they are independent.
  constexpr std::size_t kAtOnce = 4;
  // The 20 rows run in five batches that begin at 0, 4, 8, 12 and 16. The std::min below lets a
  // last batch be shorter when the number of rows is no multiple of four.
  for (std::size_t batch = 0; batch < cases.size(); batch += kAtOnce) {
    // Declared before `apps` because locals are destroyed in reverse order: the process objects go
    // first, then the sandboxes they were started in.
    std::vector<std::unique_ptr<GuiSandbox>> sandboxes;
    std::vector<std::unique_ptr<Subprocess>> apps;
    const std::size_t end = std::min(cases.size(), batch + kAtOnce);
    for (std::size_t i = batch; i < end; ++i) {
      // The reference is to the sandbox behind the unique_ptr, not to the vector's element, so it
      // stays valid when the vector grows.
      auto& sandbox = *sandboxes.emplace_back(std::make_unique<GuiSandbox>());
      std::vector<std::string> args;
      for (const std::string& arg : cases[i].args) args.push_back(fill(arg, sandbox));
      apps.push_back(std::make_unique<Subprocess>(with_binary(args), app_options(sandbox)));
    }
    // A loop of its own, so that the whole batch has been started before the first copy is waited
    // for; in one loop the copies would run one after another.
    for (std::size_t i = batch; i < end; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
      // Both vectors start again at 0 in each batch: row 9 belongs to the batch that began at 8
      // and is found at index 1.
      const GuiSandbox& sandbox = *sandboxes[i - batch];
      Subprocess& app = *apps[i - batch];
      // The signal below must not come earlier, or it could cut start-up short and leave the trace
      // without its end mark.
      ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "startup", "done")) << app.stderr_text();
      ::kill(app.pid(), SIGTERM);
      EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
      // Read after the process has ended, so no line can still be on its way.
      EXPECT_EQ(lines_tagged(app.stderr_text(), "[cli]"), c.cli_errors);
      std::vector<std::string> expected;
      for (const std::string& text : c.trace) expected.push_back(fill(text, sandbox));
      wait_for_video_editor(trace_of(sandbox), expected);
      EXPECT_EQ(command_line_trace(trace_of(sandbox)), expected) << app.stderr_text();
    }
  }
}

// "kestrova Demo.kestrova/", as shell completion writes it, and other spellings of the same folder open the
// video editor on the folder, on the first copy's command line and handed over by a second copy.
TEST(GuiStartup, AProjectFolderOpensInTheVideoEditorHoweverItsPathEnds) {
  // The program run from inside `folder` with the arguments `args`.
  auto run_in = [](const std::filesystem::path& folder, const std::vector<std::string>& args) {
    // The shell gets the binary as $0 and the folder as $1; `shift` drops the folder, so "$@"
    // holds only the application's own arguments. `exec` replaces the shell with the application,
    // which therefore keeps the process id that the test later sends SIGTERM to. Through the &&
    // chain the application is not started at all when `cd` fails.
    std::vector<std::string> argv = {"/bin/sh", "-c", R"(cd "$1" && shift && exec "$0" "$@")",
                                     KESTROVA_BINARY, folder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  // One folder spelled four ways: with a trailing slash, with doubled slashes, with "/./" and a
  // final "/.", and with a leading "./". Two are absolute and two relative, since the expected
  // path differs between these.
  const std::vector<std::string> spellings = {"Demo.kestrova/", "{dir}//Demo.kestrova//",
                                              "{dir}/./Demo.kestrova/.", "./Demo.kestrova"};
  std::vector<std::unique_ptr<GuiSandbox>> sandboxes;
  std::vector<std::unique_ptr<Subprocess>> apps;
  for (const std::string& spelling : spellings) {
    auto& sandbox = *sandboxes.emplace_back(std::make_unique<GuiSandbox>());
    // Must exist before the copy starts: a project folder that does not exist is answered with
    // "video-editor open refused", as the table of the command line test shows.
    std::filesystem::create_directory(sandbox.root() / "Demo.kestrova");
    std::string arg = spelling;
    // Only a leading marker is replaced, and the two relative spellings pass through as they are.
    if (arg.starts_with("{dir}")) arg.replace(0, 5, sandbox.root().string());
    apps.push_back(std::make_unique<Subprocess>(run_in(sandbox.root(), {arg}), app_options(sandbox)));
  }
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    SCOPED_TRACE(spellings[i]);
    const GuiSandbox& sandbox = *sandboxes[i];
    ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "startup", "done")) << apps[i]->stderr_text();
    // A relative path stays relative: this copy runs where it was started.
    const std::string opened =
        spellings[i].starts_with("{dir}") ? (sandbox.root() / "Demo.kestrova").string() : "Demo.kestrova";
    // The slashes and dots are gone from the traced path: "Demo.kestrova/" and "./Demo.kestrova"
    // both appear as "Demo.kestrova", and "{dir}//Demo.kestrova//" as the root followed by
    // "/Demo.kestrova". The video editor's lines come last because command_line_trace puts them
    // there.
    const std::vector<std::string> expected = {"activate", "idle arm", "window video-editor",
                                               "video-editor open " + opened};
    wait_for_video_editor(trace_of(sandbox), expected);
    EXPECT_EQ(command_line_trace(trace_of(sandbox)), expected);
  }

  // The copies are stopped only after the loop above has waited for their video editors, so the
  // background read is not interrupted.
  for (auto& app : apps) {
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->wait(std::chrono::seconds(20)), 0);
  }

  // A second copy makes the path absolute before it hands it over.
  GuiSandbox sandbox;
  std::filesystem::create_directory(sandbox.root() / "Demo.kestrova");
  // Started without arguments, so a video editor opening in this sandbox can only come from what
  // the second copy hands over.
  Subprocess first({KESTROVA_BINARY}, app_options(sandbox));
  ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "startup", "done")) << first.stderr_text();
  // The same sandbox means the same configuration, which is what makes this process find the first
  // one.
  Subprocess second(run_in(sandbox.root(), {"Demo.kestrova/"}), app_options(sandbox));
  // The second copy gets no signal: it has to end by itself, with 0, once it has handed its
  // argument over.
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << second.stderr_text();
  // The first copy was not started through run_in, so a bare "Demo.kestrova" would be looked up
  // from its own working folder. That is why the absolute path is expected, although the argument
  // was relative.
  EXPECT_TRUE(test::wait_for_trace(trace_of(sandbox), "video-editor",
                                   "open " + (sandbox.root() / "Demo.kestrova").string()))
      << first.stderr_text();
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0);
}

// Compares the whole trace of a plain start, not a part of it, so a step that is added, dropped or
// moved makes this test fail and its list has to be changed along with start-up.
TEST(GuiStartup, StepsRunInTheirOrderAndLogWhatIsNotBuiltYet) {
  GuiSandbox sandbox;
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox));
  ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "startup", "done")) << app.stderr_text();
  // A fresh configuration: launch at login is on by default and no autostart entry exists yet; the
  // onboarding greets the new user.
  EXPECT_EQ(
      test::trace_texts(trace_of(sandbox)),
      (std::vector<std::string>{"startup event-loop", "keys bound", "startup launch-at-login on",
                                "startup native-shell", "window onboarding", "idle arm", "startup done"}));
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
  // No X display: the tray and the menus stay, the hotkeys are off.
  EXPECT_THAT(app.stderr_text(), HasSubstr("[hotkey] manager unavailable: "));
}

// Either flag alone is enough to keep the onboarding closed. The steps test covers the opposite
// case, a fresh configuration in which it opens.
TEST(GuiStartup, OnboardingOpensUntilCompletedOrSkipped) {
  for (const char* onboarding : {R"({"completed":true})", R"({"skipped":true})"}) {
    SCOPED_TRACE(onboarding);
    GuiSandbox sandbox;
    // An ofstream creates a file but no folders, so the folder has to be there first.
    std::filesystem::create_directories(sandbox.config_dir());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the application starts. The first round writes {"onboarding":{"completed":true}}.
    std::ofstream(sandbox.config_dir() / "config.json") << R"({"onboarding":)" << onboarding << "}";
    Subprocess app({KESTROVA_BINARY}, app_options(sandbox));
    ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "startup", "done")) << app.stderr_text();
    // The absence means something only because "startup done" has been seen: the onboarding step
    // comes before that mark, so it cannot still follow.
    EXPECT_THAT(test::trace_texts(trace_of(sandbox)), Not(Contains("window onboarding")));
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
  }
}

// Gives the application a config folder that cannot be created and a daemon that leaves a mark
// when it runs. The settings have to be loaded first, so the process ends with 1 and the mark is
// never made.
TEST(GuiStartup, UnloadableSettingsEndTheStartBeforeTheDaemonRuns) {
  GuiSandbox sandbox;
  // A plain file takes the place of a parent folder, so creating "config" below it fails whoever
  // runs the test. Missing permissions would not stop root.
  std::ofstream(sandbox.root() / "file") << "";
  const std::string config = (sandbox.root() / "file" / "config").string();
  const std::filesystem::path marker = sandbox.root() / "daemon-ran";
  const std::filesystem::path script = sandbox.root() / "daemon.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  // Makes the script executable. Otherwise it could not run in any case, and the missing marker
  // would prove nothing.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Built from gui_options and not app_options, because the script below stands in for the fake
  // daemon.
  test::SubprocessOptions options = sandbox.gui_options(config);
  options.env["KESTROVA_DAEMON_PATH"] = script.string();
  Subprocess app({KESTROVA_BINARY}, options);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 1);
  // The whole of stderr is compared, so nothing may be printed beside this one line.
  EXPECT_EQ(app.stderr_text(),
            fmt::format("[settings] failed to load config: failed to create config directory {}\n", config));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Each row spoils the folder or the lock that a start needs and expects exit code 1 with the cause
// on stderr. The rows change one property each and leave the others in order, so the expected
// cause is the only one that can apply.
TEST(GuiStartup, ARuntimeFolderOrLockThatCannotBeUsedEndsWithCodeOne) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and get all they need from the
    // sandbox.
    bool (*prepare)(const GuiSandbox&);  // false: cannot be set up here (skipped)
    const char* cause;
  };
  const Case cases[] = {
      {"open to its group",
       [](const GuiSandbox& s) {
         // The mode is set by a separate chmod because the umask also has a say in the mode of a
         // newly created folder.
         std::filesystem::create_directory(s.instance_folder());
         return ::chmod(s.instance_folder().c_str(), 0750) == 0;
       },
       "is open to other users (mode 750)"},
      {"owned by another user",
       [](const GuiSandbox& s) {
         // The mode is made right before the folder is given away, so that only the owner is
         // wrong. The order matters too: an ordinary user may not change the mode of a folder that
         // belongs to someone else.
         std::filesystem::create_directory(s.instance_folder());
         ::chmod(s.instance_folder().c_str(), 0700);
         return ::chown(s.instance_folder().c_str(), 65534, 65534) == 0;  // needs root
       },
       "belongs to another user"},
      {"a symbolic link",
       [](const GuiSandbox& s) {
         // The link's target is itself a private folder of this user, so a refusal can only be due
         // to the link.
         std::filesystem::create_directory(s.root() / "elsewhere");
         ::chmod((s.root() / "elsewhere").c_str(), 0700);
         // The expected "is not a directory" shows that the link is judged and not the folder it
         // leads to.
         std::filesystem::create_directory_symlink(s.root() / "elsewhere", s.instance_folder());
         return true;
       },
       "is not a directory"},
      {"a directory where the lock file goes",
       [](const GuiSandbox& s) {
         std::filesystem::create_directory(s.instance_folder());
         ::chmod(s.instance_folder().c_str(), 0700);
         // The name is built with the application's own functions from the config folder, so this
         // directory sits exactly where the lock file would be created. It cannot be opened as a
         // file to lock.
         std::filesystem::create_directory(s.instance_folder() /
                                           instance_mutex_name(instance_name_hash(s.config_dir())));
         return true;
       },
       "cannot take the instance lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuiSandbox sandbox;
    // Skips the row and not the whole test. Without root the chown fails, and the other rows still
    // run.
    if (!c.prepare(sandbox)) {
      fmt::print(stderr, "skipped \"{}\": cannot be set up by this user\n", c.name);
      continue;
    }
    Subprocess app(with_binary({"--intent", "capture-area"}), app_options(sandbox));
    EXPECT_EQ(app.wait(std::chrono::seconds(20)), 1);
    const std::string err = app.stderr_text();
    EXPECT_THAT(err, HasSubstr(c.cause));
    // A lock that cannot be taken must not be reported as a first copy that holds it; that case
    // exits with 0 and would hide the failure.
    EXPECT_THAT(err, Not(HasSubstr(kSecondInstanceLine)));
    // No trace file at all: the process ended before it traced its first step, so the intent on
    // its command line was not dispatched.
    EXPECT_FALSE(std::filesystem::exists(trace_of(sandbox)));
  }
}

// A file that is missing or cannot be opened gives an empty string, which lets a caller poll for a
// text that has yet to be written.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Expects a first copy that has finished starting in the same sandbox. It blocks until the second
// copy ends or 20 seconds have passed, and reads stderr only after that. Without a first copy this
// process would become one itself and not exit.
std::pair<std::optional<int>, std::string> run_second(const GuiSandbox& sandbox,
                                                      std::vector<std::string> args) {
  Subprocess second(with_binary(std::move(args)), app_options(sandbox));
  auto code = second.wait(std::chrono::seconds(20));
  return {code, second.stderr_text()};
}

// Follows two plain second starts against one first copy whose config hides the tray icon. The
// first start brings the icon back and saves that; the second finds the icon showing and opens the
// history instead.
TEST(GuiStartup, ActivateBringsAHiddenTrayIconBackElseOpensTheHistory) {
  GuiSandbox sandbox;
  std::filesystem::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json")
      << R"({"general":{"hideMenuBarIcon":true},"onboarding":{"completed":true}})";
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox));
  ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "startup", "done")) << app.stderr_text();

  EXPECT_EQ(run_second(sandbox, {}).first, 0);
  ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "tray", "refresh")) << app.stderr_text();
  // Must be checked before the second start, which does open the history.
  EXPECT_THAT(test::trace_texts(trace_of(sandbox)), Not(Contains("window history")));
  // Saved through the writer, well within its delay.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The seeded file has no space after the colon and says true, so the text with a space and false
  // can come only from the application's own save. A half-finished wait shows up in the check
  // after the loop, which reads the file once more and prints it.
  while (read_text(sandbox.config_dir() / "config.json").find(R"("hideMenuBarIcon": false)") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(read_text(sandbox.config_dir() / "config.json"), HasSubstr(R"("hideMenuBarIcon": false)"));

  // The icon shows now: the next start opens the history.
  EXPECT_EQ(run_second(sandbox, {}).first, 0);
  EXPECT_TRUE(test::wait_for_trace(trace_of(sandbox), "window", "history")) << app.stderr_text();
  std::vector<std::string> texts = test::trace_texts(trace_of(sandbox));
  // One "activate" for each of the two second starts; the first copy's own start had no arguments
  // and adds none.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "activate"), 2);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
}

// Sends an intent with an extra word from a second copy and checks that it arrives complete, is
// acted on within two seconds, and that the second copy says why it leaves.
TEST(GuiStartup, ASecondCopysIntentReachesTheFirstCopysDispatchPromptly) {
  GuiSandbox sandbox;
  Subprocess app({KESTROVA_BINARY}, app_options(sandbox));
  ASSERT_TRUE(test::wait_for_trace(trace_of(sandbox), "startup", "done")) << app.stderr_text();
  auto [code, err] = run_second(sandbox, {"--intent", "history", "extra"});
  // Taken once the second copy has ended, so its own start-up time is not counted. The dispatch
  // may even have come earlier, which makes the difference below negative and still within the
  // limit.
  const auto handed_over = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "[single-instance] another Kestrova ULVO instance is running — exiting\n");
  auto dispatched = test::wait_for_trace(trace_of(sandbox), "window", "history");
  ASSERT_TRUE(dispatched) << app.stderr_text();
  // This works only while the trace stamps its lines with the same steady clock, counted from the
  // same epoch, in the other process.
  EXPECT_LT(dispatched->at - handed_over, std::chrono::seconds(2));
  EXPECT_THAT(test::trace_texts(trace_of(sandbox)),
              Contains(R"(instance {"Intent":{"id":"history","extra":"extra"}})"));
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace kestrova
