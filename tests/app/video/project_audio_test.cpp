// Where a recording's sound comes from, on fixture folders, and the playback clock.

#include <gtest/gtest.h>

#include "app/video/playback_clock.h"
#include "app/video/project/project_audio.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Lays out small recording folders on disk, asks locate_project_audio where their sound is, and
// compares the answer field by field. Each row rebuilds the same project folder, so rows share the
// path but no files. When system.m4a is not a regular file, recording.mov stands in and the
// in_video flag is set; the music folder is named for a project even though no row creates it. The
// clock test works on fixed time points and never waits.
TEST(ProjectAudio, LocatesTheSourcesOfFixtureFolders) {
  test::TempDir temp;
  const fs::path project = temp.path() / "talk.kestrova";
  struct Case {
    const char* what;
    std::vector<std::string> files;  // made in the project folder; a trailing "/" makes a folder
    fs::path given;                  // the path handed over
    std::optional<fs::path> system;
    std::optional<fs::path> microphone;
    std::optional<fs::path> music;
    bool in_video;
  };
  const std::vector<Case> cases = {
      {"every file",
       {"system.m4a", "mic.m4a", "recording.mov"},
       project,
       project / "system.m4a",
       project / "mic.m4a",
       project / "music",
       false},
      {"no system file: the video's track",
       {"recording.mov"},
       project,
       project / "recording.mov",
       std::nullopt,
       project / "music",
       true},
      {"named by its video",
       {"recording.mov", "mic.m4a"},
       project / "recording.mov",
       project / "recording.mov",
       project / "mic.m4a",
       project / "music",
       true},
      {"neither", {"mic.m4a"}, project, std::nullopt, project / "mic.m4a", project / "music", false},
      {"a folder is no file",
       {"system.m4a/", "recording.mov/", "mic.m4a/"},
       project,
       std::nullopt,
       std::nullopt,
       project / "music",
       false},
      {"a plain video",
       {},
       temp.path() / "clip.mov",
       temp.path() / "clip.mov",
       std::nullopt,
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files of the previous row would otherwise satisfy a lookup that must fail here. On the first
    // row there is nothing to remove, which remove_all accepts.
    fs::remove_all(project);
    fs::create_directory(project);
    for (const std::string& name : c.files) {
      if (name.ends_with('/')) {
        fs::create_directory(project / name);
      } else {
        test::write_text_file(project / name, "x");
      }
    }
    // Lies beside the project folder, so clearing that folder does not touch it, and only the
    // plain video row is given its path.
    test::write_text_file(temp.path() / "clip.mov", "x");
    const ProjectAudioSources sources = locate_project_audio(c.given);
    EXPECT_EQ(sources.system_audio, c.system);
    EXPECT_EQ(sources.microphone, c.microphone);
    EXPECT_EQ(sources.music_folder, c.music);
    EXPECT_EQ(sources.system_audio_in_video, c.in_video);
  }
}

TEST(PlaybackClock, StartPositionPlusTheTimeSinceTheStart) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // One hour past the clock's epoch leaves room for the row that goes 500 ms back.
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  const struct {
    double position;
    std::chrono::steady_clock::duration since;
    double expected;
  } cases[] = {
      {2.0, milliseconds(1500), 3.5},     {0.0, std::chrono::seconds(3) + nanoseconds(250'000'000), 3.25},
      {4.0, nanoseconds(1), 4.000000001}, {4.0, nanoseconds(0), 4.0},
      {4.0, -milliseconds(500), 4.0},  // a now before the start adds nothing
  };
  for (const auto& c : cases) {
    // Position 2.0 plus 1500 ms gives 3.5. With -500 ms the result is 4.0 and not 3.5, so the
    // elapsed time is held at zero or above.
    EXPECT_DOUBLE_EQ(playback_position_secs(PlaybackClock{c.position, start}, start + c.since), c.expected);
  }
}

}  // namespace
}  // namespace kestrova
