// The music retention store on real folders: registrations against what the sessions folder holds,
// collections against the saved state and other processes (this test binary run again as a second user
// of the project, ended with SIGKILL), and the records' names against sha256sum.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/video/music_retention.h"
#include "app/video/project/editor_state.h"
#include "app/video/project_load.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::read_text_file;
using test::write_text_file;

// Builds throwaway project folders, plants files, folders and links in them, and checks what
// registering a session, recording a file and collecting unreferenced music leave behind. The
// state the calls share is on disk: session files and collection markers, retention records, the
// music itself and state.json. A collection deletes a recorded file only when the saved state can
// be read, does not name it, and no other session may be using it. Many cases are doubtful input,
// where the expected outcome is that nothing is deleted. The holder test is the body of a second
// process that another test starts.
constexpr const char* kHolderVariable = "KESTROVA_TEST_MUSIC_HOLDER";
// The parent test skips output lines until one starts with this text, since gtest prints its own
// lines first. One space and the session file's path follow it.
constexpr std::string_view kHolderReady = "music session held";

// Serves as the live pid in planted names and bodies: the test process is certain to be running
// while the store looks.
std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

// A pid no process can have: the kernel hands out pids below pid_max.
std::uint32_t dead_pid() {
  std::uint32_t pid_max = 0;
  // Were this read to fail, the value would be 0, which the tables below treat as a pid that
  // blocks and not as a dead one.
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  return pid_max;
}

enum class Node { File, Folder, Link };

// The constructor is not explicit and has defaults, so the tables can write {"notes.txt"} for an
// empty file. The body matters only for Node::File.
struct Planted {
  Planted(std::string name, Node node = Node::File, std::string body = {})
      : name(std::move(name)), node(node), body(std::move(body)) {}
  std::string name;
  Node node;
  std::string body;  // a file's bytes
};

MusicTrack music_track(std::string id, std::string source, std::string file_name) {
  MusicTrack track;
  track.id = std::move(id);
  track.source = std::move(source);
  track.file_name = std::move(file_name);
  return track;
}

// Creates one entry directly in the folder, which must already exist because no parents are made.
void plant(const fs::path& folder, const Planted& entry) {
  const fs::path path = folder / entry.name;
  switch (entry.node) {
    case Node::File:
      write_text_file(path, entry.body);
      break;
    case Node::Folder:
      fs::create_directory(path);
      break;
    case Node::Link:
      // The link leads to the folder's parent, which exists, so a case that refuses it does so on
      // a working link and not on a dangling one.
      fs::create_directory_symlink(folder.parent_path(), path);
      break;
  }
}

// A folder that cannot be read gives an empty list, the same as an empty folder. Sorting is needed
// because directory order is unspecified and the tables list their names sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// A project folder whose saved state refers to `referenced` and whose music folder holds `files`.
struct Project {
  // Must be declared before root, whose initializer calls temp.path(); members are initialized in
  // order of declaration.
  test::TempDir temp;
  fs::path root = temp.path() / "demo.kestrova";

  // These give paths only. The constructor makes the music folder but neither of the other two, so
  // a test that plants session files creates the sessions folder first.
  fs::path sessions() const { return root / ".kestrova-music-sessions"; }
  fs::path retention() const { return root / ".kestrova-music-retention"; }
  fs::path music() const { return root / "music"; }

  explicit Project(const std::vector<std::string>& files = {},
                   const std::vector<std::string>& referenced = {}) {
    // Also creates the project root, which the state file written at the end of the constructor
    // needs.
    fs::create_directories(music());
    for (const std::string& name : files) write_text_file(music() / name, "ID3 " + name);
    save_state(referenced);
  }

