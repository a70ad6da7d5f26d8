// Launch at login and the desktop integration files, read back with the freedesktop tools.

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/system/launch_at_login.h"
#include "app/system/tray_intent.h"
#include "platform/fs/read_file.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::Subprocess;

// Runs the real executable and the desktop's own command-line tools against files in throwaway
// folders, then compares exit codes, output and file contents. Launch at login is followed from
// start-up and the installer hooks to the autostart entry, which is read back with
// read_autostart_exec or handed to a validator through run_tool. The shipped menu entry, metainfo
// and MIME package are checked from the source tree below. Each test has its own temporary folder
// where it writes, so the tests don't depend on each other's order.
const fs::path kResources = fs::path(KESTROVA_SOURCE_DIR) / "resources" / "linux";

// The tool's exit code and everything it printed.
std::pair<int, std::string> run_tool(std::vector<std::string> argv) {
  test::SubprocessOptions options;
  Subprocess tool(std::move(argv), options);
  std::string out = tool.read_rest(std::chrono::seconds(30));
  // A tool that gives no exit code within 30 seconds yields -1, so a comparison with 0 fails.
  const int code = tool.wait(std::chrono::seconds(30)).value_or(-1);
  // Error text is appended to the output, so expecting 0 with an empty string also rejects a tool
  // that succeeds but prints warnings.
  return {code, out + tool.stderr_text()};
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before a
  // program started next reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// The real application, started from a copy of itself in a folder whose name has a space, writes the
// entry on start-up and removes it when the setting is off.
TEST(LaunchAtLogin, StartUpWritesAValidEntryForTheRunningBinary) {
  test::GuiSandbox sandbox;
  const fs::path binary = sandbox.root() / "my apps" / "kestrova";
  fs::create_directories(binary.parent_path());
  std::error_code linked;
  // A hard link can fail, for example across file systems; the error_code overload reports that
  // without throwing, and the copy takes over.
  fs::create_hard_link(KESTROVA_BINARY, binary, linked);
  if (linked) fs::copy_file(KESTROVA_BINARY, binary);
  const fs::path entry = sandbox.root() / "xdg-config" / "autostart" / "kestrova.desktop";

  auto run_once = [&] {
    test::SubprocessOptions options = sandbox.gui_options();
    test::FakeDaemonScript().install(options, sandbox.root(), FAKE_DAEMON_PATH);
    Subprocess app({binary.string()}, options);
    EXPECT_TRUE(test::wait_for_trace(sandbox.app_trace(), "startup", "done")) << app.stderr_text();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
    // Without this, the second run's wait could be satisfied by the first run's "done" line.
    fs::remove(sandbox.app_trace());
  };
  run_once();
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(read_autostart_exec(entry), fmt::format("\"{}\"", binary.string()));
  EXPECT_EQ(run_tool({"/usr/bin/desktop-file-validate", entry.string()}), std::make_pair(0, std::string()));

  // Written between the runs: the first left an entry, so its absence after the second shows a
  // removal.
  write_file(sandbox.config_dir() / "config.json", R"({"general":{"startOnLogin":false}})");
  run_once();
  EXPECT_FALSE(fs::exists(entry));
}

TEST(LaunchAtLogin, ExecQuotingFollowsTheDesktopEntryRules) {
  // Two escapings stack: inside quotes "$" becomes "\$", then the entry file's string rules double
  // the backslash, giving "\\$". A single backslash thus ends as four. "%" is only doubled, since
  // it would otherwise start a field code.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/kestrova", "/usr/bin/kestrova"},
      {"/opt/my apps/kestrova", "\"/opt/my apps/kestrova\""},
      {"/opt/50%/kestrova", "/opt/50%%/kestrova"},
      {"/opt/a$b/kestrova", "\"/opt/a\\\\$b/kestrova\""},
      {"/opt/a\"b'c/kestrova", "\"/opt/a\\\\\"b'c/kestrova\""},
      {"/opt/back\\slash/kestrova", "\"/opt/back\\\\\\\\slash/kestrova\""},
      {"/opt/a(1)&b;c/kestrova", "\"/opt/a(1)&b;c/kestrova\""},
  };
  test::TempDir dir;
  for (const auto& [path, exec] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(desktop_exec_quote(path), exec);
    const fs::path entry = dir.path() / "kestrova.desktop";
    write_file(entry, autostart_entry_text(desktop_exec_quote(path)));
    EXPECT_EQ(run_tool({"/usr/bin/desktop-file-validate", entry.string()}), std::make_pair(0, std::string()));
  }
}

