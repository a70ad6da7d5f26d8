#pragma once
// A child process whose standard input and output are new pipes held by the parent, with its standard
// error on /dev/null; or, for a tool that reports on its error output, only that one piped. Environment and
// working directory are inherited. Every pipe is close-on-exec, so a child started later (by us or by a
// library) never inherits another child's pipe ends and each pipe reaches end of input as soon as its one
// child ends.
//
// Thread-safety: one owner at a time; the owner serialises calls (the daemon client holds it under a lock).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/io/fd.h"

namespace kestrova::platform {

// Wakes a waiter when one process ends, without reaping it (a pidfd). One waiter at a time, any thread;
// it stays valid after the process is reaped and then reports the end at once.
class ProcessEndWatch {
 public:
  // Blocks until the process has ended (true); false only when the wait itself fails.
  [[nodiscard]] bool wait_for_end() const;
  // Readable once the process has ended, for a wait beside other descriptors.
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  friend class ChildProcess;
  explicit ProcessEndWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

class ChildProcess {
 public:
  struct Spawned;

  enum class Pipes : bool {
    InputOutput,  // stdin and stdout piped, stderr to /dev/null
    ErrorOnly,    // stdin and stdout on /dev/null, stderr piped (`Spawned::stderr_read`)
  };

  enum class Group : bool {
    Shared,  // in our process group
    Own,     // leads a group of its own: `terminate` ends whatever it started too (a script's commands)
  };

  // Starts `program` (a path, not searched on PATH) with `arguments` (argv[1..]). Gives errno on failure,
  // also when the program cannot be executed.
  [[nodiscard]] static std::expected<Spawned, int> spawn(const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments,
                                                         Pipes pipes = Pipes::InputOutput,
                                                         Group group = Group::Shared);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child that has not been waited for is killed and reaped, so neither a zombie nor an orphan stays.
  ~ChildProcess();

  [[nodiscard]] int pid() const { return pid_; }
  // Without waiting: whether the child has ended (it is reaped then). Gives errno when the question fails.
  [[nodiscard]] std::expected<bool, int> has_ended();
  // SIGKILL, to the child's whole group when it has its own and is not reaped yet (its pid then still
  // names that group). A child that has already ended counts as terminated.
  [[nodiscard]] std::expected<void, int> terminate();
  // Blocks until the child has ended and reaps it.
  [[nodiscard]] std::expected<void, int> wait();
  // Once reaped: the exit status, or -1 for a child ended by a signal (and before it is reaped).
  [[nodiscard]] int exit_code() const { return exit_code_; }
  // A watch on the child's end for another thread; errno without pidfds (Linux before 5.3) or once reaped.
  [[nodiscard]] std::expected<ProcessEndWatch, int> end_watch() const;

 private:
  ChildProcess(int pid, Group group) : pid_(pid), own_group_(group == Group::Own) {}
  void release();

  int pid_ = -1;
  bool own_group_ = false;
  bool reaped_ = false;
  int exit_code_ = -1;
};

struct ChildProcess::Spawned {
  ChildProcess child;
  UniqueFd stdin_write;  // write end of the child's standard input
  UniqueFd stdout_read;  // read end of the child's standard output
  UniqueFd stderr_read;  // read end of the child's standard error (`Pipes::ErrorOnly` only)
};

}  // namespace kestrova::platform
