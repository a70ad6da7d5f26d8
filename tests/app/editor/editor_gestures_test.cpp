// Gestures on the editor view, scripted as the canvas sends them (press, queued moves applied a frame at
// a time, release), and the hit test that picks the mark under a click.

#include "app/windows/editor/editor_gestures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include <QBuffer>
#include <QImage>

#include "app/render/hit_geometry.h"
#include "app/render/render_caches.h"
#include "app/windows/editor/editor_actions.h"
#include "app/windows/editor/editor_output.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {
namespace {

EditorImage image_of(std::uint32_t w, std::uint32_t h) {
  render::DecodedImage d;
  d.width = w, d.height = h;
  d.data.assign(std::size_t{w} * h * 4, 255);
  return make_editor_image(d);
}

std::unique_ptr<EditorView> view_with(std::vector<Annotation> marks = {}, EditorPreferences styles = {}) {
  EditorOpenState s;
  s.image = image_of(200, 150);
  s.document.annotations = std::move(marks);
  s.preferences = std::move(styles);
  return std::make_unique<EditorView>(std::move(s), EditorPersistSteps{});
}

Annotation rect(std::string id, double x, double y, double w, double h,
                std::optional<std::string> fill = {}) {
  return Annotation::Rectangle{std::move(id), x, y, w, h, "#FF3B30", 2, std::move(fill)};
}

Annotation badge(std::string id) {
  return Annotation::Number{std::move(id), 5, 5, 1, "1", "#FF3B30", "medium"};
}

// One step of a script: a press (clicks ≥ 1), a move (0) or a release (-1), optionally with Shift.
struct Step {
  int clicks;
  Point p;
  bool shift = false;
};
constexpr Step press(double x, double y, bool shift = false) {
  return {1, {x, y}, shift};
}
constexpr Step move(double x, double y, bool shift = false) {
  return {0, {x, y}, shift};
}
constexpr Step release(double x, double y) {
  return {-1, {x, y}, false};
}

void run(EditorView& view, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    if (s.clicks > 0) {
      press_canvas(view, s.p, s.clicks, s.shift);
    } else {
      (void)queue_pointer_move(view, s.p, s.shift);
      if (s.clicks == 0) {
        apply_pending_pointer_move(view);
      } else {
        apply_pending_pointer_move(view);
        finish_gesture(view);
      }
    }
  }
}

std::vector<Annotation> marks(const EditorView& view) {
  return annotation_values(view.current_annotations());
}

struct GestureCase {
  const char* name;
  EditorTool tool;
  std::vector<Annotation> start;
  std::function<void(EditorPreferences&)> styles;
  std::vector<std::vector<Step>> scripts;  // run one after the other
  std::size_t history;                     // entries after the scripts
  std::function<void(const EditorView&)> check;
};

TEST(EditorGestures, ScriptedPressesMovesAndReleases) {
  const std::vector<GestureCase> cases{
      {"a rectangle drawn up-left is stored negative",
       EditorTool::Rectangle,
       {},
       {},
       {{press(100, 100), move(80, 90), move(60, 70), release(60, 70)}},
       2,
       [](const EditorView& v) {
         const auto list = marks(v);
         const auto* r = list.at(0).as<Annotation::Rectangle>();
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->x, 100);
         EXPECT_EQ(r->width, -40);
         EXPECT_EQ(r->height, -30);
       }},
      {"a rectangle click leaves nothing",
       EditorTool::Rectangle,
       {},
       {},
       {{press(50, 50), release(50, 50)}},
       1,
       [](const EditorView& v) { EXPECT_TRUE(marks(v).empty()); }},
      {"a pen click leaves no stroke",
       EditorTool::Pen,
       {},
       {},
       {{press(50, 50), release(50, 50)}},
       1,
       [](const EditorView& v) { EXPECT_TRUE(marks(v).empty()); }},
      {"a badge click always adds one, counting the badges there",
       EditorTool::Number,
       {badge("ann-1"), badge("ann-2")},
       {},
       {{press(50, 50), release(50, 50)}},
       2,
       [](const EditorView& v) {
         const auto list = marks(v);
         const auto* n = list.at(2).as<Annotation::Number>();
         ASSERT_NE(n, nullptr);
         EXPECT_EQ(n->value, 3);
         EXPECT_EQ(n->display_value, "3");
         EXPECT_EQ(n->id, "ann-3");
       }},
      {"roman badges",
       EditorTool::Number,
       {},
       [](EditorPreferences& s) { s.number_style = "roman"; },
       {{press(1, 1), release(1, 1)},
        {press(2, 2), release(2, 2)},
        {press(3, 3), release(3, 3)},
        {press(4, 4), release(4, 4)}},
       5,
       [](const EditorView& v) {
         std::vector<std::string> labels;
         for (const auto& m : marks(v)) labels.push_back(m.as<Annotation::Number>()->display_value);
         EXPECT_EQ(labels, (std::vector<std::string>{"I", "II", "III", "IV"}));
       }},
      {"a start value of 0.3 reads I twice",
       EditorTool::Number,
       {},
       [](EditorPreferences& s) { s.number_style = "roman", s.number_start_value = 0.3; },
       {{press(1, 1), release(1, 1)}, {press(2, 2), release(2, 2)}},
       3,
       [](const EditorView& v) {
         EXPECT_EQ(marks(v).at(0).as<Annotation::Number>()->display_value, "I");
         EXPECT_EQ(marks(v).at(1).as<Annotation::Number>()->display_value, "I");
       }},
      {"a handle dragged away and back leaves no step",
       EditorTool::Rectangle,
       {rect("ann-1", 20, 20, 60, 40)},
       {},
       {{press(79, 59), move(120, 100), move(79, 59), release(79, 59)}},
       1,
       [](const EditorView& v) { EXPECT_EQ(marks(v).at(0), rect("ann-1", 20, 20, 60, 40)); }},
      {"a handle drag is one step that turns the box inside out",
       EditorTool::Select,
       {rect("ann-1", 20, 20, 60, 40)},
       {},
       {{press(79, 59), move(50, 50), move(10, 5), release(10, 5)}},
       2,
       [](const EditorView& v) {
         const auto list = marks(v);
         const auto* r = list.at(0).as<Annotation::Rectangle>();
         EXPECT_EQ(r->x, 20);
         EXPECT_EQ(r->width, -9);  // the corner follows the pointer's travel from the press
         EXPECT_EQ(r->height, -14);
       }},
      {"a new crop under 2 px is gone",
       EditorTool::Crop,
       {},
       {},
       {{press(50, 50), release(51, 90)}},
       1,
       [](const EditorView& v) { EXPECT_FALSE(v.pending_crop); }},
      {"a crop drawn past the image stops at it",
       EditorTool::Crop,
       {},
       {},
       {{press(150, 100), move(400, 300), release(400, 300)}},
       1,
       [](const EditorView& v) {
         EXPECT_EQ(v.pending_crop, (CropRect{150, 100, 50, 50}));
       }},
      {"a crop resize stops at 20 and at the image",
       EditorTool::Crop,
       {},
       {},
       {{press(10, 10), release(110, 110)},
        {press(110, 110), move(0, 0), release(0, 0)},
        {press(30, 30), move(500, 500), release(500, 500)},
        {press(10, 10), move(-50, -50), release(-50, -50)}},
       1,
       [](const EditorView& v) {
         EXPECT_EQ(v.pending_crop, (CropRect{0, 0, 200, 150}));
       }},
      {"a crop move keeps the size inside the image",
       EditorTool::Crop,
       {},
       {},
       {{press(10, 10), release(60, 40)}, {press(30, 30), move(400, 400), release(400, 400)}},
       1,
       [](const EditorView& v) {
         EXPECT_EQ(v.pending_crop, (CropRect{150, 120, 50, 30}));
       }},
      {"a marquee of 5 px clears the selection",
       EditorTool::Select,
       {rect("ann-1", 20, 20, 60, 40)},
       {},
       {{press(150, 120), move(155, 125), release(155, 125)}},
       1,
       [](const EditorView& v) { EXPECT_TRUE(v.selection.empty()); }},
      {"a marquee touching the bounds at an edge selects",
       EditorTool::Select,
       {rect("ann-1", 20, 20, 60, 40), rect("ann-2", 120, 100, 20, 20)},
       {},
       {{press(150, 140), move(80, 60), release(80, 60)}},
       1,
       [](const EditorView& v) {
         EXPECT_EQ(v.selection, (std::vector<std::string>{"ann-1", "ann-2"}));
       }},
      {"shift straightens the pen, then it draws freehand again",
       EditorTool::Pen,
       {},
       {},
       {{press(10, 10), move(20, 12), move(60, 14, true), move(70, 40), release(70, 40)}},
       2,
       [](const EditorView& v) {
         const auto list = marks(v);
         const auto& pts = list.at(0).as<Annotation::Pen>()->points;
         ASSERT_GE(pts.size(), 6U);
         EXPECT_EQ(pts[pts.size() - 2], 70);
         EXPECT_EQ(pts[pts.size() - 1], 40);
         for (std::size_t i = 1; i + 2 < pts.size(); i += 2) EXPECT_EQ(pts[i], 10) << i;
       }},
      {"a click on a mark selects it, a second mark's shift click adds it",
       EditorTool::Select,
       {rect("ann-1", 20, 20, 60, 40), rect("ann-2", 120, 100, 20, 20)},
       {},
       {{press(20, 40), release(20, 40)}, {press(120, 110, true), release(120, 110)}},
       1,
       [](const EditorView& v) {
         EXPECT_EQ(v.selection, (std::vector<std::string>{"ann-1", "ann-2"}));
       }},
  };
  for (const GestureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EditorPreferences styles;
    if (c.styles) c.styles(styles);
    auto view = view_with(c.start, styles);
    view->set_tool(c.tool);
    // A handle needs a single selection to grab.
    if (c.start.size() == 1) view->selection = {std::string(c.start[0].id())};
    if (std::string_view(c.name).starts_with("a marquee of")) view->selection = {"ann-1"};
    for (const auto& script : c.scripts) run(*view, script);
    EXPECT_FALSE(view->gesture.active());
    EXPECT_EQ(view->history_size(), c.history);
    c.check(*view);
  }
}

