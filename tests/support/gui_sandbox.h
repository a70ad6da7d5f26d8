#pragma once
// A private runtime folder and configuration directories for GUI processes under test, so their
// single-instance lock and socket never meet the user's own or another test's.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/subprocess.h"

namespace kestrova::test {

class GuiSandbox {
 public:
  GuiSandbox();   // a fresh directory under the system's temp folder
  ~GuiSandbox();  // removes it
  GuiSandbox(const GuiSandbox&) = delete;
  GuiSandbox& operator=(const GuiSandbox&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // $XDG_RUNTIME_DIR for the processes (mode 0700, as a session's runtime folder is).
  [[nodiscard]] std::filesystem::path xdg_runtime_dir() const { return root_ / "run"; }
  // Where the program keeps its lock files and sockets.
  [[nodiscard]] std::filesystem::path instance_folder() const { return xdg_runtime_dir() / "kestrova"; }
  // A configuration directory inside the sandbox (not created).
  [[nodiscard]] std::filesystem::path config_dir(std::string_view name = "config") const {
    return root_ / name;
  }

  // The application's trace file (KESTROVA_APP_TRACE_FILE) of the processes started with `gui_options`.
  [[nodiscard]] std::filesystem::path app_trace() const { return root_ / "app-trace"; }

  // Environment for a GUI process: offscreen Qt, no X display, this sandbox's runtime folder, its
  // trace file and `config` as KESTROVA_CONFIG_DIR.
  [[nodiscard]] SubprocessOptions gui_options(const std::string& config) const;
  [[nodiscard]] SubprocessOptions gui_options() const { return gui_options(config_dir().string()); }

 private:
  std::filesystem::path root_;
};

// Whether a server accepts connections at `socket` within `timeout`. Each probe connects and closes
// without writing: an empty message, which a server drops.
[[nodiscard]] bool wait_until_serving(const std::filesystem::path& socket,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same for whichever socket appears in `folder`; gives its path.
[[nodiscard]] std::optional<std::filesystem::path> wait_for_serving_socket(
    const std::filesystem::path& folder, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether the process's standard error contains `needle` within `timeout`.
[[nodiscard]] bool wait_for_stderr(Subprocess& process, std::string_view needle,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kestrova::test
