// The history index in a real configuration folder, with real capture files that trimming removes or keeps.

#include "app/history/history_store.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "app/annotation/editor_document.h"
#include "app/history/history_tasks.h"
#include "support/file_events.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

using test::read_text_file;
using test::write_text_file;
using Kind = HistoryDeleteOutcome::Kind;

// A remove step that fails for the owned paths named (every one when none is named) and removes the rest.
RemoveOwnedStep fail_to_remove(std::vector<fs::path> failing) {
  // The list is moved into the lambda, because the step lives on inside a store after this
  // function has returned. Paths are compared as they are written, so a name must be given exactly
  // as the entry holds it.
  return [failing = std::move(failing)](const OwnedPath& owned) -> std::expected<void, platform::IoError> {
    if (failing.empty() || std::ranges::find(failing, owned.path) != failing.end()) {
      return std::unexpected(platform::IoError{platform::IoErrorKind::PermissionDenied,
                                               "remove " + owned.path.string() + ": Permission denied", 13});
    }
    // Uses the real removal for the other paths, so that one run can show a failed file beside
    // files that are really gone.
    return remove_owned_path(owned);
  };
}

// The writes of "history.json" itself (each atomic save ends in one rename onto it) since the last call.
std::size_t index_writes(test::DirectoryWatch& watch) {
  // Collects without waiting. The store's calls have returned by the time this is asked, so their
  // renames have already happened.
  return test::count_events(watch.collect(std::chrono::milliseconds(0)), test::FileEvent::Kind::RenamedHere,
                            "history.json");
}

// The ids in "history.json" as Python's json module reads the file.
std::vector<std::string> ids_read_by_python(const fs::path& index) {
  // A second, independent JSON reader, so that a mistake shared by the store's own writer and
  // reader would still show. With -c, sys.argv[1] is the first argument after the program text,
  // here the path.
  const auto result = test::run_command(
      {"python3", "-c", "import json,sys\nfor e in json.load(open(sys.argv[1])): print(e['id'])",
       index.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> ids;
  std::istringstream in(result.out);
  // Python prints one id per line, in the order of the file.
  for (std::string line; std::getline(in, line);) ids.push_back(line);
  return ids;
}

// Gives each test a new temporary folder that serves as configuration folder and picture folder at
// once, so "history.json" lies beside the captures. capture makes a file and an entry but does not
// list it; a test adds it through a store, or writes the index directly when it needs a certain
// starting state. ids reads the file again instead of asking a store, so it sees what was really
// saved.
class HistoryStoreTest : public ::testing::Test {
 protected:
  // A capture file in the folder and its history entry.
  HistoryItem capture(const std::string& name) {
    // The name is also the entry's id and the file's content, so a test can tell from any of the
    // three which capture it has before it.
    const fs::path file = dir.path() / name;
    write_text_file(file, name);
    // The clock moves on by one with each capture, so a later one is always newer and no two share
    // a timestamp.
    return HistoryItem{name, ++clock, file.string(), HistoryItemKind::Screenshot, std::nullopt, std::nullopt};
  }
  std::vector<std::string> ids() {
    auto items = read_history_items(history_json_path(dir.path()));
    EXPECT_TRUE(items.has_value());
    std::vector<std::string> out;
    // An index that does not read has already failed the expectation above; the empty list keeps
    // the loop from touching a value that is not there.
    for (const auto& item : items.value_or(std::vector<HistoryItem>{})) out.push_back(item.id);
    return out;
  }

  test::TempDir dir;
  std::int64_t clock = 1'700'000'000'000;
};

// With a limit of 2 the third capture pushes out the first, from the index and from the disk. The
// index lists the newest entry first.
TEST_F(HistoryStoreTest, TrimsToTheLimitAndRemovesTheOldestFile) {
  HistoryStore store(dir.path());
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    const auto outcome = store.add_capture_to_history(capture(name), 2);
    // No notice means that nothing went wrong; an ordinary trim is not reported to the user.
    EXPECT_EQ(report_history_add_result(outcome, "screenshot"), std::nullopt);
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"c.png", "b.png"}));
  EXPECT_FALSE(fs::exists(dir.path() / "a.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "b.png"));
}

// A limit of zero must not throw away the capture that was just made: the new entry stays, the
// older one is trimmed, and the user is told why one remains.
TEST_F(HistoryStoreTest, ZeroLimitKeepsTheNewCaptureAndWarns) {
  HistoryStore store(dir.path());
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(capture("a.png"), 5)));
  // -5 becomes the count 0, as the table of history_limit_from_setting at the end shows.
  const auto outcome = store.add_capture_to_history(capture("b.png"), history_limit_from_setting(-5));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b.png"}));
  EXPECT_FALSE(fs::exists(dir.path() / "a.png"));
  const auto notice = report_history_add_result(outcome, "screenshot");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, "History update warning");
  EXPECT_EQ(notice->message, "The configured limit was zero, so the new capture was retained");
}