TEST(EditorGestures, UndoDuringAMoveEndsItAsOneStepAndRevertsIt) {
  auto view = view_with({rect("ann-1", 20, 20, 60, 40)});
  run(*view, {press(20, 40), move(30, 50), move(40, 60)});
  ASSERT_TRUE(view->moving);
  EXPECT_EQ(marks(*view).at(0).as<Annotation::Rectangle>()->x, 40);
  ASSERT_EQ(apply_view_action(*view, EditorAction::Undo), ViewChange::Canvas);
  EXPECT_FALSE(view->moving);
  EXPECT_EQ(marks(*view).at(0), rect("ann-1", 20, 20, 60, 40));
  EXPECT_TRUE(view->redo());
  EXPECT_EQ(marks(*view).at(0).as<Annotation::Rectangle>()->x, 40);
}

TEST(EditorGestures, MovesBetweenFramesAreOneApplyAndFreehandKeepsEveryPoint) {
  auto view = view_with();
  view->set_tool(EditorTool::Pen);
  press_canvas(*view, {10, 10}, 1, false);
  EXPECT_TRUE(queue_pointer_move(*view, {11, 10}, false));
  EXPECT_FALSE(queue_pointer_move(*view, {12, 11}, false));
  EXPECT_FALSE(queue_pointer_move(*view, {13, 13}, false));
  apply_pending_pointer_move(*view);
  EXPECT_EQ(view->in_progress->as<Annotation::Pen>()->points.size(), 8U);

  view->set_tool(EditorTool::Rectangle);
  finish_gesture(*view);
  press_canvas(*view, {10, 10}, 1, false);
  (void)queue_pointer_move(*view, {50, 50}, false);
  (void)queue_pointer_move(*view, {30, 20}, false);
  apply_pending_pointer_move(*view);
  EXPECT_EQ(view->in_progress->as<Annotation::Rectangle>()->width, 20);
}

// The window repaints only what a frame's apply changes when it merely extends a freehand stroke: the
// stroke's last point through the queued ones, grown by half its width. Anything else asks for it all.
TEST(EditorGestures, WhatTheNextApplyChangesOfAFreehandStroke) {
  EditorPreferences styles;
  styles.stroke_width = 4;  // a highlighter is 2.5 times wider
  auto view = view_with({}, styles);
  view->set_tool(EditorTool::Pen);
  EXPECT_FALSE(pending_stroke_extent(*view).has_value());  // nothing drawn
  press_canvas(*view, {10, 10}, 1, false);
  EXPECT_EQ(pending_stroke_extent(*view), (Bounds{8, 8, 12, 12}));  // the first dot
  (void)queue_pointer_move(*view, {30, 5}, false);
  (void)queue_pointer_move(*view, {20, 40}, false);
  EXPECT_EQ(pending_stroke_extent(*view), (Bounds{8, 3, 32, 42}));
  apply_pending_pointer_move(*view);
  (void)queue_pointer_move(*view, {25, 41}, false);
  EXPECT_EQ(pending_stroke_extent(*view), (Bounds{18, 38, 27, 43}));  // from the last applied point

  // Shift rewrites the stroke as an axis line; freed of it, the line grows again point by point.
  (void)queue_pointer_move(*view, {60, 45}, true);
  EXPECT_FALSE(pending_stroke_extent(*view).has_value());
  apply_pending_pointer_move(*view);
  (void)queue_pointer_move(*view, {62, 47}, false);
  EXPECT_EQ(pending_stroke_extent(*view), (Bounds{58, 8, 64, 49}));
  apply_pending_pointer_move(*view);
  finish_gesture(*view);
  EXPECT_FALSE(pending_stroke_extent(*view).has_value());

  view->set_tool(EditorTool::Highlight);
  press_canvas(*view, {100, 100}, 1, false);
  EXPECT_EQ(pending_stroke_extent(*view), (Bounds{95, 95, 105, 105}));
  finish_gesture(*view);

  view->set_tool(EditorTool::Rectangle);
  press_canvas(*view, {10, 10}, 1, false);
  (void)queue_pointer_move(*view, {50, 50}, false);
  EXPECT_FALSE(pending_stroke_extent(*view).has_value());
}

