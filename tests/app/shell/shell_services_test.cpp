// The shell's services in-process on Qt's offscreen platform: the window registry, remembered window
// sizes, the built-in fonts, link opening, and the display id's hash against its published reference.

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

#include "app/context/window_registry.h"
#include "app/context/window_sizes.h"
#include "app/shell/super_fast_hash_reference.h"
#include "app/system/desktop_services.h"
#include "app/theme/fonts.h"
#include "app/util/super_fast_hash.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// The widgets and font queries in these tests need a live QApplication, and Qt allows one at a
// time, so the suite shares a single instance. Tests that close windows call settle() before they
// check that a widget is gone.
class ShellServicesTest : public ::testing::Test {
 protected:
  // release() gives up ownership and the suite never deletes the application, so it stays alive
  // until the process ends.
  static void SetUpTestSuite() { app_ = test::make_qt_app<QApplication>().release(); }
  // Lets deferred deletions of closed windows happen.
  static void settle() {
    // No exec() loop runs here, and processEvents() alone does not handle deferred deletions
    // posted outside one, so they are sent explicitly first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  static inline QApplication* app_ = nullptr;
};

TEST_F(ShellServicesTest, ASecondOpenFocusesTheWindowAndAfterItClosesANewOneOpens) {
  WindowRegistry registry;
  // Counts factory calls, which tells a focused window from a new one: it stays 1 after the second
  // open and becomes 2 once the first window has closed.
  int opened = 0;
  auto open = [&] {
    ++opened;
    return new QWidget;
  };
  registry.open_or_focus(WindowKind::Settings, open);
  // A QPointer turns null when its widget is destroyed, so the deletion can be checked without
  // touching a dangling pointer.
  QPointer<QWidget> first = registry.get(WindowKind::Settings);
  ASSERT_TRUE(first);
  registry.open_or_focus(WindowKind::Settings, open);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(registry.get(WindowKind::Settings), first.data());
  EXPECT_FALSE(registry.is_open(WindowKind::History));

  first->close();  // the user closes it: deleted, the entry goes stale
  // Checked before settle(): a closed window must stop counting as open at once, without waiting
  // for its deletion.
  EXPECT_FALSE(registry.is_open(WindowKind::Settings));
  settle();
  EXPECT_FALSE(first);
  registry.open_or_focus(WindowKind::Settings, open);
  EXPECT_EQ(opened, 2);
  QPointer<QWidget> second = registry.get(WindowKind::Settings);
  ASSERT_TRUE(second);

  // `take` hands over the entry even when its window has gone.
  second->close();
  settle();
  auto taken = registry.take(WindowKind::Settings);
  ASSERT_TRUE(taken.has_value());
  // The optional says an entry existed, while the pointer inside it is null because the window was
  // deleted. Taking also removes the entry, so the next call yields nothing.
  EXPECT_FALSE(*taken);
  EXPECT_FALSE(registry.take(WindowKind::Settings).has_value());

  registry.open_or_focus(WindowKind::History, open);
  QPointer<QWidget> history = registry.get(WindowKind::History);
  registry.close(WindowKind::History);
  settle();
  EXPECT_FALSE(history);
  registry.close(WindowKind::History);  // nothing left: ignored
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ShellServicesTest, WindowSizeFile) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "window-state.json";
  struct Case {
    const char* text;
    WindowSizes sizes;
  };
  // Both the object and the pair form load, and an unknown key such as "x" is ignored. One bad
  // entry empties the whole result: "a" is valid in the third case but is dropped because "b" has
  // no height.
  const Case cases[] = {
      {R"({"screenshot-editor": {"width": 800, "height": 600, "x": 1}})",
       {{"screenshot-editor", {800, 600}}}},
      {R"({"screenshot-editor": [800, 600]})", {{"screenshot-editor", {800, 600}}}},
      {R"({"a": [800, 600], "b": {"width": 800}})", {}},
      {R"({"a": [800, 600], "b": [1, "2"]})", {}},
      {R"({"a": [800, 600, 1]})", {}},
      {R"([800, 600])", {}},
      {R"({"a": [800, 600])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load reads it.
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(load_window_sizes(file), c.sizes);
  }
  EXPECT_EQ(load_window_sizes(dir.path() / "missing.json"), WindowSizes{});
}

TEST_F(ShellServicesTest, StoringASizeWritesOnlyRealChanges) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "config" / "window-state.json";  // folder made on demand
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"a": [1, 2], "broken": {"width": 3}})";  // invalid: starts empty
  WindowSizeStore store(file);
  EXPECT_EQ(store.window_size_for("a"), std::nullopt);

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Each pair has one bad side: zero, negative, not a number or infinite.
  for (auto [w, h] : {std::pair{0.F, 600.F}, {800.F, -1.F}, {nan, 600.F}, {800.F, inf}}) {
    store.store_window_size("screenshot-editor", w, h);
  }
  EXPECT_THAT(read_text(file), ::testing::HasSubstr("broken"));  // nothing stored: not rewritten

  store.store_window_size("screenshot-editor", 800, 600);
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  store.store_window_size("screenshot-editor", 800, 600);
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);  // the atomic writer replaces the file: same inode, no write
  EXPECT_EQ(load_window_sizes(file), (WindowSizes{{"screenshot-editor", {800, 600}}}));
  EXPECT_EQ(store.window_size_for("screenshot-editor"), (WindowSize{800, 600}));
  // The entries of the invalid file are gone, whole sizes are written with a decimal part, and no
  // newline ends the file.
  EXPECT_EQ(read_text(file),
            "{\n  \"screenshot-editor\": {\n    \"width\": 800.0,\n    \"height\": 600.0\n  }\n}");

  // A difference of one in a single dimension is enough to write. The new store has to read the
  // value from the file, not from the first store's memory.
  store.store_window_size("screenshot-editor", 801, 600);
  EXPECT_EQ(WindowSizeStore(file).window_size_for("screenshot-editor"), (WindowSize{801, 600}));
}