// Three entries point to one file, and the limit of 2 trims the oldest. Its file must stay, since
// the two entries that are kept still need it.
TEST_F(HistoryStoreTest, EntrySharingAKeptFileLeavesTheIndexButNotTheDisk) {
  HistoryStore store(dir.path());
  HistoryItem first = capture("shared.png");
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(first, 2)));
  HistoryItem again = first;
  // A different id makes it a separate entry, although it names the same file.
  again.id = "again";
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(again, 2)));
  HistoryItem third = again;
  third.id = "third";
  EXPECT_EQ(report_history_add_result(store.add_capture_to_history(third, 2), "screenshot"), std::nullopt);
  EXPECT_EQ(ids(), (std::vector<std::string>{"third", "again"}));
  // The content is compared too, so a file that was emptied or replaced would not pass.
  EXPECT_EQ(read_text_file(dir.path() / "shared.png"), "shared.png");
}

// A capture whose file cannot be removed must not vanish from the list, or the user would lose
// sight of a file that still takes up space.
TEST_F(HistoryStoreTest, FailedRemovalPutsTheEntryBackAndWarns) {
  // An empty list makes the removal fail for every path.
  HistoryStore store(dir.path(), {.remove = fail_to_remove({})});
  const HistoryItem a = capture("a.png");
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(a, 1)));
  const auto outcome = store.add_capture_to_history(capture("b.png"), 1);
  // Two entries under a limit of 1: the one that could not be cleaned up goes back behind the new
  // one, and the limit is exceeded for it.
  EXPECT_EQ(ids(), (std::vector<std::string>{"b.png", "a.png"}));
  EXPECT_TRUE(fs::exists(dir.path() / "a.png"));
  const auto notice = report_history_add_result(outcome, "screenshot");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, "History update warning");
  EXPECT_EQ(notice->message,
            "1 older history item(s) could not be cleaned up and remain indexed: " + a.original_path);
}

// An index the store cannot understand may still hold the user's entries. Adding, deleting and
// clearing therefore all refuse, and both the index and the capture stay as they were.
TEST_F(HistoryStoreTest, UnreadableIndexIsNeverRewritten) {
  HistoryStore store(dir.path());
  // Four ways to be unreadable: text that is cut off, an entry without its id, a key given twice,
  // and a type that does not exist. The last three are well-formed enough for a lenient reader to
  // accept, so they have to be refused on purpose.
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
    // Only the beginning is fixed, because the reason that follows differs from text to text.
    EXPECT_TRUE(notice->message.starts_with("The screenshot was saved but could not be added to history: "));
    EXPECT_EQ(store.delete_history_path(dir.path() / "new.png", HistoryItemKind::Screenshot).kind,
              HistoryDeleteOutcome::Kind::NotLoaded);
    EXPECT_FALSE(store.clear_history().has_value());
    // Byte for byte the same, checked after all three operations have been tried.
    EXPECT_EQ(read_text_file(history_json_path(dir.path())), bad);
    EXPECT_TRUE(fs::exists(dir.path() / "new.png"));
  }
}

