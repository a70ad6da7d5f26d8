/*
 * Starts programs through posix_spawn with standard input and output on /dev/null. Both entry
 * points build their arguments with `argv_of` and their redirections with `SpawnActions`;
 * `run_program` then waits and turns the status into one number, while `start_detached_program`
 * returns as soon as the start has succeeded or failed.
 */
#include "platform/process/run_program.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova::platform {
namespace {

// The pointers borrow from `program` and `arguments`, which must stay alive and unchanged until
// the spawn returns. The casts only satisfy the `char*` type that argv needs.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Standard input and output on /dev/null; standard error inherited.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

std::expected<int, std::string> run_program(const std::string& program,
                                            const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argv_of(program, arguments);
  SpawnActions actions;
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), &actions.actions, nullptr, argv.data(), environ);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));

  int status = 0;
  // Only EINTR leads to another try; any other failure ends the wait with the system's text.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  // Death by SIGKILL, signal 9, gives 137, the value a shell would report.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::expected<void, std::string> start_detached_program(const std::string& program,
                                                        const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argv_of(program, arguments);
  SpawnActions actions;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal, so Ctrl-C or a hang-up on ours does not reach the
  // program.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its result.
  const int error = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

}  // namespace kestrova::platform
