#pragma once
// A child process with pipes on its standard streams, for tests that drive the real executable.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrova::test {

struct SubprocessOptions {
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
  bool capture_stderr = true;
};

class Subprocess {
 public:
  Subprocess(std::vector<std::string> argv, SubprocessOptions options = {});
  ~Subprocess();  // kills the child if it still runs
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  bool write(std::string_view bytes);
  void close_stdin();
  void close_stdout();
  // Next stdout line without its "\n"; nullopt at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything left on stdout until it closes (or `timeout`).
  std::string read_rest(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exit code, or nullopt when it did not end within `timeout` (or was killed by a signal: -signal).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  [[nodiscard]] std::string stderr_text();  // after wait()

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  void drain_stderr();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_, err_buffer_;
  bool out_eof_ = false;
  std::optional<int> status_;
};

}  // namespace kestrova::test