TEST_F(HistoryStoreTest, FileFormatRoundTrips) {
  // The folder "fresh" does not exist yet, so the write has to create it.
  const fs::path index = history_json_path(dir.path() / "fresh");
  ASSERT_TRUE(write_history_items(index, {}).has_value());
  EXPECT_EQ(read_text_file(index), "[]");
  HistoryItem video{"v", 5, "/rec/clip.mp4", HistoryItemKind::Video, std::nullopt, 2.5};
  HistoryItem shot{"s", -1, "/pics/a.png", HistoryItemKind::Screenshot, std::nullopt, std::nullopt};
  ASSERT_TRUE(write_history_items(index, {video, shot}).has_value());
  const std::string text = read_text_file(index);
  // Pins the layout down to its indent, line breaks and key order. The store relies on that layout
  // when it rewrites a single entry.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"v\",\n    \"timestamp\": 5,\n    \"originalPath\""));
  EXPECT_NE(text.back(), '\n');
  // A missing editor state is written as null and not left out, so the key is there in each entry
  // written this way.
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

// The writer steps the atomic write never needs: one that leaves a recovery note, one that fails.
std::expected<std::optional<std::string>, platform::IoError> write_leaving_note(
    const fs::path& path, const std::vector<HistoryItem>& items) {
  // Does the real write first, so the index is saved and only the note is added. The outcome is
  // then a finished deletion with a leftover and not a failure.
  auto written = write_history_items(path, items);
  if (!written) return written;
  return std::optional<std::string>{path.string() + ".recovery"};
}
// Touches no file, so the index on disk remains the one from before.
std::expected<std::optional<std::string>, platform::IoError> write_failing(const fs::path&,
                                                                           const std::vector<HistoryItem>&) {
  return std::unexpected(
      platform::IoError{platform::IoErrorKind::Other, "write: No space left on device", 28});
}

// Deletes one of two entries under six conditions and checks the outcome together with the disk.
// The capture, its thumbnail and its entry go together or stay together, and the neighbour's file
// is never touched.
TEST_F(HistoryStoreTest, DeleteByIdGivesEachOutcome) {
  struct Case {
    const char* name;
    // Steps that a row does not name keep their defaults, so each row replaces at most one of
    // them.
    HistoryStoreSteps steps;
    std::string_view index_text;  // written instead of the two entries when not empty
    bool listed_id;               // the id of the second entry, else one the index does not hold
    Kind kind;
    // Looked for inside the outcome's text. An empty string is found in any text, so such rows
    // check the kind alone.
    std::string text;
  };
  const std::vector<Case> cases = {
      {"deleted", {}, {}, true, Kind::Deleted, ""},
      {"leftover",
       {.write = write_leaving_note},
       {},
       true,
       Kind::DeletedWithLeftover,
       "history.json.recovery"},
      {"assets", {.remove = fail_to_remove({})}, {}, true, Kind::AssetsNotDeleted, "Permission denied"},
      {"unsaved", {.write = write_failing}, {}, true, Kind::IndexNotSaved, "write: No space left on device"},
      {"corrupt", {}, "[{\"id\": \"b\",", true, Kind::NotLoaded, ""},
      {"unknown", {}, {}, false, Kind::NotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own config folder, and with it its own index. The captures lie one level
    // up and carry the case's name to keep them apart.
    const fs::path config = dir.path() / c.name;
    // The test writes the thumbnail itself, so its folder has to exist.
    fs::create_directories(config / "thumbnails");
    const HistoryItem a = capture(std::string(c.name) + "-a.png");
    const HistoryItem b = capture(std::string(c.name) + "-b.png");
    const fs::path index = history_json_path(config);
    if (c.index_text.empty()) {
      ASSERT_TRUE(write_history_items(index, {b, a}).has_value());
    } else {
      write_text_file(index, c.index_text);
    }
    // Kept for the cases that must not change the index, which include the corrupt one.
    const std::string before = read_text_file(index);
    const fs::path thumb = current_thumbnail_path(config, b.original_path);
    write_text_file(thumb, "jpeg");
    HistoryStore store(config, c.steps);

    const HistoryDeleteOutcome outcome = store.delete_history_item(c.listed_id ? b.id : "zzz");

    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_NE(outcome.text.find(c.text), std::string::npos) << outcome.text;
    // A leftover counts as gone: the note concerns the recovery copy and not the capture.
    const bool gone = c.kind == Kind::Deleted || c.kind == Kind::DeletedWithLeftover;
    EXPECT_EQ(fs::exists(b.original_path), !gone);
    EXPECT_EQ(fs::exists(thumb), !gone);
    EXPECT_TRUE(fs::exists(a.original_path));
    if (gone) {
      EXPECT_EQ(ids_read_by_python(index), std::vector<std::string>{a.id});
    } else {
      EXPECT_EQ(read_text_file(index), before);  // the entry stays listed, with its files
    }
  }
}

// Deletes by path instead of id. A listed path costs one write of the index; a path that is not
// listed still has its files removed, but the index is left alone.
TEST_F(HistoryStoreTest, DeleteByPathFindsTheTextOrRemovesTheFilesAlone) {
  HistoryStore store(dir.path());
  const HistoryItem a = capture("a.png");
  ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(a, 10)));
  // Started after the capture was added, so that this earlier write is not counted.
  test::DirectoryWatch watch(dir.path());

  EXPECT_EQ(store.delete_history_path(a.original_path, HistoryItemKind::Screenshot).kind, Kind::Deleted);
  EXPECT_FALSE(fs::exists(a.original_path));
  EXPECT_EQ(ids(), std::vector<std::string>{});
  EXPECT_EQ(index_writes(watch), 1u);

  // A plain video the index does not list: the video and its sidecars go, the index is not written.
  const fs::path clip = dir.path() / "clip.mp4";
  // The sidecars are found by the video's stem: "clip.mp4" leads to "clip.mic.m4a",
  // "clip.cursor.json" and "clip.state.json".
  for (const char* name : {"clip.mp4", "clip.mic.m4a", "clip.cursor.json", "clip.state.json"})
    write_text_file(dir.path() / name, name);
  write_text_file(dir.path() / "clip.txt", "not a sidecar");
  EXPECT_EQ(store.delete_history_path(clip, HistoryItemKind::Video).kind, Kind::Deleted);
  // "clip.txt" has the same stem and stays, so the endings are a fixed set and not everything that
  // begins with "clip.".
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"clip.txt", "history.json"}));
  // The count starts anew with each call, so this covers only the deletion of the video.
  EXPECT_EQ(index_writes(watch), 0u);
}

