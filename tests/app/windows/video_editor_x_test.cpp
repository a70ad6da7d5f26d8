// The video editor's controls on a private X server with openbox, used with the real pointer (xdotool) as a
// user would: the control bar's Delete Segment, the side panel's resize handle and slide and the system
// sound's row.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>

#include "app/windows/video_editor/timeline_strip.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/app_on_x.h"
#include "support/media_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class VideoEditorOnX : public test::AppOnXTest {
 protected:
  void TearDown() override {
    delete window_;
    test::AppOnXTest::TearDown();
  }

  void open(bool with_sound = false, int width = 1400, int height = 860) {
    const fs::path folder = dir_.path() / "edit.kestrova";
    fs::create_directories(folder);
    fs::copy_file(test::gop_video(with_sound), folder / "recording.mov");
    window_ = VideoEditorWindow::open(context_, folder);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(test::pump_until([&] { return window_->load_state() == ProjectLoad::Loaded; }));
    window_->resize(width, height);
    window_->show();
    ASSERT_TRUE(test::pump_until([&] { return placed(*window_); }));  // the manager places it
    ASSERT_TRUE(test::pump_until([&] { return window_->preview_image() != nullptr; }));
  }
  template <typename T = QWidget>
  [[nodiscard]] T* find(const char* id) const {
    return window_->findChild<T*>(id);
  }
  // The live button with this id (a panel may keep deleted copies until the loop runs).
  [[nodiscard]] QAbstractButton* button(const char* id) const {
    for (QAbstractButton* b : window_->findChildren<QAbstractButton*>(id)) {
      if (b->isVisible()) return b;
    }
    return nullptr;
  }
  static std::vector<std::string> at(const QPoint& p) {
    return {"mousemove", std::to_string(p.x()), std::to_string(p.y())};
  }
  bool click(const QWidget& widget, QPointF point) const {
    std::vector<std::string> args = at(widget.mapToGlobal(point).toPoint());
    args.insert(args.end(), {"click", "1"});
    return xdotool(args);
  }
  bool click(const QWidget& widget) const { return click(widget, QRectF(widget.rect()).center()); }
  // A press at `from`, moved in ten steps by `by`, released.
  bool drag(const QWidget& widget, QPointF from, QPointF by) const {
    const QPoint start = widget.mapToGlobal(from).toPoint();
    std::vector<std::string> args = at(start);
    args.insert(args.end(), {"mousedown", "1"});
    for (int step = 1; step <= 10; ++step) {
      const std::vector<std::string> move = at(start + (by * step / 10).toPoint());
      args.insert(args.end(), move.begin(), move.end());
    }
    args.insert(args.end(), {"mouseup", "1"});
    return xdotool(args);
  }
  // Lets the X server's events reach the window.
  void settle() const {
    (void)xdotool({"sleep", "0.1"});
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  VideoEditorWindow* window_ = nullptr;
};

TEST_F(VideoEditorOnX, DeleteSegmentRemovesTheSelectedClipWhileAnotherRemains) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto* strip = find<VideoEditorTimelineStrip>("video-timeline");
  ASSERT_NE(strip, nullptr);
  window_->set_timeline_zoom(100);
  const double lane = strip->lane_top(0) + 12;

  // One clip: selecting it shows the speed but no Delete Segment.
  ASSERT_TRUE(click(*strip, {strip->x_of(0.5), lane}));
  ASSERT_TRUE(test::pump_until([&] { return window_->selected_item_id().has_value(); }));
  EXPECT_EQ(button("timeline-delete-segment"), nullptr);
  ASSERT_NE(button("timeline-speed-up"), nullptr);

  window_->select_timeline_item(std::nullopt);
  window_->split_at(1.5, std::nullopt);
  ASSERT_EQ(window_->state().segments.size(), 2u);
  const std::string second = window_->state().segments[1].id;
  ASSERT_TRUE(click(*strip, {strip->x_of(3), lane}));
  ASSERT_TRUE(test::pump_until([&] { return window_->selected_item_id() == second; }));
  QAbstractButton* remove = nullptr;
  ASSERT_TRUE(test::pump_until([&] { return (remove = button("timeline-delete-segment")) != nullptr; }));
  EXPECT_EQ(remove->toolTip().toStdString(), "Delete Segment (Backspace)");
  const std::size_t steps = window_->edits().undo_size();
  ASSERT_TRUE(click(*remove));
  ASSERT_TRUE(test::pump_until([&] { return window_->state().segments.size() == 1; }));
  EXPECT_NE(window_->state().segments[0].id, second);
  EXPECT_FALSE(window_->selected_item_id());
  EXPECT_EQ(window_->edits().undo_size(), steps + 1);
  EXPECT_NEAR(window_->output_duration(), 1.5, 0.05);
  settle();
  EXPECT_EQ(button("timeline-delete-segment"), nullptr);
}

