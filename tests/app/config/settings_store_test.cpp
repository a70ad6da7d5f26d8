// The settings store over real files: what a load leaves on disk, what a save writes and when, observed
// through inotify.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <csignal>
#include <random>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/config/settings_json.h"
#include "app/config/settings_store.h"
#include "support/file_events.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using test::FileEvent;
using ::testing::HasSubstr;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

using test::names_in;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A configuration directory of its own for each test (KESTROVA_CONFIG_DIR, so credentials use the master
// key).
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path() / "config";
    ::setenv("KESTROVA_CONFIG_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KESTROVA_CONFIG_DIR"); }
  std::filesystem::path config() const { return dir_ / "config.json"; }

  SettingsStore load() {
    auto store = load_settings();
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  }

  test::TempDir temp_;
  std::filesystem::path dir_;
};

TEST_F(SettingsStoreTest, FirstStartCreatesTheDirectoryAndWritesTheDefaultsOwnerOnly) {
  dir_ = temp_.path() / "not" / "there" / "yet";
  ::setenv("KESTROVA_CONFIG_DIR", dir_.c_str(), 1);
  SettingsStore store = load();

  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});  // no temporary file, no copy
  EXPECT_EQ(read_text(config()), write_settings(SettingsConfig{}));
  EXPECT_EQ(mode_of(config()), 0600u);
  EXPECT_EQ(settings_snapshot(store), SettingsConfig{});
}

TEST_F(SettingsStoreTest, DirectoryThatCannotBeCreatedFailsTheLoad) {
  write_text(temp_.path() / "file", "");
  dir_ = temp_.path() / "file" / "config";
  ::setenv("KESTROVA_CONFIG_DIR", dir_.c_str(), 1);
  auto store = load_settings();
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message, "failed to create config directory " + dir_.string());
}

TEST_F(SettingsStoreTest, AFileWithNothingMissingFromItIsNotRewrittenUntilAChange) {
  std::filesystem::create_directories(dir_);
  write_text(config(), "{}");
  test::DirectoryWatch watch(dir_);
  SettingsStore store = load();
  EXPECT_EQ(settings_snapshot(store), SettingsConfig{});
  flush_settings(store);  // nothing changed: nothing written
  EXPECT_TRUE(watch.collect(std::chrono::milliseconds(300)).empty());
  EXPECT_EQ(read_text(config()), "{}");

  update_settings(store, [](SettingsConfig& c) { c.general.start_on_login = false; });
  flush_settings(store);
  auto saved = read_settings(read_text(config()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->general.start_on_login);
}

TEST_F(SettingsStoreTest, ACorruptFileIsCopiedAsideAndStaysUntilTheNextSave) {
  const std::string cases[] = {
      "this is not JSON",
      "\xEF\xBB\xBF{}",                           // a byte-order mark
      R"({"general": {"startOnLogin": "yes"}})",  // a value of the wrong type
      "{} trailing",
      std::string("{\"appearance\": {\"theme\": \"\xff\"}}"),  // not UTF-8
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    write_text(config(), text);

    ::testing::internal::CaptureStderr();
    SettingsStore store = load();
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(log, HasSubstr("[settings] failed to parse config: "));
    EXPECT_EQ(settings_snapshot(store), SettingsConfig{});
    EXPECT_EQ(read_text(config()), text);  // untouched
    std::vector<std::string> names = names_in(dir_);
    ASSERT_EQ(names.size(), 2u);
    const std::string& copy = names.front();  // "config.corrupt-…" sorts before "config.json"
    EXPECT_TRUE(copy.starts_with("config.corrupt-") && copy.ends_with(".json")) << copy;
    EXPECT_EQ(read_text(dir_ / copy), text);  // byte for byte
    EXPECT_EQ(mode_of(dir_ / copy), 0600u);

    update_settings(store, [](SettingsConfig& c) { c.screenshot.show_preview = false; });
    flush_settings(store);
    auto saved = read_settings(read_text(config()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->screenshot.show_preview);
    EXPECT_EQ(read_text(dir_ / copy), text);
  }
}

// A config.json that exists but cannot be read is never saved over: a folder where the file should be
// (reading fails even for root), and a FIFO (nobody writes to it: opening it must not block the start).
TEST_F(SettingsStoreTest, AConfigThatCannotBeReadIsNeverOverwritten) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
    mode_t type;
  };
  const Case cases[] = {
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); },
       S_IFDIR},
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, S_IFIFO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    c.make(config());
    ::testing::internal::CaptureStderr();
    SettingsStore store = load();
    update_settings(store, [](SettingsConfig& config) { config.general.start_on_login = false; });
    flush_settings(store);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(log, HasSubstr("[settings] failed to read config: "));
    EXPECT_THAT(log, HasSubstr("[settings] not saving: "));
    struct stat st {};
    ASSERT_EQ(::lstat(config().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
    EXPECT_FALSE(settings_snapshot(store).general.start_on_login);  // the run still has the change
  }
}