// A file goes only when no remaining entry needs it. That holds for two entries with the same path
// and for a project folder that contains another entry's picture.
TEST_F(HistoryStoreTest, AFileTwoEntriesOwnGoesWithTheLastOfThem) {
  HistoryStore store(dir.path());
  HistoryItem first = capture("shared.png");
  HistoryItem second = first;
  second.id = "second";
  // Written without the store, which has to find both entries by reading the index.
  ASSERT_TRUE(write_history_items(history_json_path(dir.path()), {second, first}).has_value());

  // The result is Deleted although the file stays, since the entry has left the index and "second"
  // still owns the file.
  EXPECT_EQ(store.delete_history_item(first.id).kind, Kind::Deleted);
  EXPECT_EQ(ids(), std::vector<std::string>{"second"});
  EXPECT_TRUE(fs::exists(first.original_path));
  EXPECT_EQ(store.delete_history_item("second").kind, Kind::Deleted);
  EXPECT_FALSE(fs::exists(first.original_path));

  // A recording whose project folder holds another entry's file leaves the index with the folder intact.
  const fs::path project = dir.path() / "r.kestrova";
  fs::create_directories(project);
  write_text_file(project / "recording.mov", "mov");
  write_text_file(project / "still.png", "png");
  // This entry names the project folder itself, so the folder as a whole is what it owns.
  const HistoryItem recording{"rec", 1, project.string(), HistoryItemKind::Video, std::nullopt, 1.0};
  const HistoryItem still{
      "still", 2, (project / "still.png").string(), HistoryItemKind::Screenshot, std::nullopt, std::nullopt};
  ASSERT_TRUE(write_history_items(history_json_path(dir.path()), {still, recording}).has_value());
  EXPECT_EQ(store.delete_history_item("rec").kind, Kind::Deleted);
  // Even "recording.mov" stays: the folder overlaps a file that is kept, so nothing in it is
  // removed, not even the recording's own part.
  EXPECT_EQ(test::names_in(project), (std::vector<std::string>{"recording.mov", "still.png"}));
}

// What a recording project folder keeps after its entry goes, deleted or trimmed.
TEST_F(HistoryStoreTest, ARecordingLosesOnlyWhatTheRecorderAndEditorWrote) {
  const std::vector<std::string> recorded = {"recording.mov",
                                             "mic.m4a",
                                             "system.m4a",
                                             "camera.mov",
                                             "camera.json",
                                             "cursor.json",
                                             "keys.json",
                                             "state.json",
                                             "subtitle.json",
                                             "state.json.4242.0.tmp",
                                             ".recording.mov.kestrova-partial.mp4",
                                             ".cursor.json.kestrova-staged",
                                             "music/song.mp3",
                                             ".kestrova-music-sessions/session-1-2-3.json",
                                             ".kestrova-music-retention/ab12.json"};
  // Stands for a folder of the user's that a link inside the project leads to. Following the link
  // during removal would cost this file.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  write_text_file(outside / "precious.txt", "keep");
  struct Case {
    const char* name;
    std::vector<std::string> extra_files;  // beside what the recording wrote
    bool link = false;                     // a link in "music" to a folder outside
    std::vector<std::string> left;         // the folder's entries afterwards; none: the folder is gone
  };
  // The project folder disappears only when nothing foreign is in it. Otherwise what the user put
  // there stays, along with the folders needed to hold it.
  const std::vector<Case> cases = {
      {"only ours", {}, false, {}},
      {"a file of the user", {"notes.txt"}, false, {"notes.txt"}},
      {"a folder in music", {"music/mine/tune.mp3"}, false, {"music"}},
      {"a link in music", {}, true, {"music"}},
  };
  // Deleting and trimming reach the removal by different ways, so each row runs through both.
  for (const bool trim : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (trim ? ", trimmed" : ", deleted"));
      // fmt prints a bool as a word, so the first folder is "only ours-false.kestrova" and no two
      // runs share one.
      const fs::path project = dir.path() / fmt::format("{}-{}.kestrova", c.name, trim);
      std::vector<std::string> files = recorded;
      files.insert(files.end(), c.extra_files.begin(), c.extra_files.end());
      for (const std::string& file : files) {
        fs::create_directories((project / file).parent_path());
        write_text_file(project / file, file);
      }
      // Made after the files, since "music" comes into being only when "music/song.mp3" is
      // written.
      if (c.link) fs::create_symlink(outside, project / "music" / "link");
      // The entry names the video inside the folder and not the folder, yet the whole project has
      // to be cleaned up.
      const HistoryItem entry{"rec",        1,  (project / "recording.mov").string(), HistoryItemKind::Video,
                              std::nullopt, 2.0};
      ASSERT_TRUE(write_history_items(history_json_path(dir.path()), {entry}).has_value());
      HistoryStore store(dir.path());
      if (trim) {
        // A limit of 1 leaves room for the new capture alone, so the recording is the entry that
        // is trimmed.
        ASSERT_TRUE(
            std::holds_alternative<HistoryAdded>(store.add_capture_to_history(capture("new.png"), 1)));
      } else {
        ASSERT_EQ(store.delete_history_item("rec").kind, Kind::Deleted);
      }
      if (c.left.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(project)));
      } else {
        // For the two "music" rows this means that the other recorded files beside that folder are
        // gone, and that it stays because of what the user has in it.
        EXPECT_EQ(test::names_in(project), c.left);
      }
      EXPECT_EQ(read_text_file(outside / "precious.txt"), "keep");
    }
  }
}

