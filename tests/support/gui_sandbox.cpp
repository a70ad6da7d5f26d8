/*
 * Gives GUI processes under test a temporary folder of their own and an environment pointing into
 * it, and waits for them to come up. The folder lives exactly as long as the GuiSandbox object, so
 * processes using it should end first. The waiting functions repeat a probe through poll until it
 * succeeds or the timeout passes.
 */
#include "support/gui_sandbox.h"

#include <stdexcept>
#include <thread>

#include <stdlib.h>
#include <sys/stat.h>

#include "platform/ipc/local_socket.h"
#include "support/poll.h"

namespace kestrova::test {

GuiSandbox::GuiSandbox() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directory(xdg_runtime_dir());
  ::chmod(xdg_runtime_dir().c_str(), 0700);
}

GuiSandbox::~GuiSandbox() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

SubprocessOptions GuiSandbox::gui_options(const std::string& config) const {
  SubprocessOptions options;
  // An entry without a value, unlike an empty string, stands for no DISPLAY at all.
  options.env["DISPLAY"] = std::nullopt;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["XDG_RUNTIME_DIR"] = xdg_runtime_dir().string();
  options.env["KESTROVA_CONFIG_DIR"] = config;
  options.env["KESTROVA_APP_TRACE_FILE"] = app_trace().string();
  // Autostart entries, downloads and the release API stay inside the sandbox.
  options.env["XDG_CONFIG_HOME"] = (root() / "xdg-config").string();
  options.env["XDG_CACHE_HOME"] = (root() / "xdg-cache").string();
  options.env["KESTROVA_RELEASE_API_BASE"] = "http://127.0.0.1:0";
  // No session bus unless a test brings its own: without an address libdbus forks to autolaunch one, and
  // a child forked from a threaded, sanitized process can hang for ever.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  return options;
}

bool wait_until_serving(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
  return poll([&] { return platform::connect_local_socket(socket).has_value(); }, timeout);
}

std::optional<std::filesystem::path> wait_for_serving_socket(const std::filesystem::path& folder,
                                                             std::chrono::milliseconds timeout) {
  std::optional<std::filesystem::path> found;
  poll(
      [&] {
        std::error_code error;
        // While the folder is missing, the error_code overload yields an empty range instead of
        // throwing, and polling goes on.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
          // The name alone isn't enough: a socket file with no listener behind it refuses the
          // connection and is passed over.
          if (entry.path().extension() == ".sock" && platform::connect_local_socket(entry.path())) {
            found = entry.path();
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool wait_for_stderr(Subprocess& process, std::string_view needle, std::chrono::milliseconds timeout) {
  // The text is fetched anew on every try, so output written during the wait counts too.
  return poll([&] { return process.stderr_text().find(needle) != std::string::npos; }, timeout);
}

}  // namespace kestrova::test