TEST(EditorGestures, AResizeOfATextBoxThatCannotBeMeasuredChangesNothing) {
  Annotation::Text empty;
  empty.id = "ann-1", empty.x = 40, empty.y = 40, empty.font_size = 0, empty.fill = "#000";
  auto view = view_with({empty});
  view->selection = {"ann-1"};
  const auto handles = marks(*view).at(0).handles();
  const auto corner = std::find_if(handles.begin(), handles.end(),
                                   [](const Handle& h) { return h.kind == HandleKind::BottomRight; });
  ASSERT_NE(corner, handles.end());
  run(*view, {press(corner->x, corner->y), move(corner->x + 40, corner->y + 40),
              release(corner->x + 40, corner->y + 40)});
  EXPECT_EQ(view->history_size(), 1U);
  EXPECT_EQ(marks(*view).at(0), Annotation(empty));
}

TEST(EditorGestures, TextIsTypedIntoAWorkingCopyAndCommittedUnlessBlank) {
  auto view = view_with();
  view->set_tool(EditorTool::Text);
  run(*view, {press(30, 30), release(30, 30)});
  ASSERT_TRUE(view->inline_text);
  view->in_progress->as<Annotation::Text>()->text = "Hello";
  commit_text_edit(*view);
  ASSERT_EQ(marks(*view).size(), 1U);
  EXPECT_EQ(marks(*view)[0].as<Annotation::Text>()->text, "Hello");
  EXPECT_EQ(marks(*view)[0].as<Annotation::Text>()->background_color, "rgba(0, 0, 0, 0.75)");

  // Re-opened and emptied, the mark goes; a double click with another tool opens it too.
  view->set_tool(EditorTool::Rectangle);
  const Bounds b = marks(*view)[0].bounds();
  press_canvas(*view, {(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2}, 2, false);
  ASSERT_EQ(view->inline_text, "ann-1");
  view->in_progress->as<Annotation::Text>()->text = "   ";
  commit_text_edit(*view);
  EXPECT_TRUE(marks(*view).empty());
  EXPECT_EQ(view->history_size(), 3U);
}

TEST(EditorCrop, TheImageAndTheMarksAreCutAndOneUndoBringsThemBack) {
  auto view = view_with({rect("in", 60, 50, 20, 20), rect("out", 0, 0, 10, 10)});
  view->set_tool(EditorTool::Crop);
  run(*view, {press(150, 110), move(50, 40), release(50, 40)});  // drawn up-left
  ASSERT_EQ(apply_view_action(*view, EditorAction::ApplyCrop), ViewChange::Image);
  EXPECT_EQ(view->image().width, 100U);
  EXPECT_EQ(view->image().height, 70U);
  ASSERT_EQ(marks(*view).size(), 1U);
  EXPECT_EQ(marks(*view)[0], rect("in", 10, 10, 20, 20));
  EXPECT_FALSE(view->pending_crop);

  ASSERT_EQ(apply_view_action(*view, EditorAction::Undo), ViewChange::Image);
  EXPECT_EQ(view->image().width, 200U);
  EXPECT_EQ(marks(*view).size(), 2U);
  EXPECT_EQ(view->history_size(), 3U);  // the undo of a crop is an entry of its own
  // Nothing pending: nothing cut.
  EXPECT_EQ(apply_view_action(*view, EditorAction::ApplyCrop), ViewChange::None);
}

// An edit after a crop is a step of its own: the undo takes back the edit and the picture stays cropped.
TEST(EditorCrop, AMarkMovedAfterACropIsMovedBackByUndoAndTheCropStays) {
  auto view = view_with({rect("in", 60, 50, 20, 20)});
  view->set_tool(EditorTool::Crop);
  run(*view, {press(50, 40), move(150, 110), release(150, 110)});
  ASSERT_EQ(apply_view_action(*view, EditorAction::ApplyCrop), ViewChange::Image);
  ASSERT_EQ(marks(*view).at(0), rect("in", 10, 10, 20, 20));
  view->set_tool(EditorTool::Select);
  run(*view, {press(10, 20), move(20, 30), release(20, 30)});
  ASSERT_EQ(marks(*view).at(0), rect("in", 20, 20, 20, 20));
  EXPECT_EQ(apply_view_action(*view, EditorAction::Undo), ViewChange::Canvas);
  EXPECT_EQ(marks(*view).at(0), rect("in", 10, 10, 20, 20));
  EXPECT_EQ(view->image().width, 100U);
  EXPECT_EQ(view->image().height, 70U);
}

// The document keeps the crop in the file's pixels, a second crop inside the first included; undo takes
// the last one back. Opened again on the whole file, the document shows the same pixels, and on a file the
// crop no longer fits, the whole file.
TEST(EditorCrop, TheDocumentKeepsTheCropInTheFilesPixels) {
  // Every pixel's red and green bytes are its column and row.
  render::DecodedImage file;
  file.width = 200, file.height = 150;
  file.data.resize(std::size_t{200} * 150 * 4, 255);
  for (std::size_t y = 0; y < 150; ++y) {
    for (std::size_t x = 0; x < 200; ++x) {
      file.data[(y * 200 + x) * 4] = static_cast<std::uint8_t>(x);
      file.data[(y * 200 + x) * 4 + 1] = static_cast<std::uint8_t>(y);
    }
  }
  EditorOpenState s;
  s.image = make_editor_image(file);
  auto view = std::make_unique<EditorView>(std::move(s), EditorPersistSteps{});
  view->set_tool(EditorTool::Crop);
  run(*view, {press(50, 40), move(150, 110), release(150, 110)});
  ASSERT_EQ(apply_view_action(*view, EditorAction::ApplyCrop), ViewChange::Image);
  run(*view, {press(10, 5), move(60, 45), release(60, 45)});
  ASSERT_EQ(apply_view_action(*view, EditorAction::ApplyCrop), ViewChange::Image);
  EXPECT_EQ(view->document().to_state().crop, (ImageCrop{60, 45, 50, 40}));
  const std::vector<std::uint8_t> shown = view->image().pixels.image->pixels;
  ASSERT_EQ(shown.size(), std::size_t{50} * 40 * 4);
  EXPECT_EQ(shown[0], 60);
  EXPECT_EQ(shown[1], 45);

  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::optional<ImageCrop> crop;
    std::uint32_t shown_w, shown_h;
  };
  const Case cases[] = {
      {"the same file", 200, 150, ImageCrop{60, 45, 50, 40}, 50, 40},
      {"a file the crop runs past", 80, 60, ImageCrop{60, 45, 20, 15}, 20, 15},
      {"a file the crop misses", 50, 40, std::nullopt, 50, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorOpenState again;
    again.image = make_editor_image(file);
    if (c.w != 200) again.image = cut_editor_image(again.image, ImageCrop{0, 0, c.w, c.h});
    again.document = view->document().to_state();
    const EditorView reopened(std::move(again), EditorPersistSteps{});
    EXPECT_EQ(reopened.crop(), c.crop);
    EXPECT_EQ(reopened.image().width, c.shown_w);
    EXPECT_EQ(reopened.image().height, c.shown_h);
    if (c.crop) {
      EXPECT_EQ(reopened.image().pixels.image->pixels[0], c.crop->x);
    }
  }

  ASSERT_EQ(apply_view_action(*view, EditorAction::Undo), ViewChange::Image);
  EXPECT_EQ(view->document().to_state().crop, (ImageCrop{50, 40, 100, 70}));
}

TEST(EditorCrop, TheOverlayDimsWithinItsBoxAndLabelsOnlyARealRectangle) {
  const QSizeF box(400, 300);
  const auto up_left = crop_overlay_layout({150, 110, -100, -60}, {0, 0}, box, 1);
  const auto down_right = crop_overlay_layout({50, 50, 100, 60}, {0, 0}, box, 1);
  EXPECT_EQ(up_left.frame, down_right.frame);
  EXPECT_EQ(up_left.dims, down_right.dims);
  EXPECT_EQ(up_left.label_anchor, down_right.label_anchor);

  // Partly outside: the dims stop at the box, the frame and handles do not.
  const auto outside = crop_overlay_layout({150, 100, 200, 100}, {20, 10}, box, 2);
  EXPECT_EQ(outside.frame, QRectF(320, 210, 400, 200));
  EXPECT_EQ(outside.dims[0], QRectF(0, 0, 320, 300));
  EXPECT_EQ(outside.dims[1], QRectF(400, 0, 0, 300));
  EXPECT_EQ(outside.handles[3], QRectF(716, 406, 8, 8));
  // No room below, 210 above: the label goes 38 px above, centred within the box's edge margin.
  EXPECT_EQ(outside.label_anchor, QPointF(324, 172));

  EXPECT_FALSE(crop_overlay_layout({10, 10, 1, 50}, {0, 0}, box, 1).label_anchor);
  EXPECT_EQ(crop_overlay_layout({0, 0, 10, 10}, {0, 0}, QSizeF(150, 300), 1).label_anchor->x(), 75);
}

// Jobs held until the test lets them finish, counted.
struct HeldJobs {
  std::vector<std::pair<std::function<StageRasterResult()>, std::function<void(StageRasterResult)>>> queued;
  int started = 0;
  StageJobRunner runner() {
    return [this](std::function<StageRasterResult()> job, std::function<void(StageRasterResult)> done) {
      ++started;
      queued.emplace_back(std::move(job), std::move(done));
    };
  }
  void finish_one() {
    auto [job, done] = std::move(queued.front());
    queued.erase(queued.begin());
    done(job());
  }
};

StageRasterResult fake_render(const StageRasterRequest& r, const std::atomic<bool>&) {
  auto image = std::make_shared<QImage>(1, 1, QImage::Format_ARGB32);
  image->fill(static_cast<uint>(r.wallpaper.background_blur));
  return {render::DisplayImage{std::move(image), render::new_display_image_id()}, {}, std::nullopt};
}

WallpaperSettings padded(double padding, double blur = 0) {
  WallpaperSettings w;
  w.gradient = GradientOption{"g", {"#112233", "#445566"}, 45};
  w.padding = padding;
  w.background_blur = blur;
  return w;
}

TEST(EditorStageRaster, OneJobAtATimeAndTheShownRasterFollowsTheDocument) {
  HeldJobs jobs;
  auto view = view_with();
  view->bind_stage_raster(jobs.runner(), fake_render);
  EXPECT_EQ(jobs.started, 0);  // nothing around the screenshot: no job

  view->set_wallpaper(padded(40));
  view->refresh_canvas();
  ASSERT_EQ(jobs.started, 1);
  jobs.finish_one();
  ASSERT_TRUE(view->canvas_snapshot().composite_raster);
  const auto first = view->canvas_snapshot().composite_raster->id;

  // Blur alone: the old raster stays until the new one lands.
  view->set_wallpaper(padded(40, 8));
  view->refresh_canvas();
  EXPECT_EQ(view->canvas_snapshot().composite_raster->id, first);
  jobs.finish_one();
  EXPECT_NE(view->canvas_snapshot().composite_raster->id, first);

  // Five changes while a job runs: one more job after it, for the last of them. Meanwhile the shown raster
  // is placed for the geometry it was made for.
  view->set_wallpaper(padded(10));
  view->refresh_canvas();
  ASSERT_TRUE(view->canvas_snapshot().composite_raster);
  ASSERT_TRUE(view->canvas_snapshot().raster_wallpaper);
  EXPECT_EQ(view->canvas_snapshot().raster_wallpaper->padding, 40);
  for (int i = 1; i <= 5; ++i) {
    view->set_wallpaper(padded(10 + i));
    view->refresh_canvas();
  }
  EXPECT_EQ(jobs.started, 3);
  jobs.finish_one();
  ASSERT_TRUE(view->canvas_snapshot().raster_wallpaper);  // outdated: shown where it belongs
  EXPECT_EQ(view->canvas_snapshot().raster_wallpaper->padding, 10);
  ASSERT_EQ(jobs.started, 4);
  jobs.finish_one();
  EXPECT_TRUE(view->canvas_snapshot().composite_raster);
  EXPECT_FALSE(view->canvas_snapshot().raster_wallpaper);
  EXPECT_EQ(jobs.started, 4);

  // Another background: the raster no longer shows the document, released at once.
  WallpaperSettings other = padded(15);
  other.gradient->colors = {"#ff0000", "#0000ff"};
  view->set_wallpaper(other);
  view->refresh_canvas();
  EXPECT_FALSE(view->canvas_snapshot().composite_raster);
  jobs.finish_one();
  EXPECT_TRUE(view->canvas_snapshot().composite_raster);

  // Back to a plain screenshot: released, no job.
  view->set_wallpaper({});
  view->refresh_canvas();
  EXPECT_FALSE(view->canvas_snapshot().composite_raster);
  EXPECT_EQ(jobs.started, 5);
}

render::DisplayImage picture_of(QColor color) {
  auto image = std::make_shared<QImage>(8, 6, QImage::Format_ARGB32);
  image->fill(color);
  return {std::move(image), render::new_display_image_id()};
}

// While no raster shows, the canvas draws the background under the screenshot itself; a blurred or
// grained one as the first job for it rendered it on its own, kept while the background stays blurred or
// grained. A picture still loading keeps the shown raster until the job that decodes it lands.
TEST(EditorStageRaster, ABlurredBackgroundShowsBlurredWhileNoRasterDoes) {
  using Kind = CanvasBackground::Kind;
  render::RenderCaches caches;
  HeldJobs jobs;
  auto view = view_with();
  int backgrounds_rendered = 0;
  view->bind_stage_raster(jobs.runner(), fake_render,
                          [&](const StageRasterRequest& r, std::uint32_t w, std::uint32_t h) {
                            ++backgrounds_rendered;
                            return render_stage_background(caches, r, w, h);
                          });
  std::vector<BackgroundSource> asked;
  view->set_background_loader([&](BackgroundSource s) { asked.push_back(std::move(s)); });
  const auto background = [&] { return view->canvas_snapshot().background; };
  const auto refresh = [&](const WallpaperSettings& w) {
    view->set_wallpaper(w);
    view->refresh_canvas();
  };

  // Newly chosen: the gradient without its blur until the first job lands, then the blurred one.
  WallpaperSettings blurred = padded(40, 30);
  refresh(blurred);
  ASSERT_EQ(background()->kind, Kind::Linear);
  jobs.finish_one();
  ASSERT_EQ(backgrounds_rendered, 1);
  ASSERT_EQ(background()->kind, Kind::Image);
  const render::DisplayImage processed = background()->image;
  EXPECT_FALSE(background()->cover);  // a gradient is rendered at the composition's proportions

  // A frame releases the raster; the blurred background stays under the screenshot, not asked again.
  WallpaperSettings framed = blurred;
  framed.window_frame.style = "macos-dark";
  refresh(framed);
  EXPECT_FALSE(view->canvas_snapshot().composite_raster);
  ASSERT_EQ(background()->kind, Kind::Image);
  EXPECT_EQ(background()->image.id, processed.id);
  jobs.finish_one();
  EXPECT_EQ(backgrounds_rendered, 1);

  // Another strength of blur, or grain alone: still the one rendered first, nothing rendered again.
  for (auto [blur, noise] : {std::pair{10.0, 0.0}, std::pair{0.0, 20.0}}) {
    SCOPED_TRACE(blur);
    framed.background_blur = blur, framed.noise = noise;
    refresh(framed);
    jobs.finish_one();
    ASSERT_EQ(background()->kind, Kind::Image);
    EXPECT_EQ(background()->image.id, processed.id);
  }
  EXPECT_EQ(backgrounds_rendered, 1);

  // Without blur or grain the canvas draws the gradient as the raster does: nothing is kept or rendered.
  framed.noise = 0;
  refresh(framed);
  jobs.finish_one();
  EXPECT_EQ(background()->kind, Kind::Linear);
  EXPECT_EQ(backgrounds_rendered, 1);

  // Another gradient, blurred: the plain gradient until the first job for it brings its own.
  framed.gradient->colors = {"#ff0000", "#0000ff"};
  framed.background_blur = 30;
  refresh(framed);
  EXPECT_EQ(background()->kind, Kind::Linear);
  jobs.finish_one();
  EXPECT_EQ(background()->kind, Kind::Image);
  EXPECT_EQ(backgrounds_rendered, 2);

  // A picture still loading: the raster of the gradient stays until the job for the picture lands.
  ASSERT_TRUE(view->canvas_snapshot().composite_raster);
  const auto shown = view->canvas_snapshot().composite_raster->id;
  WallpaperSettings picture = framed;
  picture.background_image = "custom-1";
  refresh(picture);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(view->canvas_snapshot().composite_raster);
  EXPECT_EQ(view->canvas_snapshot().composite_raster->id, shown);
  jobs.finish_one();
  EXPECT_NE(view->canvas_snapshot().composite_raster->id, shown);
  // Loaded, it is available: another picture that has loaded replaces the raster at once.
  view->background_loaded(asked.front(), picture_of(Qt::red));
  picture.background_image = "custom-2";
  refresh(picture);
  view->background_loaded(asked.back(), picture_of(Qt::green));
  EXPECT_FALSE(view->canvas_snapshot().composite_raster);
  jobs.finish_one();

  // No wallpaper: nothing is kept.
  refresh({});
  EXPECT_FALSE(background());
  EXPECT_EQ(jobs.queued.size(), 0u);
}

TEST(EditorStageRaster, AJobOfAClosedEditorDoesNotStopAnotherEditorsRaster) {
  HeldJobs jobs;
  auto closing = view_with();
  auto staying = view_with();
  for (auto* v : {closing.get(), staying.get()}) {
    v->bind_stage_raster(jobs.runner(), fake_render);
    v->set_wallpaper(padded(30));
    v->refresh_canvas();
  }
  ASSERT_EQ(jobs.started, 2);
  closing.reset();
  jobs.finish_one();
  jobs.finish_one();
  EXPECT_TRUE(staying->canvas_snapshot().composite_raster);
}

// A screenshot of one colour inside a one-pixel border of another.
std::shared_ptr<const render::RgbaImage> bordered(std::uint32_t w, std::uint32_t h, QRgb border) {
  auto image = std::make_shared<render::RgbaImage>();
  image->width = w, image->height = h;
  image->pixels.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
      const QRgb c = edge ? border : qRgb(128, 128, 128);
      std::uint8_t* p = image->pixels.data() + (std::size_t{y} * w + x) * 4;
      p[0] = std::uint8_t(qRed(c)), p[1] = std::uint8_t(qGreen(c)), p[2] = std::uint8_t(qBlue(c)), p[3] = 255;
    }
  return image;
}

