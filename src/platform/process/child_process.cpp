/*
 * Starts a child program over pipes and tracks it until it is reaped. `spawn` makes the pipes,
 * records the file actions and attributes, passes both to posix_spawn, and leaves the parent with
 * only its own pipe ends. From then on `pid_` and `reaped_` carry the state: `has_ended` and
 * `wait` set `reaped_`, after which the number may belong to another process, so `terminate` and
 * `end_watch` stop using it. `release` joins killing and reaping for the destructor and move
 * assignment.
 */
#include "platform/process/child_process.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova::platform {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// pipe2 sets close-on-exec while creating the descriptors, so a program started by another thread
// at that moment cannot inherit an end.
std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<ChildProcess::Spawned, int> ChildProcess::spawn(const std::filesystem::path& program,
                                                              const std::vector<std::string>& arguments,
                                                              Pipes pipes, Group group) {
  const bool error_only = pipes == Pipes::ErrorOnly;
  // With `ErrorOnly` the one pipe is `out`, and it lands on the child's standard error.
  std::optional<Pipe> in;
  if (!error_only) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    in = std::move(*made);
  }
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());

  SpawnSetup setup;
  // dup2 onto 0, 1 or 2 clears close-on-exec on the child's copies only.
  int rc = 0;
  // These calls return an error number instead of setting errno. Each later step runs only while
  // `rc` is 0, so the first failure is the one reported.
  if (error_only) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
      rc = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDERR_FILENO);
  } else {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), STDIN_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
    if (rc == 0)
      rc = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // We ignore SIGPIPE, and an ignored signal stays ignored across exec: give the child the defaults back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  // The signal mask also survives exec: without this, signals blocked in the calling thread would
  // stay blocked in the child.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (group == Group::Own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means the child's own pid becomes its group id, which is what lets `terminate`
    // address the group as `-pid_`.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  // The values set above take effect only through their matching flags.
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, flags);
  if (rc != 0) return std::unexpected(rc);

  std::string program_text = program.string();
  std::vector<std::string> argv_strings;
  // `argv` points into these strings, so they must all be in place before the first pointer is
  // taken: a later reallocation would leave it dangling. One argument "-v" gives the program, "-v"
  // and the closing null pointer.
  argv_strings.reserve(arguments.size() + 1);
  argv_strings.push_back(program_text);
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  // The child's ends now live only in the child.
  out->write.reset();
  if (error_only) return Spawned{ChildProcess(pid, group), UniqueFd(), UniqueFd(), std::move(out->read)};
  // Once no process holds the read end, writing to the child's input fails with EPIPE instead of
  // filling a pipe nobody reads.
  in->read.reset();
  return Spawned{ChildProcess(pid, group), std::move(in->write), std::move(out->read), UniqueFd()};
}

// The source is left with pid -1, so its destructor neither kills nor reaps the child that moved
// here.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      own_group_(o.own_group_),
      reaped_(std::exchange(o.reaped_, false)),
      exit_code_(std::exchange(o.exit_code_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far is killed and reaped first, so assigning over a running child blocks
    // until it is gone.
    release();
    pid_ = std::exchange(o.pid_, -1);
    own_group_ = o.own_group_;
    reaped_ = std::exchange(o.reaped_, false);
    exit_code_ = std::exchange(o.exit_code_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  // The kill comes before the wait, which would otherwise last as long as the child chose to run.
  if (pid_ > 0 && !reaped_) {
    (void)terminate();
    (void)wait();
  }
  pid_ = -1;
}

std::expected<bool, int> ChildProcess::has_ended() {
  if (reaped_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return std::unexpected(errno);
  // With WNOHANG, 0 means the child exists but has not ended; nothing was reaped.
  if (r == 0) return false;
  reaped_ = true;
  // A child that calls exit(3) gives 3; one ended by SIGKILL gives -1.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

std::expected<void, int> ChildProcess::terminate() {
  if (reaped_) return {};
  // Unreaped, the leader keeps the group's id from being reused.
  if (own_group_) (void)::kill(-pid_, SIGKILL);
  // Sent even after the group signal, whose result is dropped, so this call alone decides what is
  // returned. Nothing is reaped here.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(errno);
  return {};
}

std::expected<void, int> ChildProcess::wait() {
  if (reaped_) return {};
  // A signal handled by this thread can interrupt waitpid with EINTR; the child is still unreaped
  // then, so the wait starts over.
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (r < 0 && errno != EINTR) return std::unexpected(errno);
  }
  reaped_ = true;
  return {};
}

std::expected<ProcessEndWatch, int> ChildProcess::end_watch() const {
  if (pid_ <= 0 || reaped_) return std::unexpected(ESRCH);
  // Unreaped, the pid is still our child's: it cannot have been reused.
  const long fd = ::syscall(SYS_pidfd_open, pid_, 0);
  if (fd < 0) return std::unexpected(errno);
  return ProcessEndWatch(UniqueFd(static_cast<int>(fd)));
}

bool ProcessEndWatch::wait_for_end() const {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    // With a timeout of -1 poll does not return 0, so the loop repeats only after EINTR.
    const int r = ::poll(&p, 1, -1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace kestrova::platform
