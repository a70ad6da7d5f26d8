#pragma once
// A window benchmark's application inside its own process: Xvfb (1920 x 1080) with openbox, a fresh
// configuration past onboarding, the trace in a file, the Qt application on the display and the context
// the windows open with. Check `ok()` first.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <QApplication>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "support/openbox.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova::bench {

class InProcessApp {
 public:
  InProcessApp() : wm_(x_) {
    if (!ok()) return;
    x_.export_env();
    trace_ = dir_.path() / "trace.log";
    ::setenv("KESTROVA_APP_TRACE_FILE", trace_.c_str(), 1);
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    std::filesystem::create_directories(dir_.path() / "config");
    test::write_text_file(dir_.path() / "config" / "config.json", R"({"onboarding": {"completed": true}})");
    app_ = test::make_qt_app<QApplication>("xcb");
    context.app = app_.get();
    context.state.settings = *load_settings();
    context.trace = AppTrace::from_environment();
  }
  ~InProcessApp() { ::unsetenv("KESTROVA_APP_TRACE_FILE"); }
  InProcessApp(const InProcessApp&) = delete;
  InProcessApp& operator=(const InProcessApp&) = delete;

  [[nodiscard]] bool ok() const { return x_.ok() && wm_.ok(); }
  [[nodiscard]] const test::XvfbServer& x() const { return x_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return dir_.path(); }
  [[nodiscard]] const std::filesystem::path& trace() const { return trace_; }

 private:
  test::XvfbServer x_{1920, 1080};
  test::Openbox wm_;
  test::TempDir dir_;
  std::filesystem::path trace_;
  std::unique_ptr<QApplication> app_;

 public:
  AppContext context;  // after the application, so it goes first
};

}  // namespace kestrova::bench
