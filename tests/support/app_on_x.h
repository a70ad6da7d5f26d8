#pragma once
// A test of application windows in this process on a private X server with openbox, driven with the real
// pointer and keyboard (xdotool): the welcome already done in the test's own config folder, real settings
// loaded from it, and a notifier that keeps what it is shown. The derived test deletes its windows before
// this tears the application down.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QPoint>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "support/notice_log.h"
#include "support/openbox.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

class AppOnXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(wm_.ok());
    x_.export_env();
    ::setenv("KESTROVA_CONFIG_DIR", config_dir().c_str(), 1);
    std::filesystem::create_directories(config_dir());
    write_text_file(config_dir() / "config.json", R"({"onboarding": {"completed": true}})");
    app_ = make_qt_app<QApplication>("xcb");
    auto settings = load_settings();
    ASSERT_TRUE(settings.has_value());
    context_.app = app_.get();
    context_.state.settings = *settings;
    context_.notifier = notices_;
  }
  void TearDown() override { app_.reset(); }

  [[nodiscard]] std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  // Whether xdotool ran `args` on the test's display.
  bool xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return run_command(args, x_.env()).exit_code == 0;
  }
  // Whether X shows `window` mapped where Qt maps its coordinates to: the window manager has placed it and
  // Qt has heard, so a pointer sent to a mapped point lands on it.
  bool placed(const QWidget& window) const {
    const auto info = run_command({"xwininfo", "-id", std::to_string(window.winId())}, x_.env()).out;
    std::smatch x, y;
    if (info.find("Map State: IsViewable") == std::string::npos ||
        !std::regex_search(info, x, std::regex("Absolute upper-left X:\\s+(-?\\d+)")) ||
        !std::regex_search(info, y, std::regex("Absolute upper-left Y:\\s+(-?\\d+)")))
      return false;
    return window.mapToGlobal(QPoint(0, 0)) == QPoint(std::stoi(x[1]), std::stoi(y[1]));
  }

  XvfbServer x_{1600, 1000};
  Openbox wm_{x_};
  TempDir dir_;
  std::unique_ptr<QApplication> app_;
  AppContext context_;
  std::shared_ptr<NoticeLog> notices_ = std::make_shared<NoticeLog>();
};

}  // namespace kestrova::test
