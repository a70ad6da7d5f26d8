// The video editor's timeline strip driven as a user does, on Qt's offscreen platform: presses, drags and
// the wheel on the strip, the items' menus and the editor's keys, each checked on the project state and
// its history.

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>

#include "app/annotation/annotation_json.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/timeline_strip.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/app_context_test.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

// Opens a real editor window on a temporary project and turns a time and a lane row into a point
// on the strip, so that Qt events can be sent to it. Sent events are handled before the call
// returns, so a test reads the project state and the undo count on the next line. Loading,
// playback, focus and preview frames arrive through the event loop and have to be pumped for. The
// second fixture builds on the first for drawing: it aims at the preview and clears out replaced
// panel rows before looking widgets up.
constexpr int kVideoRow = 0, kZoomRow = 1;

// Fields not set here keep the defaults of ZoomSegment, so a test that depends on one has to set
// it itself.
ZoomSegment zoom(std::string id, double start, double end, double level) {
  ZoomSegment z;
  z.id = std::move(id);
  z.start_time = start;
  z.end_time = end;
  z.zoom_level = level;
  return z;
}

class VideoEditorTimelineTest : public test::AppContextTest {
 protected:
  void SetUp() override {
    test::AppContextTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only. Without this check the
    // set-up would go on with a context that is not ready.
    if (HasFatalFailure()) return;
    const std::filesystem::path folder = dir_.path() / "timeline.kestrova";
    std::filesystem::create_directories(folder);
    // The project gets its own copy, so nothing the editor does in its folder reaches the fixture
    // video that other tests share.
    std::filesystem::copy_file(test::gop_video(), folder / "recording.mov");
    window_ = VideoEditorWindow::open(context_, folder);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(test::pump_until([&] { return window_->load_state() == ProjectLoad::Loaded; }));
    // A fixed size keeps the strip's visible width and the preview's centre the same from run to
    // run. The events are processed before any geometry is read, so that the layout is done.
    window_->resize(1280, 800);
    window_->show();
    QApplication::processEvents();
    strip_ = window_->findChild<VideoEditorTimelineStrip*>("video-timeline");
    ASSERT_NE(strip_, nullptr);
    // The zoom is in pixels per second. At 100 a pixel is 0.01 s, which is why times that come
    // from a mouse position are compared with a tolerance of 0.011.
    window_->set_timeline_zoom(100);
    QApplication::processEvents();
  }
  // Runs even when SetUp failed, in which case window_ may still be null and the delete does
  // nothing. The window has to go here, before the fixture's context that it was opened with.
  void TearDown() override { delete window_; }

  // The point lies 12 px below the lane's top edge. It holds only for the zoom and scroll at the
  // time of the call, so work it out again after changing either.
  QPointF at(double t, int row) const {
    return {strip_->x_of(t), strip_->lane_top(static_cast<std::size_t>(row)) + 12};
  }
  // `button` is the one that caused the event and `held` the state after it: a press lists its own
  // button in `held`, a release no longer does, and a move passes NoButton with the left button
  // held.
  void mouse(QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons held,
             Qt::KeyboardModifiers modifiers = {}) {
    QMouseEvent event(type, point, strip_->mapToGlobal(point), button, held, modifiers);
    QApplication::sendEvent(strip_, &event);
  }
  // The moves are evenly spaced and the last one lands exactly on `to` before the release. A drag
  // of 20 px in 8 steps moves 2.5 px at a time. The cast to double matters: whole-number division
  // would give 0 for every step but the last.
  void drag(QPointF from, QPointF to, int steps = 8) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i) {
      mouse(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton, Qt::LeftButton);
    }
    mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
  void click(QPointF point, Qt::KeyboardModifiers modifiers = {}) {
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton, modifiers);
    mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton, modifiers);
  }
  // Goes straight to the window's key handler, past Qt's own delivery. The result tells whether
  // the editor used the key; false leaves it to whatever has the focus.
  bool key(RecordedKeystroke keystroke) { return window_->handle_key_down(keystroke); }

  VideoEditorWindow* window_ = nullptr;
  // A child of window_ and deleted with it, so it is never deleted on its own.
  VideoEditorTimelineStrip* strip_ = nullptr;
};