StageRasterRequest stage_request(std::shared_ptr<const render::RgbaImage> image, WallpaperSettings w) {
  return StageRasterRequest{image, std::move(w), {}, 1, 1, image->width, image->height};
}

// The job itself: a framed composition wider than 16384 pixels also comes as tiles, one 16384 wide comes
// whole; an inset band takes the screenshot's border colour.
TEST(EditorStageRaster, TheJobTilesPast16384AndBandsTheInsetInTheBorderColour) {
  render::RenderCaches caches;
  WallpaperSettings framed = padded(20);
  framed.window_frame.style = "macos-dark";
  for (const auto& [image_width, tiled] : {std::pair{19960u, true}, std::pair{16344u, false}}) {
    const StageRasterResult r =
        render_stage_raster(caches, stage_request(bordered(image_width, 4, 0), framed));
    ASSERT_TRUE(r.composite);
    ASSERT_EQ(r.composite->image->width(), int(image_width) + 40);
    EXPECT_EQ(!r.tiles.empty(), tiled) << image_width;
    for (const auto& t : r.tiles) EXPECT_LE(t.width, 8192u);
  }

  WallpaperSettings banded = padded(40);
  banded.inset = 12;
  for (const QRgb border : {qRgb(32, 192, 64), qRgb(192, 32, 64)}) {
    const StageRasterResult r = render_stage_raster(caches, stage_request(bordered(60, 40, border), banded));
    ASSERT_TRUE(r.composite);
    // The screenshot starts 52 pixels in (padding and inset); the band is the 12 pixels before it.
    EXPECT_EQ(r.composite->image->pixel(46, 72), border);
    EXPECT_EQ(r.composite->image->pixel(72, 46), border);
    EXPECT_EQ(r.composite->image->pixel(72, 72), qRgb(128, 128, 128));
  }
}