// An entry may name something that is not what its type suggests: a folder with a picture's name,
// or a link. The entry then leaves the index, but neither the thing itself nor what it leads to is
// removed.
TEST_F(HistoryStoreTest, NothingIsRemovedThroughALinkOrAsAFolder) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "linked.kestrova");
  write_text_file(outside / "target.png", "target");
  write_text_file(outside / "linked.kestrova" / "recording.mov", "mov");
  // A folder whose name ends like a picture, with a file inside that a recursive removal would
  // take along.
  fs::create_directories(dir.path() / "folder.png");
  write_text_file(dir.path() / "folder.png" / "inside.txt", "inside");
  fs::create_symlink(outside / "target.png", dir.path() / "link.png");
  fs::create_symlink(outside / "linked.kestrova", dir.path() / "link.kestrova");
  struct Case {
    std::string path;
    HistoryItemKind kind;
  };
  for (const Case& c :
       {Case{"folder.png", HistoryItemKind::Screenshot}, Case{"link.png", HistoryItemKind::Screenshot},
        Case{"link.kestrova", HistoryItemKind::Video}}) {
    SCOPED_TRACE(c.path);
    const fs::path path = dir.path() / c.path;
    const HistoryItem entry{"x", 1, path.string(), c.kind, std::nullopt, std::nullopt};
    ASSERT_TRUE(write_history_items(history_json_path(dir.path()), {entry}).has_value());
    HistoryStore store(dir.path());
    EXPECT_EQ(store.delete_history_item("x").kind, Kind::Deleted);  // the entry goes, what is not ours stays
    // symlink_status looks at the link itself. Asking for the path directly would follow the link
    // and answer for its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
  }
  EXPECT_EQ(read_text_file(outside / "target.png"), "target");
  EXPECT_EQ(read_text_file(outside / "linked.kestrova" / "recording.mov"), "mov");
  EXPECT_EQ(read_text_file(dir.path() / "folder.png" / "inside.txt"), "inside");
}

// Clears once with one file that cannot be removed and then again without the obstacle. The kept
// entry has to be in the index after the first round, so that the second can find and finish it.
TEST_F(HistoryStoreTest, ClearKeepsWhatCouldNotBeRemoved) {
  const HistoryItem a = capture("a.png");
  const HistoryItem b = capture("b.png");
  const HistoryItem c = capture("c.png");
  const fs::path index = history_json_path(dir.path());
  ASSERT_TRUE(write_history_items(index, {c, b, a}).has_value());
  // Started after the index was prepared, so only the store's own writes are counted.
  test::DirectoryWatch watch(dir.path());

  HistoryStore failing(dir.path(), {.remove = fail_to_remove({b.original_path})});
  auto outcome = failing.clear_history();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kept, std::vector<HistoryItem>{b});
  EXPECT_TRUE(outcome->index_saved);
  EXPECT_EQ(outcome->leftover_note, std::nullopt);
  // Read by Python from the file, to show that the kept entry was really saved and not only
  // reported.
  EXPECT_EQ(ids_read_by_python(index), std::vector<std::string>{"b.png"});
  EXPECT_FALSE(fs::exists(a.original_path));
  EXPECT_TRUE(fs::exists(b.original_path));
  EXPECT_FALSE(fs::exists(c.original_path));
  // Saved empty before anything is removed, then with the entry put back.
  EXPECT_EQ(index_writes(watch), 2u);

  HistoryStore store(dir.path());
  outcome = store.clear_history();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->kept.empty());
  EXPECT_EQ(read_text_file(index), "[]");
  EXPECT_FALSE(fs::exists(b.original_path));
  // A single write this time: the empty index is saved first, and no entry has to be put back.
  EXPECT_EQ(index_writes(watch), 1u);
}

// The index is saved before any file is removed. When that save fails the clear stops there, so no
// entry is left pointing to a file that is gone.
TEST_F(HistoryStoreTest, AClearWhoseSaveFailsRemovesNothing) {
  const HistoryItem a = capture("a.png");
  const HistoryItem b = capture("b.png");
  const fs::path index = history_json_path(dir.path());
  ASSERT_TRUE(write_history_items(index, {b, a}).has_value());
  const std::string before = read_text_file(index);
  HistoryStore store(dir.path(), {.write = write_failing});
  const auto outcome = store.clear_history();
  // A failed save is reported inside the outcome. The error side is for an index that could not be
  // read.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->index_saved);
  EXPECT_EQ(outcome->save_error, "write: No space left on device");
  EXPECT_EQ(outcome->kept, (std::vector<HistoryItem>{b, a}));
  EXPECT_EQ(read_text_file(index), before);
  EXPECT_TRUE(fs::exists(a.original_path));
  EXPECT_TRUE(fs::exists(b.original_path));
}