  // Writes state.json anew with one music track for each name. The names need no file behind them,
  // so a test can describe a state that refers to missing music.
  void save_state(const std::vector<std::string>& referenced) const {
    VideoEditorState state;
    state.saved_at = "2024-05-01T10:00:00Z";
    state.segments.push_back(Segment::full(10.0));
    for (std::size_t i = 0; i < referenced.size(); ++i) {
      state.music_tracks.push_back(music_track(fmt::format("music-{}", i), "music", referenced[i]));
    }
    // A track from another source with no file name: it must not make the state doubtful. A later
    // test also rewrites its "mic" into an unknown source.
    state.music_tracks.push_back(music_track("voice", "mic", ""));
    // The indented form puts a space after each colon, and the test of doubtful states searches
    // for text such as "version": 2 in that form.
    write_text_file(root / "state.json", to_pretty_json(serialize_editor_state(state), 2));
  }

  // A failed ASSERT leaves only this method and the test goes on, though it is marked as failed.
  void retain(const std::string& name) const { ASSERT_TRUE(record_retained_music(root, name)); }
  // The status is taken without following a link at the end of the path, so a dangling link still
  // counts as present.
  bool has_music(const std::string& name) const { return fs::exists(fs::symlink_status(music() / name)); }
  bool has_record(const std::string& name) const { return fs::exists(retention() / json_file_name(name)); }
};