bool same_pixels(const StageRasterResult& a, const StageRasterResult& b) {
  return a.composite && b.composite && *a.composite->image == *b.composite->image;
}

// A background worth keeping (grained) under a framed, shadowed card.
WallpaperSettings grained_framed_wallpaper() {
  WallpaperSettings w = padded(20, 30);
  w.noise = 40, w.shadow = 40, w.window_frame.style = "macos-dark";
  return w;
}

// The background rendered on its own agrees with the raster's where the raster shows it, at the
// composition's proportions and at most 1024 pixels a side.
TEST(EditorStageRaster, TheBackgroundAloneMatchesTheRastersMargin) {
  render::RenderCaches caches;
  WallpaperSettings w = padded(60, 40);
  w.gradient = GradientOption{"g", {"#ff0000", "#0000ff"}, 90};
  for (const std::uint32_t width : {300u, 3000u}) {
    SCOPED_TRACE(width);
    const StageRasterRequest request = stage_request(bordered(width, 200, qRgb(128, 128, 128)), w);
    const StageRasterResult raster = render_stage_raster(caches, request);
    ASSERT_TRUE(raster.composite);
    const QImage& whole = *raster.composite->image;
    const auto alone = render_stage_background(caches, request, static_cast<std::uint32_t>(whole.width()),
                                               static_cast<std::uint32_t>(whole.height()));
    ASSERT_TRUE(alone);
    const QImage& small = *alone->image;
    EXPECT_LE(std::max(small.width(), small.height()), 1024);
    EXPECT_NEAR(double(small.width()) / small.height(), double(whole.width()) / whole.height(), 0.01);
    // Down the left margin, the middle of the top margin and the right margin.
    for (const auto& [fx, fy] : {std::pair{0.01, 0.5}, std::pair{0.5, 0.02}, std::pair{0.99, 0.5}}) {
      const QColor a = whole.pixelColor(int(fx * whole.width()), int(fy * whole.height()));
      const QColor b = small.pixelColor(int(fx * small.width()), int(fy * small.height()));
      SCOPED_TRACE(fmt::format("{} {}", fx, fy));
      EXPECT_NEAR(a.red(), b.red(), 12);
      EXPECT_NEAR(a.green(), b.green(), 12);
      EXPECT_NEAR(a.blue(), b.blue(), 12);
    }
  }
}