// A read of a FIFO without a writer would wait for ever, and one of /dev/zero would never reach an
// end. Both have to be refused, which a test run that hangs would show as well.
TEST_F(HistoryStoreTest, AnIndexThatIsNotARegularFileReadsAsFailedWithoutBlocking) {
  const fs::path index = history_json_path(dir.path());
  const HistoryItem a = capture("a.png");
  struct Case {
    const char* name;
    // Returns nothing, as ASSERT_EQ requires of the function it is used in; a failure there leaves
    // only this lambda.
    std::function<void()> make;
  };
  for (const Case& c : {Case{"fifo", [&] { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); }},
                        Case{"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", index); }}}) {
    SCOPED_TRACE(c.name);
    // Clears the place for the next kind of file. A missing file is no error here, and a link is
    // removed itself, without touching its target.
    fs::remove(index);
    c.make();
    HistoryStore store(dir.path());
    EXPECT_TRUE(std::holds_alternative<HistoryLoadFailed>(store.add_capture_to_history(a, 10)));
    EXPECT_EQ(store.delete_history_path(a.original_path, HistoryItemKind::Screenshot).kind, Kind::NotLoaded);
    EXPECT_FALSE(store.clear_history().has_value());
    // This call has no way to report an error to its caller: an index that fails to read looks
    // like an empty history.
    EXPECT_TRUE(store.load_history_or_log().empty());
    EXPECT_TRUE(fs::exists(a.original_path));
  }
  // An empty file is an empty history.
  fs::remove(index);
  write_text_file(index, "");
  HistoryStore store(dir.path());
  EXPECT_TRUE(store.load_history_or_log().empty());
  EXPECT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(a, 10)));
  EXPECT_EQ(ids(), std::vector<std::string>{"a.png"});
}

// Runs a deletion and a clear on an index large enough to show work that grows too fast with the
// number of entries.
TEST_F(HistoryStoreTest, TenThousandEntries) {
  std::vector<HistoryItem> items;
  // Five digits with leading zeros, so entry 5000 is "05000.png".
  for (int i = 0; i < 10'000; ++i) items.push_back(capture(fmt::format("{:05}.png", i)));
  // The captures were made oldest first, while the index lists the newest first; afterwards
  // "09999.png" is in front.
  std::ranges::reverse(items);
  const fs::path index = history_json_path(dir.path());
  ASSERT_TRUE(write_history_items(index, items).has_value());
  HistoryStore store(dir.path());

  EXPECT_EQ(store.delete_history_item("05000.png").kind, Kind::Deleted);
  EXPECT_FALSE(fs::exists(dir.path() / "05000.png"));
  const auto listed = ids_read_by_python(index);
  ASSERT_EQ(listed.size(), 9'999u);
  EXPECT_EQ(listed.front(), "09999.png");
  EXPECT_EQ(std::ranges::count(listed, "05000.png"), 0);

  const auto cleared = store.clear_history();
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->kept.empty());
  EXPECT_TRUE(ids_read_by_python(index).empty());
  // Nothing but the index is left, so all capture files are gone and no temporary file of a save
  // stayed behind.
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"history.json"});
}

// A document holding one attached picture of `size` characters, told apart by `tag`.
Json picture_document(const std::string& tag, std::size_t size) {
  // `size` sets how much room the entry takes in the file, which lets a test make an entry grow or
  // shrink at will. `tag` becomes the layer's id, so two documents of equal size still differ.
  PersistedEditorState doc;
  doc.layers.push_back(ImageLayer{.id = tag,
                                  .image_url = "data:image/png;base64," + std::string(size, 'A'),
                                  .natural_width = 4,
                                  .natural_height = 3});
  return write_editor_state(doc);
}