// A marker named .collecting-PID-... blocks registration while its process lives and is removed
// once that process is dead. 2147483648, one past INT_MAX, counts as dead. A name that gives no
// clear pid, or a marker that is not a plain file, blocks and stays. The older .collecting file
// carries its pid in the body; when that pid is dead it is passed over but left in place. Foreign
// names do no harm, unless they are not UTF-8.
TEST(MusicRetention, RegistrationAgainstTheSessionsFolder) {
  const std::string live = std::to_string(own_pid());
  const std::string dead = std::to_string(dead_pid());
  struct Case {
    const char* what;
    std::vector<Planted> planted;
    std::string error;               // empty: registered
    std::vector<std::string> stays;  // of the planted names, sorted
  };
  const std::vector<Case> cases = {
      {"empty", {}, "", {}},
      {"live marker",
       {{".collecting-" + live + "-1-2"}},
       "recording music is being cleaned up",
       {".collecting-" + live + "-1-2"}},
      {"dead marker", {{".collecting-" + dead + "-1-2"}}, "", {}},
      {"pid beyond INT_MAX", {{".collecting-2147483648-1-2"}}, "", {}},
      {"pid 0", {{".collecting-0-1-2"}}, "recording music is being cleaned up", {".collecting-0-1-2"}},
      {"no number", {{".collecting-abc-1"}}, "recording music is being cleaned up", {".collecting-abc-1"}},
      {"signed number",
       {{".collecting-+" + dead + "-1"}},
       "recording music is being cleaned up",
       {".collecting-+" + dead + "-1"}},
      {"no dash", {{".collecting-" + dead}}, "recording music is being cleaned up", {".collecting-" + dead}},
      {"nothing after the dash",
       {{".collecting-" + dead + "-"}},
       "recording music is being cleaned up",
       {".collecting-" + dead + "-"}},
      {"a folder named like a marker",
       {{".collecting-" + dead + "-1-2", Node::Folder}},
       "recording music is being cleaned up",
       {".collecting-" + dead + "-1-2"}},
      {"a link named like a marker",
       {{".collecting-" + dead + "-1-2", Node::Link}},
       "recording music is being cleaned up",
       {".collecting-" + dead + "-1-2"}},
      {"legacy marker, live",
       {{".collecting", Node::File, R"({"pid":)" + live + "}"}},
       "recording music is being cleaned up",
       {".collecting"}},
      {"legacy marker, dead: ignored, kept",
       {{".collecting", Node::File, R"({"pid":)" + dead + R"(,"x":[1]})"}},
       "",
       {".collecting"}},
      {"legacy marker, unreadable",
       {{".collecting", Node::File, "pid"}},
       "recording music is being cleaned up",
       {".collecting"}},
      {"legacy marker, repeated pid",
       {{".collecting", Node::File, R"({"pid":1,"pid":)" + dead + "}"}},
       "recording music is being cleaned up",
       {".collecting"}},
      {"legacy marker, a folder",
       {{".collecting", Node::Folder}},
       "recording music is being cleaned up",
       {".collecting"}},
      {"a name that is not UTF-8", {{"\xff\xfe"}}, "recording music is being cleaned up", {"\xff\xfe"}},
      {"another live session",
       {{"session-" + live + "-1-2.json", Node::File, R"({"pid":)" + live + "}"}},
       "",
       {"session-" + live + "-1-2.json"}},
      {"foreign files",
       {{"notes.txt"}, {"collecting-" + live + "-1"}},
       "",
       {"collecting-" + live + "-1", "notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each case, so no marker or session from one reaches the next.
    Project project;
    fs::create_directory(project.sessions());
    for (const Planted& entry : c.planted) plant(project.sessions(), entry);
    auto session = register_music_session(project.root);
    // Listed after the call, so on success it also holds the new session file, which is erased
    // below before the comparison with the planted names.
    std::vector<std::string> left = names_in(project.sessions());
    if (c.error.empty()) {
      ASSERT_TRUE(session) << session.error().message;
      EXPECT_EQ(session->project_folder, project.root);
      EXPECT_EQ(session->session_file.parent_path(), project.sessions());
      // The name carries this process's pid, a number that does not start with zero and a second
      // number. The pid has to be in the name because other processes judge from it whether the
      // session still lives.
      const std::string name = session->session_file.filename();
      EXPECT_TRUE(
          std::regex_match(name, std::regex(fmt::format(R"(session-{}-[1-9][0-9]*-[0-9]+\.json)", live))))
          << name;
      EXPECT_EQ(read_text_file(session->session_file), fmt::format(R"({{"pid":{}}})", live));
      std::erase(left, name);
    } else {
      ASSERT_FALSE(session);
      // A blocked registration has its own kind, so a caller can tell a cleanup in progress from a
      // folder that cannot be used.
      EXPECT_EQ(session.error().kind, MusicStoreErrorKind::WouldBlock);
      EXPECT_EQ(session.error().message, c.error);
    }
    EXPECT_EQ(left, c.stays);
  }
}

// Four ways to fail: no folder at all, a file in its place, and a sessions entry that is a file or
// a link. The linked one leads to a real folder and is refused all the same, so session files are
// not written outside the project.
TEST(MusicRetention, RegistrationRefusesWhatIsNotAProjectFolder) {
  test::TempDir temp;
  write_text_file(temp.path() / "file.kestrova", "");
  fs::create_directory(temp.path() / "p.kestrova");
  write_text_file(temp.path() / "p.kestrova" / ".kestrova-music-sessions", "");
  fs::create_directory(temp.path() / "q.kestrova");
  fs::create_directory_symlink(temp.path(), temp.path() / "q.kestrova" / ".kestrova-music-sessions");
  const struct {
    fs::path project;
    MusicStoreErrorKind kind;
    std::string message;  // empty: the file system's text
  } cases[] = {
      {temp.path() / "missing.kestrova", MusicStoreErrorKind::FileSystem, ""},
      {temp.path() / "file.kestrova", MusicStoreErrorKind::InvalidInput, "invalid recording project folder"},
      {temp.path() / "p.kestrova", MusicStoreErrorKind::InvalidInput, "invalid music session folder"},
      {temp.path() / "q.kestrova", MusicStoreErrorKind::InvalidInput, "invalid music session folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project.string());
    auto session = register_music_session(c.project);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, c.kind);
    // For a path that does not exist the text comes from the system, so only the kind is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(session.error().message, c.message);
    }
  }
}

TEST(MusicRetention, RecordNamesAreTheSha256OfTheFileName) {
  Project project({"song.mp3", "Lied für dich.mp3"});
  // The second name has a letter outside ASCII, which shows that the digest is taken over the
  // name's UTF-8 bytes.
  for (const std::string name : {"song.mp3", "Lied für dich.mp3"}) {
    SCOPED_TRACE(name);
    // The "-" fills $0, so the name arrives as $1 and needs no quoting. printf '%s' adds no
    // newline, which would otherwise change the digest.
    const test::CommandResult digest =
        test::run_command({"sh", "-c", "printf '%s' \"$1\" | sha256sum", "-", name});
    ASSERT_EQ(digest.exit_code, 0) << digest.err;
    // sha256sum prints 64 hex digits and then the input's name, so only the first 64 characters
    // are compared.
    EXPECT_EQ(json_file_name(name), digest.out.substr(0, 64) + ".json");

    ASSERT_TRUE(record_retained_music(project.root, name));
    const fs::path record = project.retention() / json_file_name(name);
    EXPECT_EQ(read_text_file(record), fmt::format(R"({{"fileName":"{}"}})", name));
    // Noting it again writes nothing: the same file stays (a write would put a new one in its place).
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(record.c_str(), &before), 0);
    ASSERT_TRUE(record_retained_music(project.root, name));
    ASSERT_EQ(::stat(record.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  // Each name was recorded twice, yet there is one record per name.
  EXPECT_EQ(names_in(project.retention()).size(), 2u);
}

TEST(MusicRetention, RecordingRefusals) {
  Project project({"song.mp3", "other.mp3"});
  fs::create_directory(project.music() / "folder.mp3");
  // The link leads to a valid file in the same folder, so the refusal can only come from its being
  // a link.
  fs::create_symlink(project.music() / "song.mp3", project.music() / "link.mp3");
  fs::create_directory(project.retention());
  // A folder occupies the place of this file's record. The music file itself is valid, so the
  // refusal concerns the record.
  fs::create_directory(project.retention() / json_file_name("other.mp3"));
  test::TempDir plain;
  // The name with a zero byte is built with an explicit length of 10: eight characters, the zero
  // and an x. Without the length the string would end at "song.mp3" and be accepted.
  const struct {
    fs::path project;
    std::string name;
    MusicStoreErrorKind kind;
    std::string message;  // empty: the file system's text
  } cases[] = {
      {plain.path(), "song.mp3", MusicStoreErrorKind::InvalidInput, "not a recording project"},
      {project.root, "", MusicStoreErrorKind::InvalidInput, "invalid music path"},
      {project.root, ".", MusicStoreErrorKind::InvalidInput, "invalid music path"},
      {project.root, "..", MusicStoreErrorKind::InvalidInput, "invalid music path"},
      {project.root, "../state.json", MusicStoreErrorKind::InvalidInput, "invalid music path"},
      {project.root, std::string("song.mp3\0x", 10), MusicStoreErrorKind::InvalidInput, "invalid music path"},
      {project.root, "link.mp3", MusicStoreErrorKind::InvalidInput, "invalid music path"},
      {project.root, "folder.mp3", MusicStoreErrorKind::InvalidInput, "not a music file"},
      {project.root, "missing.mp3", MusicStoreErrorKind::FileSystem, ""},
      {project.root, "other.mp3", MusicStoreErrorKind::InvalidInput, "invalid music retention record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorded = record_retained_music(c.project, c.name);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(recorded.error().message, c.message);
    }
  }

  // A record under the name's digest that names another file is a collision; one that does not read
  // is replaced.
  write_text_file(project.retention() / json_file_name("song.mp3"), R"({"fileName":"else.mp3"})");
  auto collision = record_retained_music(project.root, "song.mp3");
  ASSERT_FALSE(collision);
  EXPECT_EQ(collision.error().kind, MusicStoreErrorKind::InvalidData);
  EXPECT_EQ(collision.error().message, "music retention marker name collision");
  // The JSON breaks off after the key, so it names no file and cannot count as a collision.
  write_text_file(project.retention() / json_file_name("song.mp3"), R"({"fileName":)");
  ASSERT_TRUE(record_retained_music(project.root, "song.mp3"));
  EXPECT_EQ(read_text_file(project.retention() / json_file_name("song.mp3")), R"({"fileName":"song.mp3"})");
}

// Accepted are single names in a real or missing folder. A name with a slash is refused, even a
// trailing one, and so are "." and "..". The file need not exist, so success does not mean there
// is something to open.
TEST(MusicRetention, ResolvingAMusicFileName) {
  Project project({"a.mp3"});
  fs::create_symlink(project.music() / "a.mp3", project.music() / "link.mp3");
  test::TempDir temp;
  fs::create_directory_symlink(project.music(), temp.path() / "linked-music");
  write_text_file(temp.path() / "not-a-folder", "");
  const struct {
    fs::path folder;
    std::string name;
    bool resolves;
  } cases[] = {
      {project.music(), "a.mp3", true},
      {project.music(), "missing.mp3", true},  // only a link is refused
      {project.music(), "link.mp3", false},
      {project.music(), "", false},
      {project.music(), ".", false},
      {project.music(), "..", false},
      {project.music(), "sub/a.mp3", false},
      {project.music(), "a.mp3/", false},
      {temp.path() / "no-music", "a.mp3", true},  // a missing folder is accepted
      {temp.path() / "linked-music", "a.mp3", false},
      {temp.path() / "not-a-folder", "a.mp3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.filename().string() + "/" + c.name);
    auto path = resolve_music_file(c.folder, c.name);
    EXPECT_EQ(path.has_value(), c.resolves);
    if (path) {
      // The result is the folder joined with the name as given, with no canonical form.
      EXPECT_EQ(*path, c.folder / c.name);
    }
  }
}

TEST(MusicRetention, CollectionDeletesWhatTheStateNoLongerNames) {
  // The state names kept.mp3 and original.mp3. The other files are candidates for deletion, but
  // only those with a proper record may go.
  Project project({"kept.mp3", "dropped.mp3", "gone.mp3", "original.mp3", "renamed-away.mp3"},
                  {"kept.mp3", "original.mp3"});
  // A second name of a referenced file, retained under that name, must survive.
  fs::create_hard_link(project.music() / "original.mp3", project.music() / "alias.mp3");
  // original.mp3 gets no record of its own; only its second name, alias.mp3, has one. The state
  // does not name the alias, so it survives through being the same file as original.mp3, not
  // through its name.
  for (const std::string name : {"kept.mp3", "dropped.mp3", "gone.mp3", "alias.mp3", "renamed-away.mp3"}) {
    project.retain(name);
  }
  // Leaves a record without its file. The collection must treat that as finished and drop the
  // record.
  fs::remove(project.music() / "gone.mp3");
  // A record under a name that is not its file's digest is not ours to act on.
  fs::rename(project.retention() / json_file_name("renamed-away.mp3"), project.retention() / "other.json");
  fs::create_directory(project.sessions());

  // No session is passed, as there is none to leave out: the sessions folder is empty.
  collect_unreferenced_music(project.root, std::nullopt);

  EXPECT_TRUE(project.has_music("kept.mp3"));
  EXPECT_TRUE(project.has_record("kept.mp3"));
  EXPECT_FALSE(project.has_music("dropped.mp3"));
  EXPECT_FALSE(project.has_record("dropped.mp3"));
  EXPECT_FALSE(project.has_record("gone.mp3"));
  EXPECT_TRUE(project.has_music("alias.mp3"));
  EXPECT_TRUE(project.has_record("alias.mp3"));
  EXPECT_TRUE(project.has_music("renamed-away.mp3"));
  EXPECT_TRUE(fs::exists(project.retention() / "other.json"));
  EXPECT_EQ(names_in(project.sessions()), std::vector<std::string>{}) << "the marker is gone";
}

// Each case changes one piece of a valid state. dropped.mp3 is not named by it and has a record,
// so a readable state would let it be deleted; that it stays shows the collection gave up. Even
// 2.0 for the version and a repeated key with equal values count as doubt.
TEST(MusicRetention, DoubtfulStatesDeleteNothing) {
  const struct {
    const char* what;
    std::string from;  // replaced once in the saved state's text
    std::string to;
  } cases[] = {
      {"version 3", R"("version": 2)", R"("version": 3)"},
      {"version 2.0", R"("version": 2)", R"("version": 2.0)"},
      {"a source other than music, mic and system", R"("source": "mic")", R"("source": "other")"},
      {"a music file name that does not resolve", R"("fileName": "kept.mp3")",
       R"("fileName": "../kept.mp3")"},
      {"no ui", R"("ui": {)", R"("uiState": {)"},
      {"a repeated key", R"("version": 2)", R"("version": 2, "version": 2)"},
      {"not JSON", R"("version": 2)", R"("version": 2,,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project project({"kept.mp3", "dropped.mp3"}, {"kept.mp3"});
    project.retain("dropped.mp3");
    std::string state = read_text_file(project.root / "state.json");
    const std::size_t at = state.find(c.from);
    // Guards the case itself: if the serializer wrote this text differently, nothing would be
    // replaced and the test would not be checking a doubtful state.
    ASSERT_NE(at, std::string::npos) << state;
    state.replace(at, c.from.size(), c.to);
    write_text_file(project.root / "state.json", state);
    fs::create_directory(project.sessions());
    collect_unreferenced_music(project.root, std::nullopt);
    EXPECT_TRUE(project.has_music("dropped.mp3"));
    EXPECT_TRUE(project.has_record("dropped.mp3"));
  }
}

TEST(MusicRetention, FoldersThatAreLinksDeleteNothing) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*prepare)(const Project&);
  } cases[] = {
      {"music is a link",
       [](const Project& p) {
         fs::rename(p.music(), p.root / "real-music");
         fs::create_directory_symlink(p.root / "real-music", p.music());
       }},
      {"the retention folder is a link",
       [](const Project& p) {
         fs::rename(p.retention(), p.root / "real-retention");
         fs::create_directory_symlink(p.root / "real-retention", p.retention());
       }},
      {"state.json is a link",
       [](const Project& p) {
         fs::rename(p.root / "state.json", p.root / "real-state.json");
         fs::create_symlink(p.root / "real-state.json", p.root / "state.json");
       }},
      {"state.json is missing", [](const Project& p) { fs::remove(p.root / "state.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project project({"kept.mp3", "dropped.mp3"}, {"kept.mp3"});
    project.retain("dropped.mp3");
    fs::create_directory(project.sessions());
    // Has to come after retain, which creates the retention folder that one of the cases moves
    // away.
    c.prepare(project);
    collect_unreferenced_music(project.root, std::nullopt);
    // The file may have moved with its folder, so finding it at the real place or under the usual
    // path will do. The same goes for the record below.
    EXPECT_TRUE(fs::exists(project.root / "real-music" / "dropped.mp3") || project.has_music("dropped.mp3"));
    EXPECT_TRUE(fs::exists(project.root / "real-retention" / json_file_name("dropped.mp3")) ||
                project.has_record("dropped.mp3"));
  }
}

// The pid in a name of the form session-PID-... is tested first, and a dead one is enough even if
// the body does not read. A body that names a different, live pid still holds the music. A name
// without the second dash says nothing, so the body decides: session-LIVE.json with a dead pid
// inside is pruned. Anything unclear holds the collection back, including notes.txt, which a
// registration would ignore.
TEST(MusicRetention, SessionsThatHoldACollectionBack) {
  const std::string live = std::to_string(own_pid());
  const std::string dead = std::to_string(dead_pid());
  const struct {
    const char* what;
    std::vector<Planted> planted;
    bool deletes;
    std::vector<std::string> stays;  // of the planted names, sorted
  } cases[] = {
      {"nothing", {}, true, {}},
      {"a live session",
       {{"session-" + live + "-1-2.json", Node::File, R"({"pid":)" + live + "}"}},
       false,
       {"session-" + live + "-1-2.json"}},
      {"a dead session is pruned",
       {{"session-" + dead + "-1-2.json", Node::File, R"({"pid":)" + dead + "}"}},
       true,
       {}},
      {"a dead session with an unreadable body",
       {{"session-" + dead + "-1-2.json", Node::File, "{"}},
       true,
       {}},
      {"a body naming another pid",
       {{"session-" + dead + "-1-2.json", Node::File, R"({"pid":)" + live + "}"}},
       false,
       {"session-" + dead + "-1-2.json"}},
      {"no dash: the body's live pid",
       {{"session-" + dead + ".json", Node::File, R"({"pid":)" + live + "}"}},
       false,
       {"session-" + dead + ".json"}},
      {"no dash: the body's dead pid",
       {{"session-" + live + ".json", Node::File, R"({"pid":)" + dead + "}"}},
       true,
       {}},
      {"no dash and no body",
       {{"session-" + dead + ".json", Node::File, ""}},
       false,
       {"session-" + dead + ".json"}},
      {"pid 0", {{"session-0-1-2.json", Node::File, ""}}, false, {"session-0-1-2.json"}},
      {"a folder",
       {{"session-" + dead + "-1-2.json", Node::Folder}},
       false,
       {"session-" + dead + "-1-2.json"}},
      {"a foreign name", {{"notes.txt"}}, false, {"notes.txt"}},
      {"a name that is not UTF-8", {{"session-\xff.json"}}, false, {"session-\xff.json"}},
      {"the legacy marker of a dead process",
       {{".collecting", Node::File, R"({"pid":)" + dead + "}"}},
       true,
       {".collecting"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project project({"dropped.mp3"});
    project.retain("dropped.mp3");
    fs::create_directory(project.sessions());
    for (const Planted& entry : c.planted) plant(project.sessions(), entry);
    collect_unreferenced_music(project.root, std::nullopt);
    // Whether music goes and which session entries stay are checked apart, since the dead legacy
    // marker stays while the music is deleted.
    EXPECT_EQ(!project.has_music("dropped.mp3"), c.deletes);
    // The list must match exactly, so this also shows that the collection leaves no marker of its
    // own behind, whether or not it deleted anything.
    EXPECT_EQ(names_in(project.sessions()), c.stays);
  }
}

// The same folder is collected twice. Without the session's path, this process counts as a live
// user and the music stays. With the path, that one session is left out of the check, but its file
// is not removed.
TEST(MusicRetention, TheCallersOwnSessionDoesNotCount) {
  Project project({"dropped.mp3"});
  project.retain("dropped.mp3");
  auto session = register_music_session(project.root);
  ASSERT_TRUE(session) << session.error().message;

  collect_unreferenced_music(project.root, std::nullopt);
  EXPECT_TRUE(project.has_music("dropped.mp3")) << "this process's session is a live user";

  collect_unreferenced_music(project.root, session->session_file);
  EXPECT_FALSE(project.has_music("dropped.mp3"));
  EXPECT_FALSE(project.has_record("dropped.mp3"));
  EXPECT_TRUE(fs::exists(session->session_file));
}

// The retention records are the list of what may be deleted. loose.mp3 is not in the saved state
// either, but without a record it stays, while the dead session is still cleared away.
TEST(MusicRetention, WithoutRecordsACollectionOnlyPrunes) {
  const std::string dead = std::to_string(dead_pid());
  Project project({"loose.mp3"});
  fs::create_directory(project.sessions());
  plant(project.sessions(), {"session-" + dead + "-1-2.json", Node::File, R"({"pid":)" + dead + "}"});
  collect_unreferenced_music(project.root, std::nullopt);
  EXPECT_EQ(names_in(project.sessions()), std::vector<std::string>{});
  EXPECT_TRUE(project.has_music("loose.mp3"));
  // The retention folder was not created by this test, so a missing folder has to count as having
  // no records.
  EXPECT_FALSE(retention_has_records(project.root));
}

// Run again by the test below: registers a session on the project in the variable and waits to be killed.
TEST(MusicRetention, HolderProcess) {
  const char* project = std::getenv(kHolderVariable);
  // In an ordinary run the variable is not set and the test is skipped; otherwise it would wait
  // forever.
  if (project == nullptr) GTEST_SKIP() << "runs only as the second process of SecondProcess";
  auto session = register_music_session(project);
  ASSERT_TRUE(session) << session.error().message;
  fmt::print("{} {}\n", kHolderReady, session->session_file.string());
  // Output to a pipe is buffered and this process does not exit by itself, so without the flush
  // the parent would wait in vain for the line.
  std::fflush(stdout);
  // pause returns after a handled signal, hence the loop. The process ends only by being killed,
  // which leaves its session file on disk as a crash would.
  for (;;) ::pause();
}

TEST(MusicRetention, ASecondProcessHoldsTheMusicUntilItIsKilled) {
  Project project({"dropped.mp3"});
  project.retain("dropped.mp3");
  // Starts this same binary, narrowed to the holder test, with the project's path in the
  // environment.
  test::Subprocess holder(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=MusicRetention.HolderProcess"},
      {.env = {{kHolderVariable, project.root.string()}}});
  std::optional<std::string> line;
  // Ends at the ready line, or when no line arrives, in which case the optional is empty and the
  // assertion below reports it.
  while ((line = holder.read_line(std::chrono::seconds(30))) && !line->starts_with(kHolderReady)) {
  }
  ASSERT_TRUE(line) << "the second process did not register";
  // The extra 1 skips the space between the ready text and the path.
  const fs::path held = line->substr(kHolderReady.size() + 1);
  EXPECT_EQ(held.filename().string().rfind(fmt::format("session-{}-", holder.pid()), 0), 0u) << held;

  // Passing this session to the collection takes the parent out of the count, so only the second
  // process can be holding the music.
  auto own = register_music_session(project.root);
  ASSERT_TRUE(own) << own.error().message;
  collect_unreferenced_music(project.root, own->session_file);
  EXPECT_TRUE(project.has_music("dropped.mp3")) << "a live second process holds the music";
  EXPECT_TRUE(fs::exists(held));

  ::kill(holder.pid(), SIGKILL);
  // The wait has to come before the next collection: a killed child keeps its pid as a zombie
  // until it is reaped. The helper reports death by a signal as the negative signal number.
  EXPECT_EQ(holder.wait(std::chrono::seconds(20)), -SIGKILL);
  collect_unreferenced_music(project.root, own->session_file);
  EXPECT_FALSE(fs::exists(held)) << "its session is pruned";
  EXPECT_FALSE(project.has_music("dropped.mp3"));
  EXPECT_FALSE(project.has_record("dropped.mp3"));
  EXPECT_TRUE(fs::exists(own->session_file));
}

// A project on a read-only disk cannot take this process's registration; opening it says that, in the
// file system's words, and never that its music is in use. The disk is a read-only bind mount in a child's
// private mount namespace (root may write any folder a mode would close).
TEST(MusicSession, AReadOnlyProjectIsRefusedWithTheTrueReason) {
  // The child opens the project on a disk made read-only for it alone and sends the resulting text
  // back through a pipe. The parent judges that text, because a failed expectation in the forked
  // copy would not reach this process's results.
  test::TempDir dir;
  const fs::path project = dir.path() / "Demo.kestrova";
  fs::create_directories(project);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string said;
    // The mounts are made private first, so that nothing mounted here spreads to the rest of the
    // system. The folder is then bound onto itself to become a mount point, and a second call
    // makes that mount read-only, as a plain bind ignores the read-only flag. Without the rights
    // for this, the first step that fails ends the attempt.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(project.c_str(), project.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, project.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      // The parent looks for exactly this text and skips the test.
      said = "no mount";
    } else if (auto opened = load_video_editor_project(project, false, 0); opened) {
      // Sent if the project opens after all, which then fails the check on how the message starts.
      said = "opened";
    } else {
      said = opened.error();
    }
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[512];
  // Reads until the pipe's end. That end comes only once every write end is closed, so the parent
  // closes its own copy before this loop.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (said == "no mount") GTEST_SKIP() << "no private read-only mount here";
  EXPECT_EQ(said.find("in use"), std::string::npos) << said;
  // The message must name the folder and lead into the system's own reason, which the last check
  // looks for.
  EXPECT_TRUE(
      said.starts_with("The recording's folder " + project.string() + " cannot be used for editing: "))
      << said;
  EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
}

}  // namespace
}  // namespace kestrova
