#pragma once
// A test of application windows on Qt's offscreen platform: real settings loaded from the test's own
// config folder, and a notifier that keeps what it is shown.

#include <chrono>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "support/notice_log.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova::test {

class AppContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One application for the process, whichever suite of the binary runs first.
    app_ = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app_ == nullptr) app_ = make_qt_app<QApplication>().release();
  }
  // A frame or file job still running at exit would meet Qt's and our statics as they are destroyed.
  static void TearDownTestSuite() { EXPECT_TRUE(wait_for_background_jobs(std::chrono::seconds(60))); }
  void SetUp() override {
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    auto settings = load_settings();
    ASSERT_TRUE(settings.has_value());
    context_.app = app_;
    context_.state.settings = *settings;
    context_.notifier = notifier_;
  }

  static inline QApplication* app_ = nullptr;
  TempDir dir_;
  AppContext context_;
  std::shared_ptr<NoticeLog> notifier_ = std::make_shared<NoticeLog>();
};

}  // namespace kestrova::test