// What a window's jobs keep (the premultiplied screenshot, the finished backgrounds of two sizes) gives
// the raster a job without them makes; a background is not made again for a size kept, and another
// screenshot is not answered from the kept one.
TEST(EditorStageRaster, KeptCachesGiveTheRasterAFreshJobGives) {
  render::RenderCaches caches;
  StageRasterCaches stage;
  WallpaperSettings w = grained_framed_wallpaper();
  const auto image = bordered(60, 40, qRgb(32, 192, 64));
  for (const double padding : {20.0, 28.0, 20.0, 28.0}) {
    w.padding = padding;
    const StageRasterResult fresh = render_stage_raster(caches, stage_request(image, w));
    render::clear_render_caches(caches);
    const StageRasterResult kept = render_stage_raster(caches, &stage, stage_request(image, w));
    EXPECT_TRUE(same_pixels(fresh, kept)) << padding;
    EXPECT_LE(render::background_cache_stats(stage.backgrounds).entries, 2u);
  }
  // Both sizes are kept: neither is made again.
  w.padding = 20;
  (void)render_stage_raster(caches, &stage, stage_request(image, w));
  w.padding = 28;
  const std::uint64_t before = render::background_cache_stats(stage.backgrounds).fills;
  (void)render_stage_raster(caches, &stage, stage_request(image, w));
  EXPECT_EQ(render::background_cache_stats(stage.backgrounds).fills, before);

  const auto other = bordered(60, 40, qRgb(192, 32, 64));
  EXPECT_TRUE(same_pixels(render_stage_raster(caches, stage_request(other, w)),
                          render_stage_raster(caches, &stage, stage_request(other, w))));
  // Released rasters' and evicted backgrounds' buffers are kept for the next jobs, and cleared with the rest.
  EXPECT_GT(stage.buffers->kept_bytes(), 0u);
  stage.clear();
  EXPECT_EQ(render::background_cache_stats(stage.backgrounds).entries, 0u);
  EXPECT_EQ(stage.buffers->kept_bytes(), 0u);
}

// A job overtaken by a newer one keeps no background: the newer size wants its own. Its raster is the
// same all the same, and the next job at its size makes the background again and keeps it.
TEST(EditorStageRaster, AnOvertakenJobKeepsNoBackground) {
  render::RenderCaches caches;
  StageRasterCaches stage;
  WallpaperSettings w = grained_framed_wallpaper();
  const auto image = bordered(60, 40, qRgb(32, 192, 64));
  const std::atomic<bool> overtaken{true}, current{false};
  const StageRasterResult skipped = render_stage_raster(caches, &stage, stage_request(image, w), &overtaken);
  EXPECT_EQ(render::background_cache_stats(stage.backgrounds).entries, 0u);
  const std::uint64_t before = render::background_cache_stats(stage.backgrounds).fills;
  const StageRasterResult kept = render_stage_raster(caches, &stage, stage_request(image, w), &current);
  EXPECT_EQ(render::background_cache_stats(stage.backgrounds).fills, before + 1);
  EXPECT_EQ(render::background_cache_stats(stage.backgrounds).entries, 1u);
  // The overtaken raster is left in the order it was made in; the same pixels once in the display's.
  ASSERT_TRUE(skipped.composite && kept.composite);
  EXPECT_EQ(skipped.composite->image->convertToFormat(QImage::Format_ARGB32_Premultiplied),
            *kept.composite->image);
}

// The stage raster in the display format in its own bytes is what Qt reads back as the premultiplied pixels
// it was made from: opaque, clear and translucent pixels, on one worker and on several.
TEST(EditorStageRaster, TheRasterInTheDisplayFormatIsItsOwnPixels) {
  render::Pixmap pixmap = *render::Pixmap::create(613, 455);
  std::uint32_t seed = 3;
  for (std::size_t i = 0; i < pixmap.byte_size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint8_t a = (seed >> 8) % 3 == 0 ? 255 : (seed >> 8) % 3 == 1 ? 0 : std::uint8_t(seed >> 24);
    for (int c = 0; c < 3; ++c)
      pixmap.data()[i + c] = static_cast<std::uint8_t>(a ? (seed >> (c * 5)) % (a + 1u) : 0);
    pixmap.data()[i + 3] = a;
  }
  for (unsigned workers : {1u, 8u}) {
    platform::ParallelismOverride force(workers);
    const render::DisplayImage got = display_image_in_place(*pixmap.clone());
    ASSERT_TRUE(got.image);
    EXPECT_EQ(got.image->format(), QImage::Format_ARGB32_Premultiplied);
    const QImage back = got.image->convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    for (std::uint32_t y = 0; y < pixmap.height(); ++y)
      ASSERT_EQ(std::memcmp(back.constScanLine(int(y)), pixmap.row(y), pixmap.stride()), 0)
          << "row " << y << ", " << workers << " workers";
  }
}

