// The video editor's controls on a private X server with openbox, used with the real pointer (xdotool) as a
// user would: the control bar's Delete Segment, the side panel's resize handle and slide, where the drawing
// tool draws, the system sound's row, and drawn marks that keep their size whatever the window's size.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>

#include "app/render/frame_composer.h"
#include "app/runtime/main_thread.h"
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
    // A preview frame still composing uses Qt's thread pool: the application goes only after it, as it
    // does when the real one quits.
    EXPECT_TRUE(wait_for_background_jobs(std::chrono::seconds(60)));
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

// A tool chosen on the drawing tab draws only while that tab shows: on another tab, or with the sidebar
// closed, a drag on the preview leaves the video alone and the pointer is the plain arrow.
TEST_F(VideoEditorOnX, TheDrawingToolDrawsOnlyWhileTheDrawingTabShows) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto* preview = find("video-editor-preview");
  ASSERT_NE(preview, nullptr);
  const QPointF centre = QRectF(preview->rect()).center();
  const auto drawings = [&] { return window_->state().drawing_segments.size(); };
  const auto pen_stroke = [&] {
    EXPECT_TRUE(drag(*preview, centre, {80, 40}));
    settle();
  };

  ASSERT_TRUE(click(*button("video-tab-drawing")));
  ASSERT_TRUE(test::pump_until([&] { return window_->sidebar_tab() == 2; }));
  window_->set_drawing_tool(AnnotationKind::Pen);
  EXPECT_EQ(preview->cursor().shape(), Qt::CrossCursor);
  pen_stroke();
  ASSERT_TRUE(test::pump_until([&] { return drawings() == 1; }));

  ASSERT_TRUE(click(*button("video-tab-cursor")));
  ASSERT_TRUE(test::pump_until([&] { return window_->sidebar_tab() == 0; }));
  EXPECT_EQ(preview->cursor().shape(), Qt::ArrowCursor);
  pen_stroke();
  EXPECT_EQ(drawings(), 1u);

  ASSERT_TRUE(click(*button("video-tab-drawing")));
  ASSERT_TRUE(click(*button("video-toggle-sidebar")));
  ASSERT_TRUE(test::pump_until([&] { return !window_->state().ui.sidebar_open; }));
  EXPECT_EQ(preview->cursor().shape(), Qt::ArrowCursor);
  pen_stroke();
  EXPECT_EQ(drawings(), 1u);

  // The tool was kept: back on the open drawing tab it draws again.
  ASSERT_TRUE(click(*button("video-tab-drawing")));
  ASSERT_TRUE(test::pump_until([&] { return window_->state().ui.sidebar_open; }));
  ASSERT_TRUE(test::pump_until([&] { return !window_->sidebar_closing(); }));
  pen_stroke();
  ASSERT_TRUE(test::pump_until([&] { return drawings() == 2; }));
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

// The box around the pixels that a drawing segment changes in the composed frame at output second 1.
struct Box {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] std::uint32_t width() const { return right - left; }
  [[nodiscard]] std::uint32_t height() const { return bottom - top; }
};
std::optional<Box> marked_box(VideoEditorState state, const DrawingSegment& segment, double video_w,
                              double video_h) {
  const auto compose = [&](std::vector<DrawingSegment> drawings) {
    render::RenderInput input;
    state.drawing_segments = std::move(drawings);
    input.state = state;
    input.video_width = video_w;
    input.video_height = video_h;
    render::FrameComposer composer(std::move(input), std::make_shared<render::RenderCaches>());
    return composer.render_full(1, {});
  };
  const auto plain = compose({}), marked = compose({segment});
  if (!plain || !marked) return std::nullopt;
  std::optional<Box> box;
  for (std::uint32_t y = 0; y < marked->height(); ++y) {
    for (std::uint32_t x = 0; x < marked->width(); ++x) {
      const std::size_t at = (std::size_t{y} * marked->width() + x) * 4;
      if (std::equal(marked->data() + at, marked->data() + at + 4, plain->data() + at)) continue;
      if (!box) box = Box{x, y, x + 1, y + 1};
      box->left = std::min(box->left, x), box->top = std::min(box->top, y);
      box->right = std::max(box->right, x + 1), box->bottom = std::max(box->bottom, y + 1);
    }
  }
  return box;
}

// The same text placed in a large and in a small window comes out of the composition at one size: the
// drawing's canvas is the composed frame, not the preview's picture of it.
TEST_F(VideoEditorOnX, ATextMarkKeepsItsSizeWhateverTheWindowsSize) {
  ASSERT_NO_FATAL_FAILURE(open(false, 1500, 940));
  window_->seek(1);
  ASSERT_TRUE(click(*button("video-tab-drawing")));
  ASSERT_TRUE(test::pump_until([&] { return window_->sidebar_tab() == 2; }));
  auto* preview = find("video-editor-preview");
  ASSERT_NE(preview, nullptr);
  const auto place_text = [&](std::size_t count) {
    window_->set_drawing_tool(AnnotationKind::Text);
    EXPECT_TRUE(click(*preview));
    EXPECT_TRUE(test::pump_until([&] { return window_->state().drawing_segments.size() == count; }));
  };
  place_text(1);
  const QSize large = window_->preview_image()->size();

  window_->resize(760, 560);
  ASSERT_TRUE(test::pump_until(
      [&] { return window_->preview_image() && window_->preview_image()->width() < large.width(); }));
  place_text(2);
  ASSERT_EQ(window_->state().drawing_segments.size(), 2u);

  render::RenderInput composed;
  composed.state = window_->state();
  composed.video_width = 640;
  composed.video_height = 360;
  const auto [frame_w, frame_h] = render::output_frame_size(composed);
  std::vector<Box> boxes;
  for (const DrawingSegment& segment : window_->state().drawing_segments) {
    EXPECT_EQ(segment.canvas_width, frame_w);
    EXPECT_EQ(segment.canvas_height, frame_h);
    const std::optional<Box> box = marked_box(window_->state(), segment, 640, 360);
    ASSERT_TRUE(box);
    boxes.push_back(*box);
  }
  EXPECT_NEAR(boxes[0].width(), boxes[1].width(), 2);
  EXPECT_NEAR(boxes[0].height(), boxes[1].height(), 2);
}

}  // namespace
}  // namespace kestrova
