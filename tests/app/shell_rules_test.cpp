// The shell's fixed rules: which intents run here and which bring the application forward, launch at
// login against the autostart entry, when the update check runs, and notification text escaping.

#include <fstream>

#include <gtest/gtest.h>

#include "app/intents/command_line.h"
#include "app/system/launch_at_login.h"
#include "app/system/notifications.h"
#include "app/system/platform_capability.h"
#include "app/system/update_rule.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// The range runs past the named intents, so codes without a name must give an answer too.
TEST(ShellRules, IntentSupportAndActivationPerCode) {
  // Every intent runs here (the one unsupported capability, 16, is needed by none); codes 0-7 and 11-13
  // leave the application where it is.
  for (unsigned code = 0; code < 30; ++code) {
    SCOPED_TRACE(code);
    const auto intent = static_cast<TrayIntent>(code);
    EXPECT_TRUE(intent_supported(intent));
    // Codes 8 to 10 and everything from 14 up must bring the application forward.
    const bool capture_or_recording_start = code <= 7 || (code >= 11 && code <= 13);
    EXPECT_EQ(intent_activates_application(intent), !capture_or_recording_start);
  }
  // 16 is a gap inside the supported range, while 18 lies just beyond its end.
  EXPECT_FALSE(platform_supports(Capability{16}));
  EXPECT_TRUE(platform_supports(Capability::ColorPicker));
  EXPECT_FALSE(platform_supports(Capability{18}));
}

TEST(ShellRules, LaunchAtLoginFollowsTheSettingAndTheAutostartEntry) {
  // The space in the path matters: the unquoted entry below must be compared as a whole, not cut
  // at the first space.
  const std::filesystem::path exe = "/opt/Kestrova App/kestrova";
  struct Entry {
    const char* name;
    std::optional<std::string> exec;
    bool matches;  // counts as pointing at this executable
  };
  // Quotes, letter case and surrounding blanks do not count when an entry is compared with the
  // executable.
  const Entry entries[] = {
      {"exact quoted", "\"/opt/Kestrova App/kestrova\"", true},
      {"other case", "\"/OPT/kestrova app/KESTROVA\"", true},
      {"spaces around", "  \"/opt/Kestrova App/kestrova\"\t", true},
      {"unquoted", "/opt/Kestrova App/kestrova", true},
      {"other program", "\"/usr/bin/other\"", false},
      {"absent", std::nullopt, false},
  };
  for (const Entry& entry : entries) {
    for (bool start_on_login : {true, false}) {
      SCOPED_TRACE(::testing::Message() << entry.name << ", startOnLogin " << start_on_login);
      // Whether the entry matches matters only while the setting is on. For "/usr/bin/other", on
      // gives Enable and off gives Disable, so switching off removes an entry that points
      // elsewhere. With no entry, off leaves nothing to do.
      LaunchAtLoginAction expected = LaunchAtLoginAction::None;
      if (start_on_login && !entry.matches) expected = LaunchAtLoginAction::Enable;
      if (!start_on_login && entry.exec) expected = LaunchAtLoginAction::Disable;
      EXPECT_EQ(launch_at_login_action(start_on_login, entry.exec, exe), expected);
    }
  }
  // An executable that cannot be found changes nothing while the setting is on.
  EXPECT_EQ(launch_at_login_action(true, std::nullopt, std::nullopt), LaunchAtLoginAction::None);
  EXPECT_EQ(quote_command_path("/usr/bin/kestrova"), "/usr/bin/kestrova");
  EXPECT_EQ(quote_command_path("/a b/\"k\""), "/a b/\"k\"");
}

TEST(ShellRules, TheAutostartEntrysExecLine) {
  test::TempDir dir;
  struct Case {
    const char* text;
    std::optional<std::string> exec;
  };
  // The value keeps the blank after "=", but the carriage return is dropped and blanks before "="
  // are accepted. The key must be exactly Exec inside [Desktop Entry], and an empty value counts
  // as no entry.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=\"/a b/kestrova\"\n", "\"/a b/kestrova\""},
      {"[Desktop Entry]\r\nExec = /usr/bin/kestrova\r\n", " /usr/bin/kestrova"},
      {"[Desktop Entry]\nExecutable=x\nTryExec=y\n", std::nullopt},
      {"[Other]\nExec=/x\n[Desktop Entry]\nName=K\n", std::nullopt},
      {"[Desktop Entry]\nExec=\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back. Each case replaces the previous file.
    std::ofstream(dir.path() / "kestrova.desktop", std::ios::trunc) << c.text;
    EXPECT_EQ(read_autostart_exec(dir.path() / "kestrova.desktop"), c.exec);
  }
  // A missing file reads the same as a file without an Exec line.
  EXPECT_EQ(read_autostart_exec(dir.path() / "missing.desktop"), std::nullopt);
}

// A path component named exactly "target" marks a build tree, where only a version that is not
// blank allows the check. An unknown executable gets the same caution.
TEST(ShellRules, UpdateCheckOutsideABuildTreeOrWhenAskedFor) {
  const std::optional<std::string> unset, blank = "  ", version = "1.2.3";
  struct Case {
    std::optional<std::filesystem::path> exe;
    bool unset, blank, version;
  };
  // "Target" and "targetx" show that the component is compared with its case and in full.
  const Case cases[] = {
      {"/x/target/app", false, false, true},
      {"/x/Target/app", true, true, true},
      {"/x/targetx/app", true, true, true},
      {std::nullopt, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe ? c.exe->string() : "unknown");
    EXPECT_EQ(update_check_allowed(c.exe, unset), c.unset);
    EXPECT_EQ(update_check_allowed(c.exe, blank), c.blank);
    EXPECT_EQ(update_check_allowed(c.exe, version), c.version);
  }
}

TEST(ShellRules, NotificationTextIsEscaped) {
  // The ampersands that escaping adds are not escaped again: "<" gives "&lt;", not "&amp;lt;".
  // Apostrophes pass through unchanged.
  EXPECT_EQ(xml_escape(R"(<b>&x "y" 'z')"), R"(&lt;b&gt;&amp;x &quot;y&quot; 'z')");
  EXPECT_EQ(xml_escape(""), "");
}

}  // namespace
}  // namespace kestrova