// After the store wrote the index, a persist rewrites one entry and copies the others' bytes: the file
// must come out exactly as a whole write of the same entries would, growing or shrinking, first, middle
// or last; and an index changed behind the store's back is read again, never overwritten with stale entries.
TEST_F(HistoryStoreTest, PersistsRewriteOneEntryAsAWholeWriteWould) {
  // One store is used throughout, so that what it remembers about the file from its own writes is
  // put to the test.
  HistoryStore store(dir.path());
  std::vector<HistoryItem> expected;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    HistoryItem item = capture(name);
    // Inserted in front, as the store does it. From here on entry 0 is "c.png", 1 is "b.png" and 2
    // is "a.png".
    expected.insert(expected.begin(), item);
    ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(item, 10)));
  }
  const fs::path index = history_json_path(dir.path());
  struct Step {
    std::size_t entry;
    std::size_t picture;
  };
  int tag = 0;
  // The middle entry grows and then shrinks, the first grows, and the last grows far beyond the
  // others and shrinks again. After each step the positions of the entries that follow have moved,
  // and the next step depends on the store having kept up with that.
  for (const Step step :
       {Step{1, 5000}, Step{1, 10}, Step{0, 300}, Step{2, 70'000}, Step{2, 0}, Step{0, 1}}) {
    SCOPED_TRACE(fmt::format("entry {} picture {}", step.entry, step.picture));
    // The new tag makes each document differ from the one before it, so the first update is never
    // taken for an equal one.
    const Json doc = picture_document(fmt::format("layer-{}", ++tag), step.picture);
    expected[step.entry].editor_state = doc;
    EXPECT_EQ(store.update_editor_state(expected[step.entry].original_path, doc, {}),
              EditorStateWrite::Written);
    EXPECT_EQ(read_text_file(index), serialize_history_items(expected));
    // The same document a second time is recognised as equal to the stored one.
    EXPECT_EQ(store.update_editor_state(expected[step.entry].original_path, doc, {}),
              EditorStateWrite::Equal);
  }
  EXPECT_EQ(store.update_editor_state("/nowhere.png", picture_document("x", 1), {}),
            EditorStateWrite::NoEntry);

  // Rewritten by someone else: one entry gone, another with a new document.
  expected.erase(expected.begin() + 1);
  // With "b.png" gone the list is "c.png" and "a.png", so this changes the entry for "a.png".
  expected[1].editor_state = picture_document("by-hand", 20);
  ASSERT_TRUE(write_history_items(index, expected).has_value());
  // The store last saw an entry for "b.png". NoEntry shows that it noticed the changed file and
  // did not trust the positions it remembered.
  EXPECT_EQ(store.update_editor_state((dir.path() / "b.png").string(), picture_document("late", 1), {}),
            EditorStateWrite::NoEntry);
  const Json doc = picture_document("after", 30);
  // Changes "c.png" only. The document written by hand for "a.png" has to survive the save, as the
  // comparison of the whole file shows.
  expected[0].editor_state = doc;
  EXPECT_EQ(store.update_editor_state(expected[0].original_path, doc, {}), EditorStateWrite::Written);
  EXPECT_EQ(read_text_file(index), serialize_history_items(expected));
  ASSERT_EQ(read_history_items(index).value_or(std::vector<HistoryItem>{}), expected);

  // Laid out otherwise (compact, by hand): read whole, and written back in the store's own layout.
  write_text_file(index, fmt::format(R"([{{"id":"{}","timestamp":{},"originalPath":"{}","extra":[{{}}]}}])",
                                     expected[1].id, expected[1].timestamp, expected[1].original_path));
  // The file now holds "a.png" alone. The expected text has no "extra" key, so a key the store
  // does not know is lost once it writes the index in its own layout.
  expected.erase(expected.begin());
  expected[0].editor_state = picture_document("compact", 5);
  EXPECT_EQ(store.update_editor_state(expected[0].original_path, *expected[0].editor_state, {}),
            EditorStateWrite::Written);
  EXPECT_EQ(read_text_file(index), serialize_history_items(expected));
}

// What an editor finds for a path is what the whole read gives for the first entry with it, whether the store
// reads one entry through the layout it knows (after its own writes, after learning it, across many entries
// on several workers) or reads the index whole; an index that does not read is the error either way.
TEST_F(HistoryStoreTest, FindsTheEditorStateAsTheWholeReadWould) {
  const fs::path index = history_json_path(dir.path());
  HistoryStore store(dir.path());
  // No index is an empty history and not an error. value_or turns an error into the text "error",
  // which can never equal the empty result, so a failure cannot pass for "nothing found".
  EXPECT_EQ(store.find_editor_state("/a.png").value_or(Json("error")), std::nullopt) << "no index";

  // Reads the index whole with read_history_items and takes the first entry for each path as the
  // right answer for the store's own lookup.
  auto expect_as_whole_read = [&](const std::vector<std::string>& paths) {
    const auto items = read_history_items(index);
    ASSERT_TRUE(items.has_value());
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      // Stays empty for a path that is not listed as well as for an entry without a document; the
      // lookup does not tell the two apart.
      std::optional<Json> first;
      const auto found = std::ranges::find_if(*items, [&](const auto& i) { return i.original_path == path; });
      if (found != items->end()) first = found->editor_state;
      const auto got = store.find_editor_state(path);
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, first);
    }
  };
  // Three entries, two of them for one path; documents written through the store, growing and shrinking.
  std::vector<HistoryItem> items;
  for (const char* name : {"a.png", "b.png", "a.png"}) {
    HistoryItem item = capture(name);
    // The ids tell apart the two entries that share a path. In the end the list is "a.png-2",
    // "b.png-1", "a.png-0".
    item.id = fmt::format("{}-{}", name, items.size());
    items.insert(items.begin(), item);
    ASSERT_TRUE(std::holds_alternative<HistoryAdded>(store.add_capture_to_history(item, 10)));
  }
  const std::string a = (dir.path() / "a.png").string(), b = (dir.path() / "b.png").string();
  const std::vector<std::string> paths{a, b, "/nowhere.png"};
  expect_as_whole_read(paths);
  // "b.png" gets pictures of 4000, 3 and 0 characters and "a.png" one more each time, so every
  // update changes the document and moves the entries behind it.
  for (std::size_t size : {4000, 3, 0}) {
    ASSERT_EQ(store.update_editor_state(b, picture_document("b", size), {}), EditorStateWrite::Written);
    ASSERT_EQ(store.update_editor_state(a, picture_document("a", size + 1), {}), EditorStateWrite::Written);
    expect_as_whole_read(paths);
  }
  // Rewritten by someone else, in the same layout and then compact by hand.
  items[2].editor_state = picture_document("by-hand", 9);
  // The document by hand belongs to "a.png-0", the older of the two entries for that path. The
  // lookup must not return it: the first entry, "a.png-2", has no document in this list and
  // decides the answer.
  ASSERT_TRUE(write_history_items(index, items).has_value());
  expect_as_whole_read(paths);
  write_text_file(
      index,
      fmt::format(R"([{{"id":"x","timestamp":5,"originalPath":"{}","editorState":{{"annotations":[]}}}}])",
                  b));
  // Only "b.png" is left in the file, so a document still reported for "a.png" would come from
  // memory.
  expect_as_whole_read(paths);

  // Many entries, learnt on several workers; one entry with a repeated key anywhere fails the index.
  items.clear();
  // The names repeat after 1500, so entries 1500 to 1999 share the paths of entries 0 to 499.
  for (int i = 0; i < 2000; ++i) {
    HistoryItem item = capture(fmt::format("{:04}.png", i % 1500));
    // Every seventh entry gets a document, and the growing size gives the entries different
    // lengths.
    if (i % 7 == 0) item.editor_state = picture_document(fmt::format("p{}", i), static_cast<std::size_t>(i));
    items.push_back(std::move(item));
  }
  ASSERT_TRUE(write_history_items(index, items).has_value());
  // A new store has written nothing and so knows no positions yet; it has to learn them from the
  // file.
  HistoryStore fresh(dir.path());
  fresh.learn_index_layout();
  // The numbers above 1500 test that the first entry wins across distant parts of the file. 1505
  // is a multiple of 7 and has a document, but its path is that of entry 5, which has none, so
  // nothing may be found. The same goes for 1995 and entry 495.
  for (int i : {0, 7, 1499, 1505, 1995}) {
    const std::string path = (dir.path() / fmt::format("{:04}.png", i % 1500)).string();
    const auto first =
        std::ranges::find_if(items, [&](const auto& item) { return item.original_path == path; });
    EXPECT_EQ(fresh.find_editor_state(path).value_or(Json("error")), first->editor_state) << i;
  }
  std::string text = read_text_file(index);
  const std::size_t last = text.rfind("\"timestamp\": ");
  // The last entry now holds the key "timestamp" twice, while the layout around it still looks
  // like the store's own.
  text.insert(last, "\"timestamp\": 1,\n    ");
  write_text_file(index, text);
  // Asks for the first entry, which is itself in order. The repeated key in the last one must fail
  // the lookup all the same, as it fails a whole read.
  const auto failed = fresh.find_editor_state((dir.path() / "0000.png").string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("duplicate key"), std::string::npos) << failed.error().message;
}

