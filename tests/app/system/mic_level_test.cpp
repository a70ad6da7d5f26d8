// The microphone test's level, fed by daemon events, and the desktop service's directory check.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/system/desktop_services.h"
#include "app/system/mic_level.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The steps share one level, so their order matters: a row that expects an ignored event is
// checked against what the row before it left. "another event" still reads 1.0 from the clamped
// 1.7, and "stopped: kept" reads 0 and not 0.9.
TEST(MicLevel, EventsAreClampedAndCountOnlyWhileTheTestRuns) {
  struct Step {
    const char* what;
    bool running;
    const char* event;
    Json data;
    // The level read after the step, not the one the event carries.
    float level;
  };
  const Step steps[] = {
      {"not running: ignored", false, "media-devices:mic-level", Json{{"level", 0.5}}, 0.0f},
      {"a level", true, "media-devices:mic-level", Json{{"level", 0.25}}, 0.25f},
      {"above 1", true, "media-devices:mic-level", Json{{"level", 1.7}}, 1.0f},
      {"another event", true, "media-devices:other", Json{{"level", 0.5}}, 1.0f},
      {"below 0", true, "media-devices:mic-level", Json{{"level", -0.3}}, 0.0f},
      {"not a number", true, "media-devices:mic-level", Json{{"level", "loud"}}, 0.0f},
      {"stopped: kept", false, "media-devices:mic-level", Json{{"level", 0.9}}, 0.0f},
      {"no data", true, "media-devices:mic-level", Json(), 0.0f},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Set again for each row; saying true twice in a row does not reset the level.
    set_mic_test_running(s.running);
    on_mic_level_event(s.event, s.data);
    EXPECT_FLOAT_EQ(mic_level(), s.level);
  }
  // The running flag outlives this test, so it is switched off for those that follow.
  set_mic_test_running(false);
}

// A symbolic link is refused even though it leads to a real directory: the check looks at the link
// itself.
TEST(DirectoryCheck, OnlyARealDirectoryCounts) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder);
  std::ofstream(dir.path() / "file") << "x";
  fs::create_directory_symlink(folder, dir.path() / "link");
  struct Case {
    fs::path path;
    bool directory;
  };
  const Case cases[] = {{folder, true},
                        {dir.path() / "file", false},
                        {dir.path() / "link", false},
                        {dir.path() / "missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The job hands back the path it was asked about beside the answer.
    EXPECT_EQ(directory_check_job(c.path.string()), std::pair(c.directory, c.path.string()));
  }
}

}  // namespace
}  // namespace kestrova