// The installer's hooks, run through the real executable.
TEST(LaunchAtLogin, UpdateHookRepairsOnlyOurOwnEntry) {
  test::TempDir config;
  const fs::path entry = config.path() / "autostart" / "kestrova.desktop";
  const fs::path binary = fs::canonical(KESTROVA_BINARY);
  auto hook = [&](const char* which) {
    test::SubprocessOptions options;
    // Points the hook at the temporary folder, keeping the user's real autostart entries out of
    // reach.
    options.env["XDG_CONFIG_HOME"] = config.path().string();
    Subprocess run({KESTROVA_BINARY, which, "1.0.8"}, options);
    EXPECT_EQ(run.wait(std::chrono::seconds(20)), 0) << run.stderr_text();
  };
  // The program's file name decides, whatever its case, and arguments survive the repair. The last
  // two stay as they are: one has the name only in an argument, the other merely begins with it.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Old/kestrova --hidden", fmt::format("\"{}\" --hidden", binary.string())},
      {"\"/old path/KESTROVA\" --minimized now", fmt::format("\"{}\" --minimized now", binary.string())},
      {"kestrova", fmt::format("\"{}\"", binary.string())},
      {"/usr/bin/other-tool --kestrova", "/usr/bin/other-tool --kestrova"},
      {"/opt/kestrova-helper", "/opt/kestrova-helper"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    write_file(entry, autostart_entry_text(before));
    hook("--after-update");
    EXPECT_EQ(read_autostart_exec(entry), after);
  }
  write_file(entry, autostart_entry_text("/opt/Old/kestrova"));
  hook("--after-install");
  EXPECT_EQ(read_autostart_exec(entry), fmt::format("\"{}\"", binary.string()));
  // A second entry in the same folder shows that uninstalling removes one file, not the folder's
  // contents.
  const fs::path neighbour = config.path() / "autostart" / "other.desktop";
  write_file(neighbour, autostart_entry_text("/usr/bin/other"));
  hook("--before-uninstall");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(neighbour));
}

TEST(DesktopIntegration, MenuEntryHasOneActionPerIntentAndValidates) {
  const fs::path desktop = kResources / "kestrova.desktop";
  EXPECT_EQ(run_tool({"/usr/bin/desktop-file-validate", desktop.string()}), std::make_pair(0, std::string()));
  const std::string text = platform::read_file(desktop).value_or("");
  std::string actions;
  for (std::string_view id : kTrayIntentIds) {
    actions += fmt::format("{};", id);
    EXPECT_NE(text.find(fmt::format("[Desktop Action {}]\nName=", id)), std::string::npos) << id;
    // The closing newline keeps an id from matching a longer one that starts with it.
    EXPECT_NE(text.find(fmt::format("\nExec=kestrova --intent {}\n", id)), std::string::npos) << id;
  }
  // The newlines pin the whole line: ids "a" and "b" need exactly "Actions=a;b;", so an extra or
  // reordered action fails.
  EXPECT_NE(text.find("\nActions=" + actions + "\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=application/x-kestrova-recording;\n"), std::string::npos);

  const auto [code, output] = run_tool({"/usr/bin/appstreamcli", "validate", "--no-net",
                                        (kResources / "io.github.vandrelle.Kestrova.metainfo.xml").string()});
  // Only the exit code counts here; the printed text is shown on failure.
  EXPECT_EQ(code, 0) << output;
}

// shared-mime-info builds its database from our package: "*.kestrova" names our type.
TEST(DesktopIntegration, RecordingFileTypeRegisters) {
  test::TempDir share;
  fs::create_directories(share.path() / "mime" / "packages");
  fs::copy_file(kResources / "kestrova-mime.xml", share.path() / "mime" / "packages" / "kestrova.xml");
  const auto [code, output] = run_tool({"/usr/bin/update-mime-database", (share.path() / "mime").string()});
  ASSERT_EQ(code, 0) << output;
  const std::string globs = platform::read_file(share.path() / "mime" / "globs2").value_or("");
  // The leading colon follows the line's weight field, which is left unchecked.
  EXPECT_NE(globs.find(":application/x-kestrova-recording:*.kestrova"), std::string::npos) << globs;
}

}  // namespace
}  // namespace kestrova
