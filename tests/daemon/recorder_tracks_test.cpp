// The recording's own files: input events placed on the recording clock, the key and shape
// vocabularies, and publishing all files at once with a move that fails.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/recorder/input_keys.h"
#include "daemon/recorder/input_tracker.h"
#include "daemon/tracks/recording_publish.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
// Times given to the tracker are in ticks of 100 ns, ten million to the second.
constexpr std::int64_t kSecond = 10'000'000;

TEST(InputKeys, Vocabulary) {
  struct Case {
    std::vector<std::uint32_t> keysyms;
    std::uint32_t code;
    std::string name;
  };
  // Each row lists the keysyms of one key, the code they must map to and that code's name. A code
  // without a name of its own is called "Key" and its decimal value, so 0x14 gives "Key20"; a
  // keysym with no mapping gives code 0. F1 and F24 check both ends of a run: 23 keysyms apart,
  // and 23 codes apart (0x70 to 0x87).
  const Case cases[] = {
      {{'a', 'A'}, 0x41, "A"},    {{'7', '&'}, 0x37, "7"},
      {{0xff08}, 0x08, "Delete"}, {{0xffff}, 0x2E, "ForwardDelete"},
      {{0xffe5}, 0x14, "Key20"},  {{0xff95, 0xffb7}, 0x67, "Keypad7"},
      {{0xffbe}, 0x70, "F1"},     {{0xffd5}, 0x87, "F24"},
      {{0x60, 0x7e}, 0xC0, "`"},  {{0x5c, 0x7c}, 0xDC, "\\"},
      {{0xff0d}, 0x0D, "Return"}, {{0x1008ff13}, 0, "Key0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(virtual_key_for_keysyms(c.keysyms), c.code);
    // The name is looked up from the expected code, not from the result above, so a wrong mapping
    // and a wrong name fail separately.
    EXPECT_EQ(virtual_key_name(c.code), c.name);
  }
  EXPECT_TRUE(is_modifier_key(0xA0));
  EXPECT_TRUE(is_modifier_key(0x5B));
  EXPECT_FALSE(is_modifier_key(0x14));
  EXPECT_EQ(cursor_shape_for_name("left_ptr"), "arrow");
  EXPECT_EQ(cursor_shape_for_name("hand2"), "pointingHand");
  EXPECT_EQ(cursor_shape_for_name("xterm"), "iBeam");
  EXPECT_EQ(cursor_shape_for_name("sb_v_double_arrow"), "resizeUpDown");
  EXPECT_EQ(cursor_shape_for_name(""), "arrow");
}

// Five pointer events go in and three must come out: the one during the pause and the tiny move
// are dropped. Positions become fractions of the 800 × 600 area at (100, 100), so (300, 300) is x
// = 200 / 800 = 0.25 and y = 200 / 600 = 0.333.
TEST(InputTracker, ClockPausesAndShapes) {
  InputTracker t(InputTarget{false, 0, 100, 100, 800, 600}, true);
  const std::int64_t s = 1000 * kSecond;
  t.record_pointer(s - kSecond, 300, 300, "move", {}, {}, "arrow", {});  // before the first frame: time 0
  // Ties the tick clock to the calendar: `s` becomes time 0, and the second value is the same
  // instant in 100 ns ticks since 1601, which is where the expected startTime of
  // 2022-06-18T04:26:40Z comes from.
  t.synchronize(s, 133'000'000'000'000'000ull);
  t.record_pointer(s + kSecond, 500, 400, "down", "left", {}, "arrow", {});
  t.pause(s + 2 * kSecond);
  t.record_pointer(s + 3 * kSecond, 600, 600, "down", "right", {}, "arrow", {});  // not recorded
  // The pause lasted 3 s, and that is taken off everything later: the click at 6 s is stamped 3.0
  // and the key at 7 s is stamped 4.0.
  t.resume(s + 5 * kSecond);
  t.record_pointer(s + 6 * kSecond, 50, 2000, "down", "left", {}, "iBeam", {});  // clamped
  t.record_pointer(s + 6 * kSecond, 50, 2000, "move", {}, {}, "iBeam", {});      // too small a move
  // A modifier makes no key event of its own; while held it is listed in the `modifiers` of other
  // keys. Four key calls therefore leave two events, A down and A up.
  t.record_key(s + 6 * kSecond, 0xA0, true);
  t.record_key(s + 7 * kSecond, 0x41, true);
  t.record_key(s + 7 * kSecond, 0x41, false);
  t.record_key(s + 7 * kSecond, 0xA0, false);
  auto files = t.build_track_files(4.0, s + 8 * kSecond, 0);
  ASSERT_TRUE(files);
  const Json& events = files->cursor["events"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].dump(),
            R"({"timestamp":0.0,"x":0.25,"y":0.3333333333333333,"type":"move","cursor":"arrow"})");
  // There is no `cursor` here because the shape is written only when it differs from the one
  // before; the next event has it again for the change to iBeam.
  EXPECT_EQ(events[1].dump(), R"({"timestamp":1.0,"x":0.5,"y":0.5,"type":"down","button":"left"})");
  EXPECT_EQ(events[2].dump(),
            R"({"timestamp":3.0,"x":0.0,"y":1.0,"type":"down","button":"left","cursor":"iBeam"})");
  EXPECT_EQ(files->cursor["meta"].dump(),
            R"({"startTime":"2022-06-18T04:26:40.000Z","duration":4.0,"sampleRate":0})");
  ASSERT_TRUE(files->keys);
  EXPECT_EQ((*files->keys)["events"][0].dump(),
            R"({"timestamp":4.0,"key":"A","keyCode":65,"modifiers":["shift"],"type":"down"})");
  EXPECT_EQ((*files->keys)["events"].size(), 2u);
  EXPECT_EQ((*files->keys)["meta"]["platform"], "linux");

  // Never synchronised: no files; keyboard off: no keys file.
  InputTracker quiet(InputTarget{false, 0, 0, 0, 10, 10}, false);
  // Without a first frame there is no time 0 to count from, so the build gives an error and not
  // empty files.
  EXPECT_EQ(quiet.build_track_files(1, 0, 0).error().message,
            "Input tracker was not synchronized to the first video frame");
  quiet.synchronize(0, 0);
  EXPECT_FALSE(quiet.build_track_files(1, 0, 0)->keys);
}

// The journal, taken in pieces while the recording runs (across a pause) and cut inside its last line by
// a kill, makes the files the stop makes from the same events.
TEST(InputTracker, TheJournalMakesTheFilesTheStopWould) {
  InputTracker t(InputTarget{false, 0, 100, 100, 800, 600}, true);
  const std::int64_t s = 1000 * kSecond;
  t.record_pointer(s - kSecond, 300, 300, "move", {}, {}, "arrow", {});
  EXPECT_EQ(t.take_journal_lines(), "");  // the clock is not synchronised yet
  t.synchronize(s, 133'000'000'000'000'000ull);
  t.record_pointer(s + kSecond, 500, 400, "down", "left", {}, "arrow", {});
  // Each take hands over only the lines added since the last one, so the pieces can simply be
  // appended. The move recorded before the synchronisation must be in this piece, or the
  // comparison with the stop's files would fail.
  std::string journal = t.take_journal_lines();
  t.pause(s + 2 * kSecond);
  t.resume(s + 5 * kSecond);
  t.record_pointer(s + 6 * kSecond, 50, 2000, "scroll", {}, std::pair{0.0, 1.0}, "iBeam", {});
  t.record_key(s + 6 * kSecond, 0xA0, true);
  t.record_key(s + 7 * kSecond, 0x41, true);
  t.record_key(s + 7 * kSecond, 0x41, false);
  journal += t.take_journal_lines();
  EXPECT_EQ(t.take_journal_lines(), "");

  auto stopped = t.build_track_files(4.0, s + 8 * kSecond, 0);
  ASSERT_TRUE(stopped);
  // The tail is a key line cut off in the middle with no line end; it must be ignored without
  // losing the whole lines before it.
  auto recovered = track_files_from_journal(journal + R"({"key":{"timest)", 4.0);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->cursor.dump(), stopped->cursor.dump());
  ASSERT_TRUE(recovered->keys);
  EXPECT_EQ(recovered->keys->dump(), stopped->keys->dump());
  EXPECT_FALSE(track_files_from_journal("", 1));
  // A whole line is not enough by itself: a journal holding just an empty cursor entry gives no
  // files.
  EXPECT_FALSE(track_files_from_journal(R"({"cursor":{}})"
                                        "\n",
                                        1));
}

TEST(InputTracker, WindowTargetFitsIntoTheFrame) {
  // A 400x200 window fitted into a 400x400 frame sits in the middle half.
  InputTracker t(InputTarget{true, 7, 0, 0, 400, 400}, false);
  t.synchronize(0, 0);
  // The rectangle is given by its corners, so the window is 400 × 200 and leaves 100 empty rows
  // above it in the frame. The click is 100 right and 50 down inside it: x = 100 / 400 = 0.25, y =
  // (100 + 50) / 400 = 0.375.
  t.record_pointer(1, 110, 60, "down", "left", {}, "arrow", ScreenRect{10, 10, 410, 210});
  t.record_pointer(2, 110, 60, "up", "left", {}, "arrow", std::nullopt);  // the window is gone
  auto files = t.build_track_files(1, 3, 0);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->cursor["events"].size(), 1u);
  EXPECT_EQ(files->cursor["events"][0]["x"], 0.25);
  EXPECT_EQ(files->cursor["events"][0]["y"], 0.375);
}

TEST(InputTracker, OneTrackerAtATime) {
  test::XvfbServer x(320, 240);
  ASSERT_TRUE(x.ok());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  // The display is not a parameter, which is why DISPLAY is set first.
  auto first = start_input_tracker(InputTarget{false, 0, 0, 0, 320, 240}, true);
  ASSERT_TRUE(first) << first.error().message;
  auto second = start_input_tracker(InputTarget{false, 0, 0, 0, 320, 240}, true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "INVALID_STATE");
  EXPECT_EQ(second.error().message, "Another input tracker is already active");
  EXPECT_FALSE(poll_input_health(**first));
  EXPECT_TRUE(stop_input_hook(**first));
  // Destroys the tracker itself, so the start below can show that a new one is accepted once the
  // first is stopped and gone.
  first->reset();
  EXPECT_TRUE(start_input_tracker(InputTarget{false, 0, 0, 0, 320, 240}, false));
  ::unsetenv("DISPLAY");
}

struct Project {
  test::TempDir dir;
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Pairs of staged path and final path, in the order they are published. The video comes last, so
  // a failure on it shows what happens to files already moved.
  std::vector<RecordingAsset> assets() const {
    return {{path(".cursor.json.kestrova-staged"), path("cursor.json")},
            {path(".keys.json.kestrova-staged"), path("keys.json")},
            {path(".recording.mov.kestrova-partial.mp4"), path("recording.mov")}};
  }
  // A successful publish moves the staged files away, so this has to run again before the next
  // round.
  void stage() const {
    write(".cursor.json.kestrova-staged", "new cursor");
    write(".keys.json.kestrova-staged", "new keys");
    write(".recording.mov.kestrova-partial.mp4", "new video");
  }
  std::vector<std::string> names() const { return test::names_in(dir.path()); }
};

TEST(Publish, ReplacesAndNeverDeletesTheRecording) {
  Project p;
  p.write("cursor.json", "old cursor");
  p.write("recording.mov", "old video");
  p.stage();
  ASSERT_TRUE(publish_assets(p.assets()));
  // The exact list also proves that neither staged files nor backups of the old ones remain.
  EXPECT_EQ(p.names(), (std::vector<std::string>{"cursor.json", "keys.json", "recording.mov"}));
  EXPECT_EQ(p.read("recording.mov"), "new video");

  // The third move fails: the first two stay published, the video stays where it lies and the error
  // names it; the old video is back.
  p.write("recording.mov", "old video");
  p.stage();
  PublishFiles failing;
  failing.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
    // Only the move of the new video to its final name fails. Setting the old video aside has
    // another target, and bringing it back has the backup as its source, so both go through to the
    // real rename.
    if (to.filename() == "recording.mov" && from.filename() != ".recording.mov.kestrova-backup") {
      ec = std::make_error_code(std::errc::permission_denied);
      return;
    }
    fs::rename(from, to, ec);
  };
  auto failed = publish_assets(p.assets(), failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "STOP_FAILED");
  EXPECT_EQ(failed.error().message, "Failed to publish recording project: " + p.path("recording.mov") +
                                        ": Permission denied; left as " +
                                        p.path(".recording.mov.kestrova-partial.mp4"));
  EXPECT_EQ(p.names(), (std::vector<std::string>{".recording.mov.kestrova-partial.mp4", "cursor.json",
                                                 "keys.json", "recording.mov"}));
  EXPECT_EQ(p.read("cursor.json"), "new cursor");
  EXPECT_EQ(p.read("recording.mov"), "old video");
  EXPECT_EQ(p.read(".recording.mov.kestrova-partial.mp4"), "new video");

  // A leftover backup stops the publish but keeps the new recording's staged files.
  p.stage();
  p.write(".cursor.json.kestrova-backup", "leftover");
  failed = publish_assets(p.assets());
  ASSERT_FALSE(failed);
  // Compares just the start of the message; what follows the backup's path is left open.
  EXPECT_EQ(failed.error().message.rfind(
                "Recording asset backup already exists: " + p.path(".cursor.json.kestrova-backup"), 0),
            0u);
  EXPECT_TRUE(fs::exists(p.path(".recording.mov.kestrova-partial.mp4")));

  // A missing staged file keeps the others where they lie.
  fs::remove(p.path(".cursor.json.kestrova-backup"));
  fs::remove(p.path(".keys.json.kestrova-staged"));
  failed = publish_assets(p.assets());
  // The cursor comes before the missing keys file in the list, yet it is still reported under its
  // staged name: a missing file is noticed before anything is moved.
  EXPECT_EQ(failed.error().message,
            "Staged recording asset is missing: " + p.path(".keys.json.kestrova-staged") + "; left as " +
                p.path(".cursor.json.kestrova-staged") + ", " +
                p.path(".recording.mov.kestrova-partial.mp4"));
  EXPECT_TRUE(fs::exists(p.path(".recording.mov.kestrova-partial.mp4")));
}

// Writing an asset only stages it: the result carries the final path, but the folder holds just
// the dot-named file until a publish moves it. The text is indented by two spaces and has no
// newline at the end.
TEST(Publish, TrackerAssetIsPrettyAndStaged) {
  Project p;
  auto asset = write_tracker_asset(p.dir.path().string(), "cursor.json", Json{{"events", Json::array()}});
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->final_path, p.path("cursor.json"));
  EXPECT_EQ(p.read(".cursor.json.kestrova-staged"), "{\n  \"events\": []\n}");
  EXPECT_EQ(p.names(), std::vector<std::string>{".cursor.json.kestrova-staged"});
}

}  // namespace
}  // namespace kestrova