// What the canvas shows once the job lands is the export's composite of the same document, layer included.
TEST(EditorStageRaster, TheLandedRasterIsTheExportsComposite) {
  render::RenderCaches caches;
  auto view = view_with();
  view->bind_stage_raster([](auto job, auto done) { done(job()); },
                          [&caches](const StageRasterRequest& r, const std::atomic<bool>&) {
                            return render_stage_raster(caches, r);
                          });
  QImage picture(30, 20, QImage::Format_RGB32);
  picture.fill(qRgb(250, 200, 0));
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
  view->add_image_layer("data:image/png;base64," + png.toBase64().toStdString(), 30, 20, LayerEdge::Right);
  WallpaperSettings w = padded(24);
  w.shadow = 40;
  w.spacing = 10;
  view->set_wallpaper(w);
  view->refresh_canvas();
  ASSERT_EQ(view->preview_scale(), 1);
  ASSERT_TRUE(view->canvas_snapshot().composite_raster);
  const QImage shown =
      view->canvas_snapshot().composite_raster->image->convertToFormat(QImage::Format_RGBA8888);
  const render::RgbaImage exported = compose_editor_output(caches, export_snapshot(*view));
  ASSERT_EQ(shown.size(), QSize(int(exported.width), int(exported.height)));
  for (std::uint32_t y = 0; y < exported.height; ++y)
    ASSERT_EQ(
        std::memcmp(shown.constScanLine(int(y)), exported.pixels.data() + std::size_t{y} * exported.width * 4,
                    std::size_t{exported.width} * 4),
        0)
        << "row " << y;
  // The layer is in it: its yellow lies right of the screenshot.
  bool yellow = false;
  for (int x = 200; x < shown.width() && !yellow; ++x)
    yellow = shown.pixel(x, shown.height() / 2) == qRgb(250, 200, 0);
  EXPECT_TRUE(yellow);
}

