// The video editor's timeline on a private X server with openbox, dragged with the real pointer
// (xdotool) as a user would; the result is read back from the project's state.json.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>

#include "app/runtime/main_thread.h"
#include "app/windows/video_editor/timeline_strip.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "common/json/json.h"
#include "support/app_on_x.h"
#include "support/media_fixtures.h"
#include "support/small_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class VideoTimelineOnX : public test::AppOnXTest {
 protected:
  void TearDown() override {
    delete window_;
    // A preview frame still composing uses Qt's thread pool: the application goes only after it, as it
    // does when the real one quits.
    EXPECT_TRUE(wait_for_background_jobs(std::chrono::seconds(60)));
    test::AppOnXTest::TearDown();
  }

  VideoEditorWindow* window_ = nullptr;
};

TEST_F(VideoTimelineOnX, APointerDragMovesAZoomClipAndTheProjectKeepsIt) {
  const fs::path folder = dir_.path() / "drag.kestrova";
  fs::create_directories(folder);
  fs::copy_file(test::gop_video(), folder / "recording.mov");
  window_ = VideoEditorWindow::open(context_, folder);
  ASSERT_NE(window_, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return window_->load_state() == ProjectLoad::Loaded; }));
  window_->edits().commit_edit([](VideoEditorState& s) {
    ZoomSegment zoom;
    zoom.id = "zoom-drag";
    zoom.start_time = 1;
    zoom.end_time = 2;
    zoom.zoom_level = 2;
    s.zoom_segments = {zoom};
  });
  window_->resize(1400, 860);
  window_->show();
  window_->set_timeline_zoom(100);
  auto* strip = window_->findChild<VideoEditorTimelineStrip*>("video-timeline");
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return window_->isVisible() && strip->isVisible(); }));
  ASSERT_TRUE(test::pump_until([&] { return placed(*window_); }));  // the manager places it

  // From the clip's middle, 100 px (1 s) to the right, in steps as a hand moves.
  const double y = strip->lane_top(1) + 12;
  const QPoint from = strip->mapToGlobal(QPointF(strip->x_of(1.5), y)).toPoint();
  std::vector<std::string> drag{"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown",
                                "1"};
  for (int step = 1; step <= 10; ++step)
    drag.insert(drag.end(), {"mousemove", std::to_string(from.x() + step * 10), std::to_string(from.y())});
  drag.insert(drag.end(), {"mouseup", "1"});
  ASSERT_TRUE(xdotool(drag));
  ASSERT_TRUE(test::pump_until([&] {
    const auto& zooms = window_->state().zoom_segments;
    return zooms.size() == 1 && zooms[0].start_time > 1.5;
  }));
  EXPECT_EQ(window_->edits().undo_size(), 2u);  // the seeded item and the one drag

  ASSERT_TRUE(window_->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window_ = nullptr;
  auto saved = parse_json(test::read_text_file(folder / "state.json"));
  ASSERT_TRUE(saved.has_value());
  const Json& zoom = saved->value["zoomSegments"][0];
  EXPECT_EQ(zoom["id"], "zoom-drag");
  EXPECT_NEAR(zoom["startTime"].get<double>(), 2.0, 0.05);
  EXPECT_NEAR(zoom["endTime"].get<double>(), 3.0, 0.05);
}

}  // namespace
}  // namespace kestrova
