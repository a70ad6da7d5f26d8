/*
 * Checks that a relative name joined to a base folder can't climb out of it, and in which order
 * the places for a resource are tried. The lookup test builds a real tree in a temporary folder
 * and adds to it step by step, so each expectation depends on the files made before it.
 */
#include "app/util/resource.h"

#include <gtest/gtest.h>
#include <fstream>

#include "support/temp_dir.h"

namespace kestrova {
namespace {

TEST(JoinRelativeComponents, NeverLeavesTheBase) {
  EXPECT_EQ(join_relative_components("/app", "../../evil.so"), "/app/evil.so");
  EXPECT_EQ(join_relative_components("/app", "/abs/x.so"), "/app/abs/x.so");
  // Dot components are dropped, not resolved: "a/.." doesn't cancel out, so the result is a/b and
  // not b.
  EXPECT_EQ(join_relative_components("/app", "./a/../b"), "/app/a/b");
  EXPECT_EQ(join_relative_components("/app", ""), "/app");
}

TEST(ResolveResource, InstalledLayoutThenDevelopmentTreeThenSourceRoot) {
  test::TempDir dir;
  const auto root = dir.path();
  auto touch = [](const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  };
  // Two folders below the root, so the lookup has to climb from build/dev to find resources.
  const std::filesystem::path exe = root / "build" / "dev" / "kestrova";
  touch(exe);

  // Only in the development tree, below an ancestor of the executable.
  touch(root / "resources" / "sounds" / "a.mp3");
  EXPECT_EQ(resolve_resource_from(exe, {}, "sounds/a.mp3", "resources"),
            root / "resources" / "sounds" / "a.mp3");

  // Beside the executable wins.
  touch(root / "build" / "dev" / "sounds" / "a.mp3");
  EXPECT_EQ(resolve_resource_from(exe, {}, "sounds/a.mp3", "resources"),
            root / "build" / "dev" / "sounds" / "a.mp3");

  // A directory is not a resource; the source root is the last candidate.
  std::filesystem::create_directories(root / "build" / "dev" / "dir-only");
  EXPECT_EQ(resolve_resource_from(exe, {}, "dir-only", "resources"), std::nullopt);
  touch(root / "src-root" / "resources" / "only-here");
  // Without an executable path only the source root is left to try.
  EXPECT_EQ(resolve_resource_from(std::nullopt, root / "src-root", "only-here", "resources"),
            root / "src-root" / "resources" / "only-here");
  EXPECT_EQ(resolve_resource_from(std::nullopt, {}, "only-here", "resources"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
