#include "support/openbox.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <stdlib.h>

namespace kestrova::test {

Openbox::Openbox(const XvfbServer& x, int desktops) {
  if (!x.ok()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-openbox-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return;
  dir_ = pattern;
  std::ofstream(dir_ / "rc.xml") << "<?xml version=\"1.0\"?>\n"
                                    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                    "  <focus><focusNew>yes</focusNew></focus>\n"
                                    "  <desktops><number>"
                                 << desktops
                                 << "</number></desktops>\n"
                                    "</openbox_config>\n";
  SubprocessOptions options;
  options.env = x.env();
  options.capture_stderr = false;
  process_.emplace(std::vector<std::string>{find_program("openbox"), "--sm-disable", "--config-file",
                                            (dir_ / "rc.xml").string()},
                   options);
  // In charge once it has published its check window on the root.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, x.env()).out.find("window id") ==
         std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ok_ = true;
}

Openbox::~Openbox() {
  if (process_) {
    ::kill(process_->pid(), SIGTERM);
    (void)process_->wait(std::chrono::seconds(5));
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace kestrova::test