// The history tasks do their work on another thread and hand the answer to a callback on the main
// one, where it may touch the window.
TEST_F(HistoryStoreTest, TasksRunAwayFromTheMainThreadAndAnswerOnIt) {
  // The application object has to exist before the tasks start, because the answers are delivered
  // through its event loop.
  auto app = test::make_qt_app<QCoreApplication>();
  const HistoryItem a = capture("a.png");
  ASSERT_TRUE(write_history_items(history_json_path(dir.path()), {a}).has_value());
  // Shared ownership, so that the store lives on for a task that is still running when its owner
  // lets go.
  auto store = std::make_shared<HistoryStore>(dir.path());
  QObject window;
  std::optional<HistoryDeleteOutcome> deleted;
  bool on_main_thread = false;
  // The callback writes to local variables by reference, so the test must not go on before the
  // answer has come.
  delete_history_item_task(store, &window, a.id, [&](HistoryDeleteOutcome outcome) {
    on_main_thread = QThread::currentThread() == app->thread();
    deleted = std::move(outcome);
  });
  // Runs the event loop while it waits. A plain blocking wait on this thread would keep the answer
  // from ever being delivered.
  ASSERT_TRUE(test::pump_until([&] { return deleted.has_value(); }));
  EXPECT_TRUE(on_main_thread);
  EXPECT_EQ(deleted->kind, Kind::Deleted);
  std::optional<std::vector<HistoryItem>> loaded;
  // Started only after the deletion has answered, so it has to see the index without the entry.
  load_history_task(store, &window, [&](std::vector<HistoryItem> items) { loaded = std::move(items); });
  ASSERT_TRUE(test::pump_until([&] { return loaded.has_value(); }));
  EXPECT_TRUE(loaded->empty());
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
  // The flag marks a folder, which covers everything below it; with false the path stands for a
  // single file.
  const OwnedPath folder{"/r/a.kestrova", true};
  struct Case {
    OwnedPath trimmed, kept;
    bool overlap;
  };
  // Overlap works in both directions, folder against file and file against folder. Whole
  // components are compared: "/r/a.kestrova2" begins with the text "/r/a.kestrova" but does not
  // lie inside it. Upper and lower case are different names.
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
  // The same digest with another ending, so both kinds of thumbnail can lie in one folder. This is
  // the name that the test of deleting by id writes and expects to go with its capture.
  EXPECT_EQ(current_thumbnail_path("/cfg", "/a.png"),
            fs::path("/cfg/thumbnails/8383dc409053dd78142a15575db25128.srgb.jpg"));
}

}  // namespace
}  // namespace kestrova
