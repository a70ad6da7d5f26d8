// Renaming a project folder on a real file system: the cleaned name, the refusals, and which path texts
// move with the folder.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/windows/video_editor/project_rename.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

TEST(ProjectRename, CleanNames) {
  // Each forbidden character becomes its own hyphen, with no merging: the six between x and y give
  // six hyphens. Outer spaces are dropped, so a blank name ends up empty.
  for (const auto& [given, cleaned] :
       std::vector<std::pair<std::string, std::string>>{{"a/b:c?", "a-b-c-"},
                                                        {"  Demo 2 ", "Demo 2"},
                                                        {"x\"*<>\\|y", "x------y"},
                                                        {" / ", "-"},
                                                        {"  ", ""}}) {
    EXPECT_EQ(clean_project_name(given), cleaned) << given;
  }
}

TEST(ProjectRename, MovesTheFolderOrSaysWhyNot) {
  test::TempDir dir;
  const auto demo = dir.path() / "Demo.kestrova";
  std::filesystem::create_directories(demo);
  std::filesystem::create_directories(dir.path() / "Taken.kestrova");
  // A link whose target does not exist. A check that follows links would call this name free, yet
  // the entry is there, so it must count as taken.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "Dangling.kestrova");

  for (const auto& [name, error] : std::vector<std::pair<std::string, std::string>>{
           {"Taken", "a project with this name already exists"},
           {"Dangling", "a project with this name already exists"},
           {"   ", "invalid project name"}}) {
    // The path given is a file inside the project, from which the folder is worked out. That file
    // is never created here, so the rename must not depend on it.
    auto renamed = rename_project_folder(demo / "recording.mov", name);
    ASSERT_FALSE(renamed) << name;
    EXPECT_EQ(renamed.error(), error);
    // A refusal leaves the folder where it was.
    EXPECT_TRUE(std::filesystem::is_directory(demo));
  }
  // No folder of this path is a project, so there is nothing to rename.
  EXPECT_EQ(rename_project_folder(dir.path() / "plain.mov", "x").error(), "not a recording project");

  auto renamed = rename_project_folder(demo, "a/b:c?");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->new_folder, dir.path() / "a-b-c-.kestrova");
  EXPECT_EQ(renamed->new_path, renamed->new_folder);  // the folder itself stays the folder
  EXPECT_TRUE(std::filesystem::is_directory(renamed->new_folder));
  // Goes on from the folder renamed just above, so the order matters. The path inside the project
  // is carried over to the new folder.
  auto inside = rename_project_folder(renamed->new_folder / "recording.mov", "Demo 2");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->new_path, dir.path() / "Demo 2.kestrova" / "recording.mov");
}

TEST(ProjectRename, OnlyPathsInsideTheFolderMove) {
  // The folder must match from the start of the text and end at a separator or the end of the
  // text. "Demo.kestrova-old" shares only the leading characters, and "/x/r/..." has the folder in
  // the middle, so neither moves.
  const std::filesystem::path from = "/r/Demo.kestrova", to = "/r/Demo 2.kestrova";
  EXPECT_EQ(moved_path_text("/r/Demo.kestrova/bg.png", from, to), "/r/Demo 2.kestrova/bg.png");
  EXPECT_EQ(moved_path_text("/r/Demo.kestrova", from, to), "/r/Demo 2.kestrova");
  EXPECT_FALSE(moved_path_text("/r/Demo.kestrova-old/bg.png", from, to));
  EXPECT_FALSE(moved_path_text("/x/r/Demo.kestrova/bg.png", from, to));
  EXPECT_FALSE(moved_path_text("data:image/png;base64,AAAA", from, to));
}

}  // namespace
}  // namespace kestrova