// A padding drag with jobs landing every other step: the stage never goes blank, each raster that lands is
// shown with its screenshot exactly where the document's screenshot (and its marks) lies, and the last one
// is the composition of the final geometry, over the whole stage.
TEST(EditorStageRaster, ADragShowsTheRastersThatLandPlacedForTheirOwnGeometry) {
  render::RenderCaches caches;
  HeldJobs jobs;
  const QRgb border = qRgb(32, 192, 64);
  const auto shot = bordered(80, 50, border);
  EditorOpenState state;
  render::DecodedImage decoded;
  decoded.width = shot->width, decoded.height = shot->height, decoded.data = shot->pixels;
  state.image = make_editor_image(std::move(decoded));
  EditorView view(std::move(state), EditorPersistSteps{});
  // Every job but the last is superseded while it runs (the drag goes on): those come in the order they
  // were made, the last in the display order; both read back the same.
  std::vector<QImage::Format> formats;
  view.bind_stage_raster(jobs.runner(),
                         [&](const StageRasterRequest& r, const std::atomic<bool>& superseded) {
                           StageRasterResult result = render_stage_raster(caches, nullptr, r, &superseded);
                           formats.push_back(result.composite->image->format());
                           return result;
                         });
  WallpaperSettings w = padded(20);
  w.shadow = 30, w.corners = 6, w.window_frame.style = "macos-dark";
  view.set_wallpaper(w);
  view.refresh_canvas();
  jobs.finish_one();

  // Where the raster's pixel lies that shows the screenshot's pixel (x, y) of the document now.
  const auto raster_pixel = [&](const CanvasSnapshot& s, double x, double y) {
    const StageGeometry g = stage_geometry(s, s.render.wallpaper);
    const QRectF box = stage_raster_box(s);
    return s.composite_raster->image->pixel(int(g.screenshot_x + x - box.x()),
                                            int(g.screenshot_y + y - box.y()));
  };
  // The frame's outline is drawn over the screenshot's left, right and bottom edges. The marks' origin (the
  // canvas's image box) is the screenshot's corner, below the frame's title bar.
  const auto check_placed = [&](const CanvasSnapshot& s) {
    const StageGeometry g = stage_geometry(s, s.render.wallpaper);
    EXPECT_EQ(QPointF(g.x, g.y + g.title_bar), QPointF(g.screenshot_x, g.screenshot_y));
    EXPECT_EQ(raster_pixel(s, 1, 0), border);
    EXPECT_EQ(raster_pixel(s, 40, 0), border);
    EXPECT_EQ(raster_pixel(s, 1, 1), qRgb(128, 128, 128));
    EXPECT_EQ(raster_pixel(s, 78, 25), qRgb(128, 128, 128));
  };
  std::vector<std::uint64_t> shown;
  for (int step = 1; step <= 10; ++step) {
    SCOPED_TRACE(step);
    w.padding = 20 + 6 * step;
    w.shadow = 30 + step;
    view.set_wallpaper(w);
    view.refresh_canvas();
    if (step % 2 == 0) jobs.finish_one();
    const CanvasSnapshot& s = view.canvas_snapshot();
    ASSERT_TRUE(s.composite_raster);
    if (shown.empty() || shown.back() != s.composite_raster->id) shown.push_back(s.composite_raster->id);
    ASSERT_TRUE(s.raster_wallpaper);
    EXPECT_LT(s.raster_wallpaper->padding, w.padding);
    const QRectF box = stage_raster_box(s);
    EXPECT_EQ(box.size(), QSizeF(s.composite_raster->image->width(), s.composite_raster->image->height()));
    check_placed(s);
  }
  EXPECT_GE(shown.size(), 5u);  // the first and one for every other step

  while (!jobs.queued.empty()) jobs.finish_one();
  const CanvasSnapshot& s = view.canvas_snapshot();
  ASSERT_TRUE(s.composite_raster);
  EXPECT_FALSE(s.raster_wallpaper);
  const StageGeometry g = stage_geometry(s, s.render.wallpaper);
  EXPECT_EQ(stage_raster_box(s), QRectF(0, 0, g.width, g.height));
  EXPECT_EQ(s.composite_raster->image->size(), QSize(int(g.width), int(g.height)));
  check_placed(s);
  EXPECT_EQ(formats.front(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(formats.back(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_GE(std::count(formats.begin(), formats.end(), QImage::Format_RGBA8888_Premultiplied), 4);
}

TEST(NumberLabels, StylesAndLimits) {
  const std::vector<std::tuple<double, std::string_view, std::string>> cases{
      {27, "alpha-upper", "AA"},  {28, "alpha-lower", "ab"}, {4000, "roman", "MMMM"},
      {1994, "roman", "MCMXCIV"}, {0.3, "numeric", "1"},     {2.5, "numeric", "3"},
      {1e12, "x", "4294967295"}};
  for (const auto& [value, style, label] : cases)
    EXPECT_EQ(format_number_label(value, style), label) << value;
  EXPECT_EQ(number_style_sample("roman"), "I");
}

// --- hit testing ---

AnnotationList shared(std::vector<Annotation> list) {
  return share_annotations(std::move(list));
}

std::optional<std::string> hit(const AnnotationList& list, Point p, double zoom = 1) {
  return annotation_at(p, list, zoom);
}

TEST(AnnotationHit, ShapesAreHitAsDrawn) {
  const AnnotationList outlined = shared({rect("o", 20, 20, 100, 60)});
  const AnnotationList filled = shared({rect("f", 20, 20, 100, 60, "#00FF00")});
  const AnnotationList none_fill = shared({rect("n", 20, 20, 100, 60, "NONE")});
  const struct {
    const char* name;
    const AnnotationList& list;
    Point p;
    double zoom;
    std::optional<std::string> id;
  } cases[] = {
      {"outlined middle", outlined, {70, 50}, 1, std::nullopt},
      {"outlined border", outlined, {20, 50}, 1, "o"},
      {"within half the stroke and 4 screen px", outlined, {15.5, 50}, 1, "o"},
      {"beyond it", outlined, {13, 50}, 1, std::nullopt},
      {"the tolerance grows when zoomed out", outlined, {13, 50}, 0.5, "o"},
      {"filled middle", filled, {70, 50}, 1, "f"},
      {"NONE is no fill", none_fill, {70, 50}, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hit(c.list, c.p, c.zoom), c.id) << c.name;

  // The later mark wins where two overlap.
  EXPECT_EQ(hit(shared({rect("a", 0, 0, 50, 50, "#000"), rect("b", 20, 20, 50, 50, "#000")}), {30, 30}), "b");
  // Badges and redactions: 4 image pixels around their bounds, at any zoom.
  const AnnotationList b = shared({badge("n")});
  const Bounds nb = Annotation(badge("n")).bounds();
  for (const double zoom : {0.25, 4.0}) {
    EXPECT_EQ(hit(b, {nb.max_x + 4, 5}, zoom), "n") << zoom;
    EXPECT_EQ(hit(b, {nb.max_x + 4.5, 5}, zoom), std::nullopt) << zoom;
  }
}

TEST(AnnotationHit, TextsInTheirRotatedBoxAndNotUnderAnotherMark) {
  Annotation::Text t;
  t.id = "t", t.x = 100, t.y = 100, t.text = "A rather long line", t.font_size = 20, t.fill = "#000";
  t.rotation = 90;
  const Annotation text(t);
  const TextBox box = *text.text_box();
  ASSERT_GT(box.width, 3 * box.height);
  const AnnotationList list = shared({text});
  const double reach = box.width / 2 - 2;
  EXPECT_EQ(text_annotation_at({box.center_x, box.center_y + reach}, list, 1), "t");
  EXPECT_EQ(hit(list, {box.center_x + reach, box.center_y}), std::nullopt);

  // A rectangle whose border runs over the text takes the click.
  const AnnotationList covered = shared({text, rect("r", box.center_x - 2, box.center_y - 50, 100, 100)});
  EXPECT_EQ(hit(covered, {box.center_x - 2, box.center_y}), "r");
  EXPECT_EQ(text_annotation_at({box.center_x - 2, box.center_y}, covered, 1), std::nullopt);
}

TEST(AnnotationHit, LongStrokesFallBackToTheBoxAndAStrongHitAboveStillWins) {
  std::vector<Annotation> list;
  for (int s = 0; s < 200; ++s) {
    Annotation::Pen pen{fmt::format("p{}", s), {}, "#000", 3};
    for (int i = 0; i < 10000; ++i) {
      pen.points.push_back(10 + (i % 100) * 1.5);
      pen.points.push_back(10 + s * 0.5 + (i / 100) * 0.01);
    }
    list.emplace_back(std::move(pen));
  }
  list.push_back(rect("r", 0, 0, 300, 300));
  const AnnotationList marks = shared(list);
  // Far off every stroke's box, only the rectangle's border is near.
  EXPECT_EQ(hit(marks, {0, 150}), "r");
  // Inside the strokes' boxes the budgets run out: the topmost box around the point gives a weak hit.
  EXPECT_EQ(hit(marks, {60, 60}), "p108");
  EXPECT_EQ(hit(marks, {60, 110}), "p199");
  // A short stroke is tested against its drawn outline.
  const AnnotationList one = shared({Annotation::Pen{"q", {10, 10, 60, 10, 110, 10}, "#000", 4}});
  EXPECT_EQ(hit(one, {60, 12}), "q");
  EXPECT_EQ(hit(one, {60, 40}), std::nullopt);
}

// Boxes kept between clicks answer as a fresh scan does, for strokes with NaN and infinite points too, and
// a stroke replaced by an edit is measured again rather than answered from the old one's box.
TEST(AnnotationHit, KeptStrokeBoxesAnswerAsAFreshScan) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<Annotation> list;
  std::vector<double> long_stroke;
  for (int i = 0; i < 5000; ++i) long_stroke.insert(long_stroke.end(), {200.0 + i % 50, 200.0 + i / 100});
  list.emplace_back(Annotation::Pen{"long", long_stroke, "#000", 3});
  list.emplace_back(Annotation::Pen{"nan", {10, 10, kNan, 20, 40, 10}, "#000", 3});
  list.emplace_back(Annotation::Pen{"inf", {100, 100, kInf, 120, 140, 100}, "#000", 3});
  list.emplace_back(Annotation::Highlight{"hl", {300, 20, kNan, kNan, 340, 30}, "#ff0", 0.4, 10});
  list.emplace_back(Annotation::Pen{"short", {10, 300, 80, 300}, "#000", 4});
  const AnnotationList marks = shared(list);
  StrokeBoxCache boxes, measured;
  measured.measure(marks);  // as the view does when the document changes
  EXPECT_EQ(measured.size(), 5u);
  const Point points[] = {{20, 10},   {40, 14},  {44, 14},  {120, 100}, {145, 103}, {230, 220},
                          {251, 249}, {320, 25}, {345, 35}, {40, 300},  {40, 310},  {0, 0}};
  for (int round = 0; round < 2; ++round)
    for (const Point p : points)
      for (const double zoom : {0.25, 1.0, 4.0})
        for (StrokeBoxCache* kept : {&boxes, &measured})
          EXPECT_EQ(annotation_at(p, marks, zoom, kept), hit(marks, p, zoom))
              << p.x << "," << p.y << " zoom " << zoom << " round " << round;

  AnnotationList moved = marks;
  Annotation::Pen shifted{"long", long_stroke, "#000", 3};
  for (std::size_t i = 0; i < shifted.points.size(); i += 2) shifted.points[i] += 1000;
  moved[0] = std::make_shared<const Annotation>(std::move(shifted));
  EXPECT_EQ(annotation_at({230, 220}, moved, 1, &boxes), std::nullopt);
  EXPECT_EQ(annotation_at({1230, 220}, moved, 1, &boxes), "long");
}

}  // namespace
}  // namespace kestrova