TEST_F(VideoEditorTimelineTest, EmptyLaneMakesAZoomOnClickOrLongDragOnly) {
  const double end = window_->output_duration();
  // A click makes a zoom of 3 s, so one at 0.5 s ends at 3.5 s. A shorter recording could not hold
  // it whole.
  ASSERT_GT(end, 3.5);
  click(at(0.5, kZoomRow));
  ASSERT_EQ(window_->state().zoom_segments.size(), 1u);
  // A copy, so it stays valid whatever later edits do to the list of segments.
  const ZoomSegment made = window_->state().zoom_segments[0];
  EXPECT_NEAR(made.start_time, 0.5, 0.011);
  EXPECT_NEAR(made.end_time, 3.5, 0.011);
  EXPECT_EQ(made.zoom_level, 1.5);
  EXPECT_EQ(window_->selected_item_id(), made.id);
  EXPECT_EQ(window_->edits().undo_size(), 1u);

  // 0.2 s of drag after the zoom: nothing; a click past it, near the end: clamped to the video.
  drag(at(3.6, kZoomRow), at(3.8, kZoomRow));
  EXPECT_EQ(window_->state().zoom_segments.size(), 1u);
  // Only 0.05 s of video is left after this point, and the click adds neither a zoom nor an undo
  // step.
  click(at(end - 0.05, kZoomRow));
  EXPECT_EQ(window_->state().zoom_segments.size(), 1u);
  EXPECT_EQ(window_->edits().undo_size(), 1u);
}

TEST_F(VideoEditorTimelineTest, DraggingAZoomClipIsOneUndoStepAndStopsBeforeAnother) {
  window_->edits().commit_edit([](VideoEditorState& s) {
    s.zoom_segments = {zoom("a", 0.2, 1.0, 2), zoom("b", 2.5, 3.5, 2)};
  });
  // Counted after the set-up edit, so that the difference below is the drag's alone.
  const std::size_t before = window_->edits().undo_size();
  // The drag asks for 2 s to the right, which would put "a" at 2.2 to 3.0 s, over "b" at 2.5 s. It
  // has to stop with its end at 2.5 s or earlier and its length of 0.8 s unchanged. The 20 moves
  // between press and release still make one undo step.
  drag(at(0.6, kZoomRow), at(2.6, kZoomRow), 20);
  const ZoomSegment& moved = window_->state().zoom_segments[0];
  EXPECT_LE(moved.end_time, 2.5 + 1e-9);
  EXPECT_GT(moved.start_time, 1.0);
  EXPECT_NEAR(moved.end_time - moved.start_time, 0.8, 1e-9);
  EXPECT_EQ(window_->edits().undo_size(), before + 1);
  window_->undo();
  EXPECT_DOUBLE_EQ(window_->state().zoom_segments[0].start_time, 0.2);
}

TEST_F(VideoEditorTimelineTest, CutToolSplitsAllLanesOrOneWithShift) {
  window_->edits().commit_edit([](VideoEditorState& s) { s.zoom_segments = {zoom("z", 1, 3, 2)}; });
  window_->toggle_split_tool();
  // With Shift only the lane under the pointer is cut: the zoom becomes 1 to 2 s and 2 to 3 s, and
  // the video stays whole.
  click(at(2, kZoomRow), Qt::ShiftModifier);
  EXPECT_EQ(window_->state().zoom_segments.size(), 2u);
  EXPECT_EQ(window_->state().segments.size(), 1u);
  // The tool is still on after the first cut. Without Shift the cut at 1.5 s goes through both
  // lanes, splitting the zoom piece from 1 to 2 s and the video clip, and the playhead moves there
  // too.
  click(at(1.5, kVideoRow));
  EXPECT_EQ(window_->state().zoom_segments.size(), 3u);
  EXPECT_EQ(window_->state().segments.size(), 2u);
  EXPECT_NEAR(window_->playhead(), 1.5, 0.011);
}