TEST_F(VideoEditorOnX, TheSidePanelResizesWithinItsBoundsAndSlidesInAndOut) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto* host = find("video-sidebar");
  auto* handle = find("video-sidebar-resize");
  ASSERT_TRUE(host && handle);
  ASSERT_TRUE(test::pump_until([&] {
    return host->width() == 288 && host->mapTo(window_, QPoint(288, 0)).x() == window_->width() - 40;
  }));
  EXPECT_EQ(handle->width(), 6);

  struct Case {
    const char* name;
    double by;  // pointer x movement
    float width;
  };
  const Case cases[] = {
      {"left widens", -100, 388}, {"far left stops at 560", -600, 560}, {"far right stops at 240", 700, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(drag(*handle, QRectF(handle->rect()).center(), {c.by, 0}));
    ASSERT_TRUE(test::pump_until([&] { return window_->sidebar_width() == c.width; }));
    // Laid out: the panel's handle sits at its left edge, the panel against the tab strip.
    ASSERT_TRUE(test::pump_until([&] {
      return host->width() == static_cast<int>(c.width) && handle->mapTo(host, QPoint(0, 0)).x() == 0 &&
             host->mapTo(window_, QPoint(host->width(), 0)).x() == window_->width() - 40;
    }));
  }

  // Hidden, it slides out and leaves the column empty; shown again, it slides back to its width.
  QAbstractButton* toggle = button("video-toggle-sidebar");
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(click(*toggle));
  ASSERT_TRUE(test::pump_until([&] { return !window_->state().ui.sidebar_open; }));
  EXPECT_TRUE(window_->sidebar_closing());
  ASSERT_TRUE(test::pump_until([&] { return host->width() == 0 && !window_->sidebar_closing(); }));
  EXPECT_FALSE(window_->side_panel()->isVisibleTo(host));
  ASSERT_TRUE(click(*toggle));
  ASSERT_TRUE(test::pump_until([&] { return host->width() == 240; }));
  EXPECT_TRUE(window_->side_panel()->isVisible());
}

// The system sound's row on the timeline is there only when the recording has that sound, even when the
// project names the row.
TEST_F(VideoEditorOnX, TheAudioRowNeedsTheRecordingsSound) {
  for (const bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "with sound" : "without sound");
    ASSERT_NO_FATAL_FAILURE(open(sound));
    ASSERT_TRUE(test::pump_until([&] { return window_->has_system_audio().has_value(); }));
    EXPECT_EQ(*window_->has_system_audio(), sound);
    window_->edits().commit_edit([](VideoEditorState& s) {
      if (std::ranges::any_of(s.music_tracks, [](const MusicTrack& t) { return t.source == "system"; }))
        return;
      MusicTrack row;
      row.id = row.group_id = "system-audio";
      row.name = "Audio";
      row.source = "system";
      row.enabled = true;
      row.start_time = 0;
      row.end_time = row.original_duration = 4;
      s.music_tracks.push_back(row);
    });
    const auto rows = [&] {
      std::size_t audio = 0;
      for (const TimelineLane& lane : window_->timeline_lanes()) {
        if (lane.kind != LaneKind::Music) continue;
        for (const TimelineClip& clip : lane.items) audio += clip.label == "Audio";
      }
      return audio;
    };
    EXPECT_EQ(rows(), sound ? 1u : 0u);
    delete window_;
    window_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fs::remove_all(dir_.path() / "edit.kestrova");
  }
}

}  // namespace
}  // namespace kestrova
