// The private runtime folder and the instance lock, on the real file system.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/ipc/file_lock.h"
#include "platform/ipc/runtime_dir.h"
#include "support/gui_sandbox.h"

namespace kestrova::platform {
namespace {

// Uses lstat, so a symlink reports itself and not its target. The zeroed struct makes a failed
// lstat yield mode 0, which matches none of the modes expected below. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so a stray one fails the comparison too.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateRuntimeDir, CreatesAPrivateFolderAndRefusesUnsafeOnes) {
  test::GuiSandbox sandbox;
  const std::filesystem::path root = sandbox.root();

  ASSERT_TRUE(ensure_private_dir(root / "fresh").has_value());
  EXPECT_EQ(mode_of(root / "fresh"), 0700u);
  EXPECT_TRUE(ensure_private_dir(root / "fresh").has_value());  // already there

  struct Case {
    const char* name;
    void (*prepare)(const std::filesystem::path&);
    const char* reason;
  };
  // The order matters: "link" points at the "fresh" folder created above. The last case prepares
  // nothing, so its parent folder does not exist.
  const Case cases[] = {
      {"group-readable",
       [](const std::filesystem::path& p) {
         // The umask shapes the mode a new folder gets, so the chmod after it sets exactly 0750.
         std::filesystem::create_directory(p);
         ::chmod(p.c_str(), 0750);
       },
       "is open to other users (mode 750)"},
      {"link",
       [](const std::filesystem::path& p) {
         // The target is a folder that was just accepted, so the link itself is the only ground
         // for refusal.
         std::filesystem::create_directory_symlink(p.parent_path() / "fresh", p);
       },
       "is not a directory"},
      {"file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; }, "is not a directory"},
      {"missing-parent/dir", [](const std::filesystem::path&) {}, "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(root / c.name);
    auto checked = ensure_private_dir(root / c.name);
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().find(c.reason), std::string::npos) << checked.error();
  }
  EXPECT_EQ(mode_of(root / "group-readable"), 0750u);  // refused, never repaired
}

TEST(PrivateRuntimeDir, LivesInTheSessionRuntimeFolder) {
  test::GuiSandbox sandbox;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because a later setenv may invalidate the pointer getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", sandbox.xdg_runtime_dir().c_str(), 1);
  auto dir = private_runtime_dir();
  // Restored before the first ASSERT, which returns from the test on failure and would leave later
  // tests in this process with the sandbox's value.
  saved ? ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, sandbox.instance_folder());
  EXPECT_EQ(mode_of(*dir), 0700u);
}

// Without XDG_RUNTIME_DIR the folder lies in the user's own home, never in a shared folder where
// another user could create the name first.
TEST(PrivateRuntimeDir, FallsBackToTheUsersStateFolder) {
  test::GuiSandbox sandbox;
  // An empty optional marks a variable that was unset, so it is unset again and not set to "".
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME"}) {
    const char* v = std::getenv(name);
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", sandbox.root().c_str(), 1);
  auto from_home = private_runtime_dir();
  ::setenv("XDG_STATE_HOME", (sandbox.root() / "state").c_str(), 1);
  // HOME is still set here, so this also shows that XDG_STATE_HOME takes precedence over it.
  auto from_state = private_runtime_dir();
  for (const auto& [name, value] : saved)
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  ASSERT_TRUE(from_home.has_value()) << from_home.error();
  EXPECT_EQ(*from_home, sandbox.root() / ".local/state/kestrova/run");
  EXPECT_EQ(mode_of(*from_home), 0700u);
  ASSERT_TRUE(from_state.has_value()) << from_state.error();
  EXPECT_EQ(*from_state, sandbox.root() / "state/kestrova/run");
  EXPECT_EQ(mode_of(*from_state), 0700u);
}

TEST(FileLock, OneHolderAtATime) {
  test::GuiSandbox sandbox;
  const std::filesystem::path path = sandbox.root() / "instance.lock";
  auto first = try_lock_file(path);
  ASSERT_TRUE(first.has_value());
  // The lock belongs to the open description, which an inherited descriptor shares: a child
  // process could keep it held after this one lets go.
  EXPECT_TRUE(::fcntl(first->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(mode_of(path), 0600u);

  auto second = try_lock_file(path);  // another open description, as another process would have
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, FileLockError::HeldElsewhere);

  first->reset();
  EXPECT_TRUE(try_lock_file(path).has_value());

  // The lock taken just above ended with its temporary, so the target is free and the refusal
  // comes from the link: Failed, not HeldElsewhere.
  std::filesystem::create_symlink(path, sandbox.root() / "link.lock");
  auto linked = try_lock_file(sandbox.root() / "link.lock");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind, FileLockError::Failed);
}

}  // namespace
}  // namespace kestrova::platform