TEST_F(ShellServicesTest, TheSixGeistFacesRegister) {
  ASSERT_TRUE(register_embedded_fonts());
  const QStringList families = QFontDatabase::families();
  EXPECT_TRUE(families.contains("Geist"));
  EXPECT_TRUE(families.contains("Geist Mono"));
  QStringList styles = QFontDatabase::styles("Geist");
  for (const char* style : {"Regular", "Medium", "SemiBold", "Bold"})
    EXPECT_TRUE(styles.contains(style)) << style;
}

TEST_F(ShellServicesTest, OnlyWebAndSettingsLinksReachTheOpener) {
  struct Case {
    const char* url;
    bool opened;
  };
  // The scheme matches in either case but must match whole: "httpsx" begins with "https" and is
  // still refused.
  const Case cases[] = {
      {"https://example.org/x", true},
      {"HTTPS://x", true},
      {"http://x", true},
      {"ms-settings:privacy", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"example.org/no-scheme", false},
      {"", false},
      {"httpsx://x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> opened;
    ::testing::internal::CaptureStderr();
    // The opener only records its argument, so no browser starts, and the URL must arrive
    // unchanged, capitals included.
    open_external_url(c.url, [&](const std::string& url) { opened.push_back(url); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    // The refusal message leaves out the URL, so one fixed line fits every refused case.
    EXPECT_EQ(err, c.opened ? "" : "[desktop] refused unsupported external URL\n");
  }
}

TEST(SuperFastHash, MatchesThePublishedCode) {
  EXPECT_EQ(super_fast_hash(""), 0u);
  // Every tail length, with tail bytes at and above 0x80 (read as negative by the reference).
  std::mt19937 random(7);
  // The fixed seed makes all 64 x 20 = 1280 inputs the same on each run, so a failure can be
  // repeated.
  for (int length = 1; length <= 64; ++length) {
    for (int round = 0; round < 20; ++round) {
      std::string bytes(static_cast<std::size_t>(length), '\0');
      for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
      if (round == 0) bytes.back() = static_cast<char>(0x80);
      // The min keeps the start inside short strings: length 2 fills two bytes, length 64 the last
      // three.
      if (round == 1) std::fill(bytes.end() - std::min(length, 3), bytes.end(), static_cast<char>(0xFF));
      SCOPED_TRACE(length);
      EXPECT_EQ(super_fast_hash(bytes), SuperFastHashReference(bytes.data(), length));
    }
  }
  // The length is passed by hand and must match the literal: 11 bytes, two blocks of four and a
  // tail of three.
  EXPECT_EQ(super_fast_hash("DP-1/ABC123"), SuperFastHashReference("DP-1/ABC123", 11));
}

}  // namespace
}  // namespace kestrova
