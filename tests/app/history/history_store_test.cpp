// The history index in a real configuration folder, with real capture files that trimming removes or keeps.

#include "app/history/history_store.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

using test::read_text_file;
using test::write_text_file;

class HistoryStoreTest : public ::testing::Test {
 protected:
  // A capture file in the folder and its history entry.
  HistoryItem capture(const std::string& name) {
    const fs::path file = dir.path() / name;
    write_text_file(file, name);
    return HistoryItem{name, ++clock, file.string(), HistoryItemKind::Screenshot, std::nullopt, std::nullopt};
  }
  std::vector<std::string> ids() {
    auto items = read_history_items(history_json_path(dir.path()));
    EXPECT_TRUE(items.has_value());
    std::vector<std::string> out;
    for (const auto& item : items.value_or(std::vector<HistoryItem>{})) out.push_back(item.id);
    return out;
  }

  test::TempDir dir;
  std::int64_t clock = 1'700'000'000'000;
};

TEST_F(HistoryStoreTest, TrimsToTheLimitAndRemovesTheOldestFile) {
  HistoryStore store(dir.path());
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    const auto outcome = store.add_capture_to_history(capture(name), 2);
    EXPECT_EQ(report_history_add_result(outcome, "screenshot"), std::nullopt);
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"c.png", "b.png"}));
  EXPECT_FALSE(fs::exists(dir.path() / "a.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "b.png"));
}

TEST_F(HistoryStoreTest, ZeroLimitKeepsTheNewCaptureAndWarns) {
  HistoryStore store(dir.path());
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(capture("a.png"), 5)));
  const auto outcome = store.add_capture_to_history(capture("b.png"), history_limit_from_setting(-5));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b.png"}));
  EXPECT_FALSE(fs::exists(dir.path() / "a.png"));
  const auto notice = report_history_add_result(outcome, "screenshot");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, "History update warning");
  EXPECT_EQ(notice->message, "The configured limit was zero, so the new capture was retained");
}

TEST_F(HistoryStoreTest, EntrySharingAKeptFileLeavesTheIndexButNotTheDisk) {
  HistoryStore store(dir.path());
  HistoryItem first = capture("shared.png");
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(first, 2)));
  HistoryItem again = first;
  again.id = "again";
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(again, 2)));
  HistoryItem third = again;
  third.id = "third";
  EXPECT_EQ(report_history_add_result(store.add_capture_to_history(third, 2), "screenshot"), std::nullopt);
  EXPECT_EQ(ids(), (std::vector<std::string>{"third", "again"}));
  EXPECT_EQ(read_text_file(dir.path() / "shared.png"), "shared.png");
}

TEST_F(HistoryStoreTest, FailedRemovalPutsTheEntryBackAndWarns) {
  HistoryStore store(dir.path(), [](const fs::path& path) -> std::expected<void, platform::IoError> {
    return std::unexpected(platform::IoError{platform::IoErrorKind::PermissionDenied,
                                             "remove " + path.string() + ": Permission denied", 13});
  });
  const HistoryItem a = capture("a.png");
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(a, 1)));
  const auto outcome = store.add_capture_to_history(capture("b.png"), 1);
  EXPECT_EQ(ids(), (std::vector<std::string>{"b.png", "a.png"}));
  EXPECT_TRUE(fs::exists(dir.path() / "a.png"));
  const auto notice = report_history_add_result(outcome, "screenshot");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, "History update warning");
  EXPECT_EQ(notice->message,
            "1 older history item(s) could not be cleaned up and remain indexed: " + a.original_path);
}

TEST_F(HistoryStoreTest, UnreadableIndexIsNeverRewritten) {
  HistoryStore store(dir.path());
  for (std::string_view bad :
       {std::string_view("[{\"id\": \"x\""), std::string_view("[{\"timestamp\": 1}]"),
        std::string_view("[{\"id\":\"a\",\"id\":\"b\",\"timestamp\":1,\"originalPath\":\"p\"}]"),
        std::string_view("[{\"id\":\"a\",\"timestamp\":1,\"originalPath\":\"p\",\"type\":\"gif\"}]")}) {
    SCOPED_TRACE(bad);
    write_text_file(history_json_path(dir.path()), bad);
    const auto outcome = store.add_capture_to_history(capture("new.png"), 10);
    ASSERT_TRUE(std::holds_alternative<HistoryLoadFailed>(outcome));
    const auto notice = report_history_add_result(outcome, "screenshot");
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "History update failed");
    EXPECT_TRUE(notice->message.starts_with("The screenshot was saved but could not be added to history: "));
    EXPECT_EQ(read_text_file(history_json_path(dir.path())), bad);
    EXPECT_TRUE(fs::exists(dir.path() / "new.png"));
  }
}

TEST_F(HistoryStoreTest, FileFormatRoundTrips) {
  const fs::path index = history_json_path(dir.path() / "fresh");
  ASSERT_TRUE(write_history_items(index, {}).has_value());
  EXPECT_EQ(read_text_file(index), "[]");
  HistoryItem video{"v", 5, "/rec/clip.mp4", HistoryItemKind::Video, std::nullopt, 2.5};
  HistoryItem shot{"s", -1, "/pics/a.png", HistoryItemKind::Screenshot, std::nullopt, std::nullopt};
  ASSERT_TRUE(write_history_items(index, {video, shot}).has_value());
  const std::string text = read_text_file(index);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"v\",\n    \"timestamp\": 5,\n    \"originalPath\""));
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\"editorState\": null"), std::string::npos);
  auto back = read_history_items(index);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (std::vector<HistoryItem>{video, shot}));
  // An entry without a type is a screenshot; unknown keys are skipped.
  write_text_file(index, R"([{"id":"x","timestamp":1,"originalPath":"/p.png","extra":[1]}])");
  back = read_history_items(index);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at(0).type, HistoryItemKind::Screenshot);
}

TEST(HistoryLimit, SettingToCount) {
  struct Case {
    double value;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{2.9, 2}, Case{-5, 0}, Case{std::nan(""), 0}, Case{0.4, 0},
                        Case{1e30, UINT64_MAX}, Case{std::numeric_limits<double>::infinity(), UINT64_MAX}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(history_limit_from_setting(c.value), c.expected);
  }
}

TEST(HistoryOwnedPaths, OverlapRules) {
  const OwnedPath folder{"/r/a.kestrova", true};
  struct Case {
    OwnedPath trimmed, kept;
    bool overlap;
  };
  for (const Case& c :
       {Case{folder, {"/r/a.kestrova/recording.mov", false}, true},
        Case{{"/r/a.kestrova/x", false}, folder, true}, Case{folder, {"/r/a.kestrova2", true}, false},
        Case{{"/p/a.png", false}, {"/p/a.png", false}, true},
        Case{{"/p/a.png", false}, {"/p/A.png", false}, false}}) {
    SCOPED_TRACE(c.trimmed.path.string() + " vs " + c.kept.path.string());
    EXPECT_EQ(owned_paths_overlap(c.trimmed, c.kept), c.overlap);
  }
}

TEST(HistoryThumbnails, NamedAfterTheMd5OfThePath) {
  // printf '/a.png' | md5sum
  EXPECT_EQ(thumbnail_path_for("/cfg", "/a.png"),
            fs::path("/cfg/thumbnails/8383dc409053dd78142a15575db25128.jpg"));
  EXPECT_EQ(current_thumbnail_path("/cfg", "/a.png"),
            fs::path("/cfg/thumbnails/8383dc409053dd78142a15575db25128.srgb.jpg"));
}

}  // namespace
}  // namespace kestrova