// The save's fixed temporary name may be held by anything: a hard link to another file must not get that
// file overwritten, a symbolic link must not be followed.
TEST_F(SettingsStoreTest, TheSavesTemporaryNeverWritesThroughALink) {
  SettingsStore store = load();
  const std::filesystem::path victim = temp_.path() / "victim";
  const std::filesystem::path elsewhere = temp_.path() / "elsewhere";
  write_text(victim, "precious");
  for (bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    std::filesystem::remove(dir_ / "config.json.tmp");
    if (hard) {
      std::filesystem::create_hard_link(victim, dir_ / "config.json.tmp");
    } else {
      std::filesystem::create_symlink(elsewhere, dir_ / "config.json.tmp");
    }
    update_settings(store, [hard](SettingsConfig& c) { c.general.start_on_login = hard; });
    flush_settings(store);
    auto saved = read_settings(read_text(config()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->general.start_on_login, hard);
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_EQ(mode_of(config()), 0600u);
  }
}

// Every start with the same broken file would add another full copy: one copy per distinct content.
TEST_F(SettingsStoreTest, OneCorruptCopyPerDistinctContent) {
  std::filesystem::create_directories(dir_);
  auto corrupt_copies = [&] {
    return std::ranges::count_if(names_in(dir_),
                                 [](const std::string& n) { return n.starts_with("config.corrupt-"); });
  };
  for (const char* text : {"broken one", "broken one", "broken one", "broken two", "broken one"}) {
    write_text(config(), text);
    ::testing::internal::CaptureStderr();
    (void)load();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[settings] failed to parse config: "));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // copies are named by the millisecond
  }
  EXPECT_EQ(corrupt_copies(), 2);
}

TEST_F(SettingsStoreTest, AFailedSaveLeavesTheChangePendingForTheNextSave) {
  SettingsStore store = load();
  std::filesystem::remove(config());
  std::filesystem::create_directories(config() / "inside");  // the rename cannot replace it
  ::testing::internal::CaptureStderr();
  update_settings(store, [](SettingsConfig& c) { c.general.play_sound_on_screenshot = true; });
  flush_settings(store);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[settings] failed to save config\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json.tmp"));

  std::filesystem::remove_all(config());
  flush_settings(store);  // no new change: the failed one is still unsaved
  auto saved = read_settings(read_text(config()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->general.play_sound_on_screenshot);
}

TEST_F(SettingsStoreTest, APlainCredentialIsProtectedAtLoadAndPlainInMemory) {
  std::filesystem::create_directories(dir_);
  write_text(config(), R"({"cloud": {"s3": {"secretAccessKey": "hunter2"}}})");
  SettingsStore store = load();

  EXPECT_EQ(settings_snapshot(store).cloud.s3.secret_access_key, "hunter2");
  const std::string text = read_text(config());
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  auto saved = read_settings(text);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->cloud.s3.secret_access_key.starts_with(kIsolatedCredentialPrefix));
  EXPECT_EQ(mode_of(config()), 0600u);
}

TEST_F(SettingsStoreTest, ABurstOfUpdatesIsOneSaveAfterTheQuietTime) {
  SettingsStore store = load();
  test::DirectoryWatch watch(dir_);
  std::chrono::steady_clock::time_point last_update;
  for (int i = 0; i < 5; ++i) {
    update_settings(store, [i](SettingsConfig& c) { c.scroll_capture.max_height = 1000.0 + i; });
    last_update = std::chrono::steady_clock::now();
    EXPECT_EQ(settings_snapshot(store).scroll_capture.max_height, 1000.0 + i);  // visible at once
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a burst, each update inside the quiet time
  }
  std::vector<FileEvent> events = watch.collect(std::chrono::milliseconds(800));

  ASSERT_EQ(count_events(events, FileEvent::Kind::RenamedHere, "config.json"), 1u);
  auto renamed = std::ranges::find_if(events, [](const FileEvent& e) { return e.name == "config.json"; });
  EXPECT_GE(renamed->at - last_update, kSettingsSaveDelay - std::chrono::milliseconds(5));
  EXPECT_EQ(count_events(events, FileEvent::Kind::Created, "config.json.tmp"), 1u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"config.json"});
  EXPECT_EQ(read_settings(read_text(config()))->scroll_capture.max_height, 1004.0);
  EXPECT_EQ(mode_of(config()), 0600u);
}

TEST_F(SettingsStoreTest, AFlushWritesAPendingChangeOnceAndNothingWhenUnchanged) {
  SettingsStore store = load();
  test::DirectoryWatch watch(dir_);
  flush_settings(store);
  EXPECT_TRUE(watch.collect(std::chrono::milliseconds(300)).empty());

  update_settings(store, [](SettingsConfig& c) { c.appearance.theme = "ocean"; });
  flush_settings(store);  // before the writer's quiet time is over
  EXPECT_EQ(read_settings(read_text(config()))->appearance.theme, "ocean");
  // The writer wakes after its delay, finds the change saved and writes nothing more.
  std::vector<FileEvent> events = watch.collect(std::chrono::milliseconds(600));
  EXPECT_EQ(count_events(events, FileEvent::Kind::RenamedHere, "config.json"), 1u);
}

TEST_F(SettingsStoreTest, KillingAProcessInTheMiddleOfSavesLeavesAWholeFile) {
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> delay_ms(0, 40);
  test::SubprocessOptions options;
  options.env["KESTROVA_CONFIG_DIR"] = dir_.string();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    test::Subprocess saver({SETTINGS_SAVER_PATH}, options);
    ASSERT_EQ(saver.read_line(std::chrono::seconds(60)), "saving") << saver.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));  // kill at a random point
    ::kill(saver.pid(), SIGKILL);
    EXPECT_EQ(saver.wait(), -SIGKILL);

    const std::string text = read_text(config());
    auto saved = read_settings(text);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(mode_of(config()), 0600u);
    // The next run reads it without a corrupt copy and decrypts what the last save protected.
    EXPECT_TRUE(std::ranges::none_of(
        names_in(dir_), [](const std::string& n) { return n.find("corrupt") != std::string::npos; }));
  }
  SettingsStore store = load();
  EXPECT_TRUE(settings_snapshot(store).cloud.s3.secret_access_key.starts_with("secret-"));
}

}  // namespace
}  // namespace kestrova
