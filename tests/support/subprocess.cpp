/*
 * Starts a child process on three pipes and moves bytes between it and the test. Output collects
 * in two buffers: `fill` feeds the stdout buffer that `read_line` and `read_rest` take from, and
 * `drain_stderr` feeds the other. Both `fill` and `wait` drain stderr as they go, so a child that
 * logs a lot does not stall on a full pipe. Once `wait` has reaped the child, `status_` holds its
 * result for later calls and for the destructor.
 */
#include "support/subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova::test {

Subprocess::Subprocess(std::vector<std::string> argv, SubprocessOptions options) {
  // Holds for the whole test process: writing to a child that has gone then fails with EPIPE, and
  // `write` returns false instead of the signal ending the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on the copies, so the child keeps these and loses the original pipe
  // ends at exec.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (options.capture_stderr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : options.env) {
    if (v) env[k] = *v; else env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // Pointers are taken only once `env_strings` is complete, as a later push_back could reallocate
  // and leave them dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  // No PATH search happens here, so `argv[0]` must be a path. The error comes back as the return
  // value, not in errno.
  int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (!options.capture_stderr) {
    ::close(err_);
    err_ = -1;
  }
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
}

Subprocess::~Subprocess() {
  // A set `status_` means the child is already reaped and its pid may belong to another process.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Subprocess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Subprocess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Subprocess::close_stdout() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  out_eof_ = true;
}

void Subprocess::drain_stderr() {
  if (err_ < 0) return;
  char buf[4096];
  for (;;) {
    // A zero timeout makes this take only what is already there.
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) {
      ::close(err_);
      err_ = -1;
      return;
    }
    err_buffer_.append(buf, static_cast<size_t>(n));
  }
}

bool Subprocess::fill(std::chrono::steady_clock::time_point deadline) {
  if (out_eof_) return false;
  char buf[65536];
  for (;;) {
    drain_stderr();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{out_, POLLIN, 0};
    // Waits at most 100 ms at a time, so stderr is drained again even while stdout stays silent.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out_eof_ = true;
      return false;
    }
    out_buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }
}

std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto lf = out_buffer_.find('\n');
    if (lf != std::string::npos) {
      std::string line = out_buffer_.substr(0, lf);
      // Bytes after the line feed stay for the next call: "ab\ncd" gives "ab" and keeps "cd",
      // which `read_rest` can still return.
      out_buffer_.erase(0, lf + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::string Subprocess::read_rest(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) {
  }
  return std::exchange(out_buffer_, {});
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3; death by SIGKILL gives -9.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      drain_stderr();
      return status_;
    }
    drain_stderr();
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    ::usleep(10000);
  }
}

std::string Subprocess::stderr_text() {
  drain_stderr();
  return err_buffer_;
}

}  // namespace kestrova::test