TEST_F(VideoEditorTimelineTest, ReorderStartsAfterFivePixels) {
  window_->split_at(2, LaneKind::Video);
  ASSERT_EQ(window_->state().segments.size(), 2u);
  // Kept as a copy of the id, since the clip's index is what the reorder changes.
  const std::string first = window_->state().segments[0].id;
  const QPointF press = at(0.5, kVideoRow);
  // The events are sent one by one instead of through drag(), because the state is checked between
  // moves that differ by a single pixel. The press alone must already set clip_reorder(), which is
  // dereferenced before the threshold is reached.
  mouse(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, press + QPointF(4, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(window_->clip_reorder()->moving);
  mouse(QEvent::MouseMove, press + QPointF(5, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(window_->clip_reorder()->moving);
  // 3.5 s lies in the second clip, which starts at 2 s, so the drop puts the first clip behind it.
  mouse(QEvent::MouseMove, at(3.5, kVideoRow), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, at(3.5, kVideoRow), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(window_->state().segments[1].id, first);
}

TEST_F(VideoEditorTimelineTest, WheelZoomsWithControlAndScrollsWithShift) {
  const QPointF point = at(1, kVideoRow);
  // The pixel delta is empty, so the strip has to work from the angle delta, where 120 is one
  // notch. The negative direction zooms in. The local name hides the zoom() helper in this test.
  QWheelEvent zoom(point, strip_->mapToGlobal(point), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(strip_, &zoom);
  EXPECT_FLOAT_EQ(window_->timeline_zoom(), 124);  // one line of 24 px zooms in by 24 %
  window_->set_timeline_zoom(500);
  QApplication::processEvents();
  // A hundred notches in one event. At 500 px per second the timeline is as wide as its duration
  // times 500, and the scroll has to stop at that width less the visible part; the extra 1 allows
  // for rounding.
  QWheelEvent scroll(point, strip_->mapToGlobal(point), QPoint(), QPoint(0, 120 * 100), Qt::NoButton,
                     Qt::ShiftModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(strip_, &scroll);
  EXPECT_GT(strip_->scroll(), 0);
  EXPECT_LE(strip_->scroll(), window_->output_duration() * 500 - strip_->viewport_width() + 1);
}

// Zoomed in so that the strip shows little over a second, playback keeps the playhead on the strip, 100 px
// short of its right edge; a seek back leaves the scroll where it is.
TEST_F(VideoEditorTimelineTest, TheStripFollowsThePlayheadAndNeverScrollsBackByItself) {
  window_->set_timeline_zoom(1000);
  QApplication::processEvents();
  // At 1000 px per second this leaves less than 2 s in view, so playback cannot reach 3 s without
  // scrolling.
  ASSERT_LT(strip_->viewport_width(), 2000);
  // x_of() counts from the strip's left edge, header included, so the header's width is part of
  // the limit.
  const double right = VideoEditorTimelineStrip::kHeader + strip_->viewport_width() - 100;
  double worst = 0;  // how far past that point the playhead was drawn, at worst
  window_->toggle_playback();
  ASSERT_TRUE(test::pump_until(
      [&] {
        worst = std::max(worst, strip_->x_of(window_->playhead()) - right);
        // Also ends when playback stops by itself, so that the check on the playhead below fails
        // at once instead of after the whole timeout.
        return window_->playhead() >= 3.0 || !window_->playing();
      },
      std::chrono::seconds(30)));
  // Stopped before the scroll is read, so that playback cannot move it between the checks.
  if (window_->playing()) window_->toggle_playback();
  EXPECT_GE(window_->playhead(), 3.0);
  EXPECT_LE(worst, 1.0);
  const float scrolled = strip_->scroll();
  EXPECT_GT(scrolled, 0);

  window_->seek(0.5);
  EXPECT_EQ(strip_->scroll(), scrolled);
  // The playhead stopped near 3 s, 100 px short of the right edge. At 3.5 s it would be about 500
  // px further on, so this seek has to scroll forward.
  window_->seek(3.5);
  EXPECT_GT(strip_->scroll(), scrolled);
  EXPECT_LE(strip_->x_of(3.5), right + 1);
}

TEST_F(VideoEditorTimelineTest, MenusCommitOneEditEach) {
  window_->edits().commit_edit([](VideoEditorState& s) {
    s.zoom_segments = {zoom("a", 0.2, 1.0, 2), zoom("b", 2.5, 3.5, 1.5)};
  });
  const std::size_t before = window_->edits().undo_size();
  mouse(QEvent::MouseButtonPress, at(0.5, kZoomRow), Qt::RightButton, Qt::RightButton);
  ASSERT_TRUE(window_->clip_menu().is_open());
  const std::array<std::size_t, 2> level{0, 7};  // "Zoom Level" > "3x"
  EXPECT_TRUE(window_->clip_menu().confirm_path(level));
  EXPECT_EQ(window_->state().zoom_segments[0].zoom_level, 3.0);
  EXPECT_EQ(window_->edits().undo_size(), before + 1);

  window_->clip_menu().close();
  mouse(QEvent::MouseButtonPress, at(0.5, kZoomRow), Qt::RightButton, Qt::RightButton);
  EXPECT_TRUE(window_->clip_menu().confirm(1));  // "Apply zoom to All"
  // The menu row and this call together account for one undo step: "b" goes from 1.5 to 3, while
  // "a" has that level already.
  window_->apply_zoom_level_to_all("a");
  EXPECT_EQ(window_->state().zoom_segments[1].zoom_level, 3.0);
  EXPECT_EQ(window_->edits().undo_size(), before + 2);

  // Escape with the menu up is used and changes nothing else.
  window_->clip_menu().close();
  mouse(QEvent::MouseButtonPress, at(0.5, kZoomRow), Qt::RightButton, Qt::RightButton);
  const auto selection = window_->selected_item_id();
  EXPECT_TRUE(key({.key = "escape"}));
  EXPECT_EQ(window_->selected_item_id(), selection);
}

TEST_F(VideoEditorTimelineTest, Keys) {
  window_->seek(3);
  EXPECT_TRUE(key({.key = "left", .shift = true}));
  EXPECT_EQ(window_->playhead(), 0);
  EXPECT_TRUE(key({.key = "end"}));
  EXPECT_NEAR(window_->playhead(), window_->output_duration() - 0.01, 1e-9);

  // The only clip is never deleted.
  window_->toggle_item_selection(window_->state().segments[0].id);
  // The key counts as used although the deletion is refused.
  EXPECT_TRUE(key({.key = "backspace"}));
  EXPECT_EQ(window_->state().segments.size(), 1u);

  // "f" fits and opens the first-frame tab; Shift+a does not open the audio tab; Control+S opens export.
  window_->set_timeline_zoom(400);
  EXPECT_TRUE(key({.key = "f"}));
  EXPECT_LT(window_->timeline_zoom(), 400);
  EXPECT_EQ(window_->state().ui.sidebar_tab, "first-frame");
  EXPECT_FALSE(key({.key = "a", .shift = true}));
  EXPECT_EQ(window_->state().ui.sidebar_tab, "first-frame");
  EXPECT_TRUE(key({.key = "a"}));
  EXPECT_EQ(window_->state().ui.sidebar_tab, "audio");
  EXPECT_TRUE(key({.key = "s", .control = true}));
  EXPECT_EQ(window_->state().ui.sidebar_tab, "export");

  // Space with a button focused is the button's.
  auto* play = window_->findChild<QAbstractButton*>("timeline-play");
  ASSERT_NE(play, nullptr);
  play->setFocusPolicy(Qt::StrongFocus);
  window_->activateWindow();
  play->setFocus();
  // focusWidget() names the button only once its window is active, and activation comes through
  // the event loop.
  ASSERT_TRUE(test::pump_until([&] { return QApplication::focusWidget() == play; }));
  EXPECT_FALSE(key({.key = "space"}));
  EXPECT_FALSE(window_->playing());
}

TEST_F(VideoEditorTimelineTest, DrawingOnThePreviewMakesSegments) {
  ASSERT_TRUE(test::pump_until([&] { return window_->preview_image() != nullptr; }));
  QWidget* preview = window_->findChild<QWidget*>("video-editor-preview");
  ASSERT_NE(preview, nullptr);
  // The mouse() helper aims at the strip, so the preview needs a sender of its own.
  const auto send = [&](QEvent::Type type, QPointF point, Qt::MouseButtons held) {
    QMouseEvent event(type, point, preview->mapToGlobal(point), Qt::LeftButton, held, {});
    QApplication::sendEvent(preview, &event);
  };
  const auto stroke = [&](QPointF from, QPointF to) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 6; ++i) send(QEvent::MouseMove, from + (to - from) * (i / 6.0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  };
  const QPointF centre = QRectF(preview->rect()).center();
  window_->seek(1);
  window_->select_sidebar_tab(SidebarTab::Drawing);

  window_->set_drawing_tool(AnnotationKind::Rectangle);
  stroke(centre, centre + QPointF(40, 30));
  ASSERT_EQ(window_->state().drawing_segments.size(), 1u);
  // A reference into the state, used only before the next stroke: adding a segment can move the
  // list's storage.
  const DrawingSegment& made = window_->state().drawing_segments[0];
  EXPECT_NEAR(made.start_time, 1, 1e-9);
  EXPECT_EQ(made.annotations[0]["type"], "rectangle");
  EXPECT_EQ(window_->selected_item_id(), made.id);
  EXPECT_FALSE(window_->drawing_tool());  // back to selecting
  EXPECT_EQ(window_->edits().undo_size(), 1u);

  window_->set_drawing_tool(AnnotationKind::Pen);
  stroke(centre, centre + QPointF(4, 0));  // under 5 px: no mark
  EXPECT_EQ(window_->state().drawing_segments.size(), 1u);
  stroke({2, 2}, centre);  // outside the frame: starts nothing
  EXPECT_EQ(window_->state().drawing_segments.size(), 1u);
  stroke(centre, centre + QPointF(-60, 20));
  EXPECT_EQ(window_->state().drawing_segments.size(), 2u);
  EXPECT_TRUE(window_->drawing_tool());  // the pen stays
}

class VideoEditorDrawingTest : public VideoEditorTimelineTest {
 protected:
  void SetUp() override {
    VideoEditorTimelineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::pump_until([&] { return window_->preview_image() != nullptr; }));
    preview_ = window_->findChild<QWidget*>("video-editor-preview");
    ASSERT_NE(preview_, nullptr);
    window_->select_sidebar_tab(SidebarTab::Drawing);
    settle();
  }
  // Rows that a panel rebuild replaces wait for their deferred deletion, and processEvents() alone
  // does not reliably carry it out. Call this before looking a widget up, or a replaced row may
  // still be found.
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  void send(QEvent::Type type, QPointF point, Qt::MouseButtons held) {
    QMouseEvent event(type, point, preview_->mapToGlobal(point), Qt::LeftButton, held, {});
    QApplication::sendEvent(preview_, &event);
  }
  // A press and release on one point with no move between. The tool is set on each call because
  // some, such as text, fall back to selecting after one mark. The panel is settled last, so that
  // find() sees the rows for the new selection.
  void place(AnnotationKind tool, QPointF at) {
    window_->set_drawing_tool(tool);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    settle();
  }
  template <typename T = QWidget>
  [[nodiscard]] T* find(const char* id) const {
    return window_->side_panel()->column()->findChild<T*>(id);
  }
  // at() throws on a bad index, which fails the test cleanly. The reference points into the state,
  // so call this again after each edit.
  [[nodiscard]] const Json& mark(std::size_t segment, std::size_t index = 0) const {
    return window_->state().drawing_segments.at(segment).annotations.at(index);
  }
  QPointF centre() const { return QRectF(preview_->rect()).center(); }

  QWidget* preview_ = nullptr;
};

TEST_F(VideoEditorDrawingTest, TextAndBadgesArePlacedByAPressAndRedactionsShowWhileDrawn) {
  window_->seek(1);
  place(AnnotationKind::Text, centre());
  ASSERT_EQ(window_->state().drawing_segments.size(), 1u);
  EXPECT_EQ(mark(0)["type"], "text");
  EXPECT_EQ(mark(0)["text"], "Text");
  EXPECT_FALSE(window_->drawing_tool());  // back to selecting
  // The selected text drawing shows its text in the panel; typing there edits it.
  auto* input = find<QLineEdit>("drawing-text-input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->text(), "Text");
  // QLineEdit sends textEdited for typing but not for setText(), so the signal is sent by hand to
  // stand for the user's typing.
  emit input->textEdited("Hello");
  EXPECT_EQ(mark(0)["text"], "Hello");

  place(AnnotationKind::Number, centre() + QPointF(-80, 0));
  place(AnnotationKind::Number, centre() + QPointF(80, 0));
  ASSERT_EQ(window_->state().drawing_segments.size(), 3u);
  EXPECT_EQ(mark(1)["displayValue"], "1");
  EXPECT_EQ(mark(2)["displayValue"], "2");
  place(AnnotationKind::Number, {2, 2});  // a press in the letterbox places nothing
  EXPECT_EQ(window_->state().drawing_segments.size(), 3u);

  window_->set_drawing_tool(AnnotationKind::Redact);
  window_->set_drawing_style(style_change::SetRedactStyle{"blur"});
  const QPointF from = centre() + QPointF(-60, -40);
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  // Four moves of 30 by 20 px end at 120 by 80, the point of the release below. The preview is
  // checked before that release, since it exists only while the mark is being drawn.
  for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, from + QPointF(30, 20) * i, Qt::LeftButton);
  ASSERT_TRUE(window_->redaction_preview());
  EXPECT_FALSE(window_->redaction_preview()->image.isNull());
  EXPECT_TRUE(window_->redaction_preview()->image.rect().isValid());
  send(QEvent::MouseButtonRelease, from + QPointF(120, 80), Qt::NoButton);
  EXPECT_FALSE(window_->redaction_preview());
  ASSERT_EQ(window_->state().drawing_segments.size(), 4u);
  EXPECT_EQ(mark(3)["type"], "redact");
  EXPECT_EQ(mark(3)["style"], "blur");
}

TEST_F(VideoEditorDrawingTest, PanelRestylesTheSelectedDrawingInOneStepAndDeletesIt) {
  // Nothing selected and the select tool: the colour row alone.
  EXPECT_NE(find("video-drawing-color-picker"), nullptr);
  EXPECT_EQ(find("drawing-thickness"), nullptr);
  EXPECT_EQ(find("drawing-delete"), nullptr);

  const auto box = [](std::string id) {
    return json_record::Codec<Annotation>::write(Annotation::Rectangle{.id = std::move(id),
                                                                       .x = 0,
                                                                       .y = 0,
                                                                       .width = 50,
                                                                       .height = 40,
                                                                       .stroke = "#fff",
                                                                       .stroke_width = 4,
                                                                       .fill = std::nullopt});
  };
  // Two rectangles in one segment, so that a restyle can be checked on every mark of the selected
  // drawing and not just its first.
  window_->edits().commit_edit([&](VideoEditorState& s) {
    s.drawing_segments.push_back({.id = "drawing-7",
                                  .start_time = 0,
                                  .end_time = 2,
                                  .canvas_width = 640,
                                  .canvas_height = 360,
                                  .annotations = {box("a"), box("b")}});
  });
  window_->select_timeline_item("drawing-7");
  settle();
  ASSERT_NE(find("drawing-thickness"), nullptr);  // the rectangle's rows
  EXPECT_NE(find("drawing-fill"), nullptr);
  ASSERT_NE(find("drawing-delete"), nullptr);

  const std::size_t steps = window_->edits().undo_size();
  // Both width changes fall inside one gesture and so make one undo step. The last value wins and
  // is rounded: 9.2 is stored as 9.
  window_->begin_slider_gesture();
  window_->set_drawing_stroke_width(1, 7.4);
  window_->set_drawing_stroke_width(1, 9.2);
  window_->end_slider_gesture();
  EXPECT_EQ(window_->edits().undo_size(), steps + 1);
  EXPECT_EQ(mark(0, 0)["strokeWidth"], 9);
  EXPECT_EQ(mark(0, 1)["strokeWidth"], 9);
  EXPECT_EQ(window_->drawing_settings().width, 9);  // and the next mark's
  window_->set_drawing_stroke_width(0, 7.4);
  EXPECT_EQ(window_->drawing_settings().width, 7);

  // Number style and start are for new badges only: no undo step.
  const std::size_t before = window_->edits().undo_size();
  window_->set_drawing_style(style_change::SetNumberStartValue{3});
  EXPECT_EQ(window_->edits().undo_size(), before);

  find<QAbstractButton>("drawing-delete")->click();
  settle();
  EXPECT_TRUE(window_->state().drawing_segments.empty());
  EXPECT_FALSE(window_->selected_item_id());
  EXPECT_EQ(window_->edits().undo_size(), before + 1);
  EXPECT_EQ(find("drawing-delete"), nullptr);
}

}  // namespace
}  // namespace kestrova
