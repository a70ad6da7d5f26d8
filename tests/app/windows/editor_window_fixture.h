#pragma once
// A video editor window on a small project folder (a short GOP video as "recording.mov"), on Qt's offscreen
// platform; the window is deleted after its first load settles.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QMouseEvent>

#include "app/windows/video_editor/video_editor_window.h"
#include "support/app_context_test.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"

namespace kestrova::test {

class EditorWindowTest : public AppContextTest {
 protected:
  void TearDown() override {
    if (window_ == nullptr) return;
    EXPECT_TRUE(pump_until([&] { return window_->load_state() != ProjectLoad::Loading; }));
    delete window_;
  }
  VideoEditorWindow* open_project(const std::string& name = "panel.kestrova") {
    const std::filesystem::path folder = dir_.path() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(gop_video(), folder / "recording.mov");
    window_ = VideoEditorWindow::open(context_, folder);
    return window_;
  }
  // A left-button event at `x`, halfway down `target`.
  static void mouse(QWidget& target, QEvent::Type type, double x) {
    const QPointF at(x, target.height() / 2.0);
    QMouseEvent event(type, at, target.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &event);
  }

  VideoEditorWindow* window_ = nullptr;
};

}  // namespace kestrova::test
