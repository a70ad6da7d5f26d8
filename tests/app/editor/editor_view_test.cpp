/*
 * Drives the image editor's view and its helper functions without a window on screen: window size
 * and fit, ids, layers, undo, delayed saving, marks, canvas composition, backgrounds and the
 * blurred backdrop under the zoom control. The tests build an open state in memory, hand it to a
 * view, act on the view and read back its snapshots, history or recorded writes. Saving runs
 * against a fake clock, so a test moves time by hand and a write happens when a queued deadline is
 * reached. An edit reaches the save path in two steps, first a pushed undo snapshot and then a
 * canvas refresh, and the saving tests keep that order.
 */
#include "app/windows/editor/editor_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "app/render/wallpaper_svg.h"
#include "app/windows/editor/editor_actions.h"
#include "app/windows/editor/editor_tool.h"
#include "app/windows/editor/editor_wallpaper.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Only the id and x vary, so a test can tell two states of one mark apart by x alone, as the undo
// and saving tests do.
Annotation rect(std::string id, double x = 10) {
  return Annotation::Rectangle{std::move(id), x, 10, 40, 30, "#FF3B30", 3, {}};
}

// Builds a flat grey image whose pixels are all opaque except the first, which takes the given
// alpha. One pixel is enough to test that opacity is judged over the whole image.
EditorImage image_of(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  render::DecodedImage d;
  d.width = w, d.height = h;
  // Widening to size_t before the multiplication keeps the byte count from wrapping in 32 bits for
  // large sides.
  d.data.assign(std::size_t{w} * h * 4, 200);
  for (std::size_t i = 3; i < d.data.size(); i += 4) d.data[i] = 255;
  // A 0 × 0 image has no bytes, so the first alpha may be set only when there is data.
  if (!d.data.empty()) d.data[3] = alpha;
  return make_editor_image(d);
}

// A clock the test moves and a writer that records what it was asked to write.
struct FakePersist {
  std::chrono::milliseconds now{0};
  // Holds at most one queued call with its absolute deadline. A new schedule replaces the earlier
  // one, which is how a burst of edits collapses into the last.
  std::optional<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  struct Write {
    std::chrono::milliseconds at;
    PersistedEditorState state;
    std::uint64_t generation;
  };
  std::vector<Write> writes;
  // The result handed to each write's completion. Tests change it before the write fires to play a
  // failure or a skip.
  EditorPersistResult answer = EditorStateWrite::Written;

  // The callbacks capture this object by address, so it must outlive the view that holds them. The
  // tests declare it before the view for that reason.
  EditorPersistSteps steps() {
    return {
        .schedule = [this](std::chrono::milliseconds delay,
                           std::function<void()> fire) { pending.emplace(now + delay, std::move(fire)); },
        .cancel = [this] { pending.reset(); },
        .write =
            [this](std::string, PersistedEditorState state, std::uint64_t generation,
                   std::shared_ptr<const std::atomic<bool>>, std::function<void(EditorPersistResult)> done) {
              // The time recorded is the clock after the whole step of advance, not the deadline.
              // A test that checks the exact time must therefore land on it. The completion then
              // runs inside the write call itself.
              writes.push_back({now, std::move(state), generation});
              done(answer);
            },
    };
  }
  void advance(std::chrono::milliseconds by) {
    now += by;
    // The queue is emptied before the call runs, so a callback that schedules again is not wiped
    // out afterwards. One step fires at most one call, even if that call queues another that is
    // already due.
    if (pending && pending->first <= now) std::exchange(pending, std::nullopt)->second();
  }
};

// The 100 × 80 image gives every view a document to fit and show. An empty path stands for an
// editor with no source file, for which nothing is saved.
EditorOpenState open_state(std::string path, std::vector<Annotation> marks = {}) {
  EditorOpenState s;
  s.source_path = std::move(path);
  s.image = image_of(100, 80);
  s.document.annotations = std::move(marks);
  return s;
}

// Expected values are width, height, minimum width and minimum height. A remembered 5000 × 5000 on
// a 1920 × 1040 work area is cut to 1840 × 960, which is 80 less on each side. On an 800 × 600
// work area the same margin leaves 720 × 520, and the minimum shrinks with it so that it never
// exceeds the window.
TEST(EditorWindowSize, FollowsTheWorkAreaTheImageAndTheRememberedSize) {
  struct Case {
    const char* name;
    float w, h;
    std::optional<QSizeF> work;
    std::optional<WindowSize> remembered;
    EditorWindowSize expected;
  };
  const Case cases[] = {
      {"large image scaled", 3000, 2000, QSizeF(1920, 1040), {}, {1380, 960, 950, 650}},
      {"small image takes the minimum", 400, 300, QSizeF(1920, 1040), {}, {950, 650, 950, 650}},
      {"remembered size within the work area",
       400,
       300,
       QSizeF(1920, 1040),
       WindowSize{5000, 5000},
       {1840, 960, 950, 650}},
      {"small work area", 400, 300, QSizeF(800, 600), {}, {720, 520, 720, 520}},
      {"no display", 400, 300, std::nullopt, WindowSize{5000, 5000}, {1840, 1000, 950, 650}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(editor_window_size(c.w, c.h, c.work, c.remembered), c.expected);
  }
}

// The flag is the wallpaper sheet, which takes room and lowers the fit from 1.12 to 0.8 for the
// same view. A tiny document stops at 2.0 and a huge one at 0.25. A document with a zero side has
// no fit at all, so callers must handle the empty result.
TEST(EditorFit, FitsTheDocumentWithinItsLimits) {
  EXPECT_FLOAT_EQ(*fit_zoom(1200, 700, false, 1000, 500), 1.12F);
  EXPECT_FLOAT_EQ(*fit_zoom(1200, 700, true, 1000, 500), 0.8F);
  EXPECT_FLOAT_EQ(*fit_zoom(1200, 700, false, 50, 50), 2.0F);
  EXPECT_FLOAT_EQ(*fit_zoom(1200, 700, false, 100000, 100000), 0.25F);
  EXPECT_FALSE(fit_zoom(1200, 700, false, 0, 500));
}

TEST(EditorFit, AManualZoomSurvivesARenderButNotAResize) {
  FakePersist persist;
  EditorOpenState s = open_state("");
  s.image = image_of(1000, 500);
  EditorView view(std::move(s), persist.steps());
  view.update_for_render(1200, 700, 1);
  EXPECT_FLOAT_EQ(view.zoom(), 1.12F);
  view.set_editor_zoom(1.5F);
  // The same view size again must not refit, or each repaint would undo the user's zoom.
  view.update_for_render(1200, 700, 1);
  EXPECT_FLOAT_EQ(view.zoom(), 1.5F);
  // One pixel more in height counts as a resize and discards the manual 1.5 for the fitted value.
  view.update_for_render(1200, 701, 1);
  EXPECT_FLOAT_EQ(view.zoom(), 1.12F);
  // The wallpaper tool's sheet takes its room.
  view.set_tool(EditorTool::Wallpaper);
  // The size is unchanged here, so the refit comes from the change of tool alone.
  view.update_for_render(1200, 701, 1);
  EXPECT_FLOAT_EQ(view.zoom(), 0.8F);
  // A zoom that is not a number is refused and reported as false, while a number that is too
  // large, such as 9, is clamped to the maximum.
  EXPECT_FALSE(view.set_editor_zoom(std::numeric_limits<float>::quiet_NaN()));
  view.set_editor_zoom(9);
  EXPECT_FLOAT_EQ(view.zoom(), kMaxZoom);
}

// The counter is the largest number found in ids made of the prefix, an optional plus sign and
// digits. Ids with another form are ignored: "5" has no prefix and "ann-1a" has a trailing letter.
// 4294967296 does not fit in 32 bits, so it is skipped and 7 wins, whereas 4294967295 still
// counts.
TEST(EditorIds, TheCounterContinuesAfterTheLoadedIdsAndServesLayersToo) {
  const std::vector<std::pair<std::vector<std::string>, std::uint32_t>> cases = {
      {{"ann-3", "ann-10", "ann-x", "5"}, 10},    {{"ann-+12"}, 12},
      {{"ann-4294967296", "ann-7"}, 7},           {{"ann-4294967295"}, 4294967295u},
      {{"ann-", "ann-+", "ann--1", "ann-1a"}, 0}, {{}, 0},
  };
  for (const auto& [ids, expected] : cases) {
    std::vector<Annotation> marks;
    for (const auto& id : ids) marks.push_back(rect(id));
    SCOPED_TRACE(::testing::PrintToString(ids));
    EXPECT_EQ(annotation_id_counter(marks), expected);
  }
  FakePersist persist;
  EditorView view(open_state("", {rect("ann-1"), rect("ann-2")}), persist.steps());
  // Layers and marks draw from one counter. After ann-1 and ann-2 the layer takes 3, so the next
  // mark gets 4.
  EXPECT_EQ(view.next_layer_id(1), "layer-1-3");
  EXPECT_EQ(view.next_annotation_id(), "ann-4");
}

TEST(EditorLayers, AnAttachedCaptureTakesTheNextIdAndJoinsTheDocument) {
  FakePersist persist;
  EditorView view(open_state("/shots/a.png", {rect("ann-1"), rect("ann-2")}), persist.steps());
  const QSizeF before = view.document_size();
  // The capture is already 80 high like the screenshot, so it keeps its width and the document
  // grows by exactly 50.
  view.add_image_layer("data:image/png;base64,AAAA", 50, 80, LayerEdge::Right);
  ASSERT_EQ(view.layers().size(), 1u);
  EXPECT_EQ(view.layers().front().id, "layer-1-3");
  EXPECT_EQ(view.next_annotation_id(), "ann-4");
  // Scaled to the screenshot's height beside it, and written with the document.
  EXPECT_EQ(view.document_size(), QSizeF(before.width() + 50, before.height()));
  EXPECT_EQ(view.canvas_snapshot().render.layers.size(), 1u);
  // No canvas refresh is requested between the attachment and this step, so adding the layer has
  // to queue the write by itself.
  persist.advance(500ms);
  ASSERT_EQ(persist.writes.size(), 1u);
  EXPECT_EQ(persist.writes.front().state.layers, view.layers());
}

// Parsing is case-sensitive, so "Pen" is no tool. A stored start tool that is unknown, or that is
// the wallpaper, falls back to Select.
TEST(EditorTools, ParseIsExactAndTheStartToolIsNeverTheWallpaper) {
  EXPECT_EQ(parse_editor_tool("wallpaper"), EditorTool::Wallpaper);
  EXPECT_EQ(parse_editor_tool("crop"), EditorTool::Crop);
  EXPECT_FALSE(parse_editor_tool("Pen"));
  EXPECT_FALSE(parse_editor_tool(""));
  // Each tool's key must parse back to the same tool, so a tool added to the table with a wrong or
  // duplicate key fails here.
  for (std::size_t i = 0; i < kEditorToolCount; ++i) {
    const auto tool = static_cast<EditorTool>(i);
    EXPECT_EQ(parse_editor_tool(editor_tool_info(tool).key), tool);
  }
  EXPECT_EQ(initial_editor_tool("wallpaper"), EditorTool::Select);
  EXPECT_EQ(initial_editor_tool("Pen"), EditorTool::Select);
  EXPECT_EQ(initial_editor_tool("arrow"), EditorTool::Arrow);
  // The style variants are the marks' own changes; the others carry none.
  EXPECT_TRUE(style_change_of(style_change::SetStrokeWidth{4}));
  EXPECT_FALSE(style_change_of(editor_event::SetZoom{2}));
  EXPECT_FALSE(style_change_of(editor_event::SelectTool{EditorTool::Pen}));
}

TEST(EditorImageTest, OpaqueOnlyWhenEveryPixelIsAndLargeImagesAreTiled) {
  EXPECT_TRUE(image_of(4, 4).opaque);
  EXPECT_FALSE(image_of(4, 4, 254).opaque);
  // An image without pixels counts as not opaque, although no pixel in it is transparent.
  EXPECT_FALSE(image_of(0, 0).opaque);
  const EditorImage wide = image_of(20000, 100);
  EXPECT_FALSE(wide.tiles.empty());
  FakePersist persist;
  EditorOpenState s = open_state("");
  s.image = wide;
  EditorView view(std::move(s), persist.steps());
  // The canvas shows tiles, never the one image, for a side above 16384.
  EXPECT_FALSE(view.canvas_snapshot().display_image.image);
  EXPECT_EQ(view.canvas_snapshot().tiles.size(), wide.tiles.size());
}

TEST(EditorUndo, EntriesShareTheMarksThatDidNotChange) {
  FakePersist persist;
  EditorView view(open_state("", {rect("ann-1"), rect("ann-2")}), persist.steps());
  EXPECT_FALSE(view.can_undo() || view.can_redo());
  // This copies a list of shared pointers, not the marks. Replacing slot 1 leaves slot 0 pointing
  // at the very mark the first entry holds, so an undo step costs only the marks that changed. A
  // mark must be replaced like this and not altered in place, since older entries share it.
  AnnotationList next = view.current_annotations();
  next[1] = std::make_shared<const Annotation>(rect("ann-2", 50));
  view.push_undo_snapshot(next);
  // The loaded document is itself the first entry, so one edit makes two. That entry cannot be
  // undone, which is why the second undo below returns false.
  EXPECT_EQ(view.history_size(), 2u);
  EXPECT_EQ(view.current_annotations()[0].get(), next[0].get());
  ASSERT_TRUE(view.undo());
  EXPECT_EQ(view.current_annotations()[0].get(), next[0].get());  // one mark, two entries
  EXPECT_FALSE(view.undo());
  // A new step after an undo drops the redo tail.
  view.push_undo_snapshot({});
  // The loaded state plus the new step. Had the undone entry been kept, there would be three.
  EXPECT_EQ(view.history_size(), 2u);
  EXPECT_FALSE(view.redo());
  EXPECT_TRUE(view.undo());
  EXPECT_TRUE(view.redo());
}

TEST(EditorPersist, ABurstOfEditsIsOneWriteOfTheLastDocumentHalfASecondAfterTheLast) {
  FakePersist persist;
  EditorView view(open_state("/shots/a.png", {rect("ann-1")}), persist.steps());
  view.refresh_canvas();  // the loaded document is already stored
  persist.advance(1000ms);
  EXPECT_TRUE(persist.writes.empty());
  // The edits fall at 1000, 1040 and so on up to 1360 ms. Each refresh comes 40 ms after the one
  // before, well inside the 500 ms delay, so every one pushes the deadline back before it is
  // reached.
  for (int i = 0; i < 10; ++i) {
    view.push_undo_snapshot({std::make_shared<const Annotation>(rect("ann-1", 20 + i))});
    view.refresh_canvas();
    persist.advance(40ms);
  }
  // The loop has left the clock at 1400 ms, so this brings it to 1859, one short of the deadline
  // at 1860.
  persist.advance(459ms);
  EXPECT_TRUE(persist.writes.empty());
  persist.advance(1ms);  // 500 ms after the last edit
  ASSERT_EQ(persist.writes.size(), 1u);
  EXPECT_EQ(persist.writes[0].at, 1000ms + 9 * 40ms + 500ms);
  // The last pass of the loop put the mark at x = 20 + 9 = 29. The nine earlier positions are
  // never written.
  EXPECT_EQ(persist.writes[0].state.annotations, std::vector<Annotation>{rect("ann-1", 29)});
  // An unchanged document schedules nothing.
  view.refresh_canvas();
  persist.advance(1000ms);
  EXPECT_EQ(persist.writes.size(), 1u);
}

// A view without a source path has nowhere to save to. During a drag a refresh queues nothing, so
// half-moved marks stay out of the file; the refresh after the drag starts the delay.
TEST(EditorPersist, NothingWithoutAPathOrDuringADrag) {
  FakePersist persist;
  {
    EditorView view(open_state(""), persist.steps());
    view.push_undo_snapshot({std::make_shared<const Annotation>(rect("ann-1"))});
    view.refresh_canvas();
    persist.advance(1000ms);
    EXPECT_TRUE(persist.writes.empty());
  }
  EditorView view(open_state("/shots/a.png"), persist.steps());
  view.push_undo_snapshot({std::make_shared<const Annotation>(rect("ann-1"))});
  view.moving = true;
  view.refresh_canvas();
  persist.advance(1000ms);
  EXPECT_TRUE(persist.writes.empty());
  view.moving = false;
  view.refresh_canvas();
  persist.advance(500ms);
  EXPECT_EQ(persist.writes.size(), 1u);
}

// The view remembers the document it last scheduled and compares it at the next refresh. After a
// failure that memory is cleared, so a refresh without an edit queues the same document again.
// After an overtaken or equal write it stays, and the refresh queues nothing.
TEST(EditorPersist, AFailedWriteIsScheduledAgainAndASkipIsNot) {
  for (const auto& [result, again] :
       {std::pair{EditorStateWrite::WriteFailed, true}, std::pair{EditorStateWrite::NoEntry, true},
        std::pair{EditorStateWrite::IndexNotRead, true}, std::pair{EditorStateWrite::Overtaken, false},
        std::pair{EditorStateWrite::Equal, false}}) {
    SCOPED_TRACE(static_cast<int>(result));
    FakePersist persist;
    persist.answer = result;
    EditorView view(open_state("/shots/a.png"), persist.steps());
    view.push_undo_snapshot({std::make_shared<const Annotation>(rect("ann-1"))});
    view.refresh_canvas();
    persist.advance(500ms);
    ASSERT_EQ(persist.writes.size(), 1u);
    EXPECT_EQ(view.scheduled_snapshot().has_value(), !again);
    view.refresh_canvas();  // no edit in between
    persist.advance(500ms);
    EXPECT_EQ(persist.writes.size(), again ? 2u : 1u);
  }
}

TEST(EditorPersist, AWriteThatFinishesAfterTheWindowIsGoneIsDropped) {
  FakePersist persist;
  std::function<void(EditorPersistResult)> late;
  EditorPersistSteps steps = persist.steps();
  // Keeps the completion instead of calling it, so the test can call it after the view has been
  // destroyed. Scheduling and cancelling still go through the fake clock.
  steps.write = [&](std::string, PersistedEditorState, std::uint64_t,
                    std::shared_ptr<const std::atomic<bool>>,
                    std::function<void(EditorPersistResult)> done) { late = std::move(done); };
  {
    EditorView view(open_state("/shots/a.png"), steps);
    view.push_undo_snapshot({std::make_shared<const Annotation>(rect("ann-1"))});
    view.refresh_canvas();
    persist.advance(500ms);
  }
  ASSERT_TRUE(late);
  // The completion must not reach into the destroyed view. Under this order of events it has to
  // find out that the view is gone and return.
  late(EditorStateWrite::WriteFailed);  // nothing to clear: no crash, no effect
}

TEST(EditorPersist, TheCloseWritesAtOnceInPlaceOfTheQueuedWrite) {
  FakePersist persist;
  EditorView view(open_state("/shots/a.png", {rect("ann-1")}), persist.steps());
  view.push_undo_snapshot({});
  view.refresh_canvas();
  ASSERT_TRUE(persist.pending);
  // The close cancels the queued call and writes at once. Leaving the queue in place would write
  // the same document a second time later.
  view.flush_on_close();
  EXPECT_FALSE(persist.pending);
  ASSERT_EQ(persist.writes.size(), 1u);
  EXPECT_EQ(persist.writes[0].at, 0ms);
  EXPECT_TRUE(persist.writes[0].state.annotations.empty());
  // The write carries the generation that is current when it is made. A write with an older number
  // can thus be told from a newer one.
  EXPECT_EQ(persist.writes[0].generation, view.persistence().persist_generation->load());
  // After its file was deleted the editor writes nothing back, not even at the close.
  view.push_undo_snapshot({std::make_shared<const Annotation>(rect("ann-2"))});
  view.refresh_canvas();
  // An edit is already queued at this point. Forgetting the path has to stop both that queued
  // write and the one the close would make, or the deleted file's state would be stored again.
  view.forget_source_path();
  view.flush_on_close();
  persist.advance(1000ms);
  EXPECT_EQ(persist.writes.size(), 1u);
}

// Numbered marks carry both a value and the text shown for it. The deletion test checks the text,
// since that is what depends on the numbering style.
Annotation badge(std::string id, double value) {
  return Annotation::Number{std::move(id), 10, 10, value, fmt::format("{}", value), "#FF3B30", "medium"};
}

std::vector<std::string> ids_of(const AnnotationList& list) {
  std::vector<std::string> out;
  for (const auto& mark : list) out.emplace_back(mark->id());
  return out;
}

// Each paste is offset from the clipboard's marks, not from the previous paste, so three pastes
// lie on the same spot. Every paste gets fresh ids, replaces the selection with its own copies and
// adds one history entry.
TEST(EditorMarks, PastedCopiesLieTwelvePixelsOnAreSelectedAndUndoOneByOne) {
  FakePersist persist;
  EditorView view(open_state("", {rect("ann-1", 10), rect("ann-2", 60), rect("ann-3", 110)}),
                  persist.steps());
  std::vector<Annotation> clipboard;
  view.selection = {"ann-3", "ann-1"};
  ASSERT_TRUE(copy_selection(view, clipboard));
  ASSERT_EQ(clipboard.size(), 2u);
  EXPECT_EQ(clipboard[0].id(), "ann-1");  // list order, not selection order
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(paste_annotations(view, clipboard));
  const AnnotationList& marks = view.current_annotations();
  ASSERT_EQ(marks.size(), 9u);
  for (std::size_t i = 3; i < marks.size(); ++i) {
    SCOPED_TRACE(i);
    // The pasted marks follow the three originals in pairs, so indexes 3, 5 and 7 come from the
    // first clipboard mark and 4, 6 and 8 from the second.
    const Annotation& source = clipboard[(i - 3) % 2];
    EXPECT_DOUBLE_EQ(marks[i]->bounds().min_x, source.bounds().min_x + 12);
    EXPECT_DOUBLE_EQ(marks[i]->bounds().min_y, source.bounds().min_y + 12);
  }
  std::vector<std::string> ids = ids_of(marks);
  std::sort(ids.begin(), ids.end());
  // With the ids sorted, duplicates would be neighbours. That unique removes nothing proves all
  // nine ids differ.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(view.selection,
            (std::vector<std::string>{std::string(marks[7]->id()), std::string(marks[8]->id())}));
  EXPECT_EQ(view.history_size(), 4u);
  ASSERT_TRUE(view.undo());
  EXPECT_EQ(view.current_annotations().size(), 7u);
  // A selection that names no mark leaves the clipboard as it was; an empty clipboard pastes nothing.
  view.selection = {"gone"};
  EXPECT_FALSE(copy_selection(view, clipboard));
  EXPECT_EQ(clipboard.size(), 2u);
  EXPECT_FALSE(paste_annotations(view, {}));
  // After three pastes the cursor stood at 3 and the undo moved it to 2. The empty paste must
  // leave it there, because a new entry would have dropped the step that can still be redone.
  EXPECT_EQ(view.history_cursor(), 2u);
  EXPECT_TRUE(view.can_redo());
}

// Numbering runs over the badges in list order and skips other marks. With b1 gone and a start of
// 3 in roman style, b2 becomes III and b3 becomes IV. Deleting the rectangle also relabels the
// badges, here from numbers to letters. The deletion and the relabelling share one history entry.
TEST(EditorMarks, DeletingRenumbersTheRemainingBadgesFromTheStartValue) {
  struct Case {
    const char* name;
    std::vector<std::string> remove;
    double start;
    const char* style;
    std::vector<std::string> left, labels;
  };
  const std::vector<Case> cases = {
      {"the middle badge", {"b2"}, 1, "numeric", {"b1", "r", "b3"}, {"1", "2"}},
      {"the first badge, roman from 3", {"b1"}, 3, "roman", {"r", "b2", "b3"}, {"III", "IV"}},
      {"a rectangle between them", {"r"}, 1, "alpha-lower", {"b1", "b2", "b3"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePersist persist;
    EditorView view(open_state("", {badge("b1", 1), rect("r"), badge("b2", 2), badge("b3", 3)}),
                    persist.steps());
    view.selection = c.remove;
    ASSERT_TRUE(delete_selected_annotations(view, c.start, c.style));
    EXPECT_TRUE(view.selection.empty());
    EXPECT_EQ(view.history_size(), 2u);
    EXPECT_EQ(ids_of(view.current_annotations()), c.left);
    std::vector<std::string> labels;
    for (const auto& mark : view.current_annotations()) {
      if (const auto* b = mark->as<Annotation::Number>()) labels.push_back(b->display_value);
    }
    EXPECT_EQ(labels, c.labels);
  }
  FakePersist persist;
  EditorView view(open_state("", {badge("b1", 1)}), persist.steps());
  // Nothing is selected, so the call reports false and adds no history entry that an undo would
  // appear to do nothing with.
  EXPECT_FALSE(delete_selected_annotations(view, 1, "numeric"));
  EXPECT_EQ(view.history_size(), 1u);
}

// Each Escape ends one thing, innermost first: the crop rectangle, the text being typed (not kept), the
// mark being drawn, then the selection and its move.
TEST(EditorMarks, EscapeEndsTheInnermostThingInProgressFirst) {
  FakePersist persist;
  EditorView view(open_state("", {rect("ann-1")}), persist.steps());
  view.selection = {"ann-1"};
  view.pending_crop = CropRect{10, 10, 40, 30};
  view.inline_text = "ann-2";
  view.in_progress = Annotation(Annotation::Text{});
  cancel_editing(view);
  EXPECT_FALSE(view.pending_crop);
  EXPECT_TRUE(view.inline_text);
  // The typed text and the mark that holds it are one thing in progress, so a single step ends
  // both and leaves the selection for a later one.
  cancel_editing(view);
  EXPECT_FALSE(view.inline_text);
  EXPECT_FALSE(view.in_progress);
  EXPECT_EQ(view.selection, std::vector<std::string>{"ann-1"});
  view.in_progress = rect("ann-3");
  cancel_editing(view);
  EXPECT_FALSE(view.in_progress);
  EXPECT_EQ(view.selection, std::vector<std::string>{"ann-1"});
  view.moving = true;
  cancel_editing(view);
  EXPECT_TRUE(view.selection.empty());
  EXPECT_FALSE(view.moving);
  EXPECT_EQ(view.current_annotations().size(), 1u);
}

// A point maps as window position minus the image's corner, divided by the zoom, with negative
// results raised to 0. For (90, 60) at zoom 2 this is (-5, 5), which gives (0, 5). The far side is
// not limited: (500, 450) gives (200, 200), although the image ends at 100 × 80. Zoom 0 acts as
// 0.0001, so a 1 px offset becomes 10000 and nothing divides by zero.
TEST(EditorCanvasMapping, WindowPointsMapOntoTheImage) {
  const std::optional<QRectF> bounds = QRectF(100, 50, 200, 160);
  struct Case {
    std::optional<QRectF> bounds;
    float zoom;
    QPointF window, image;
  };
  const Case cases[] = {
      {bounds, 2, {90, 60}, {0, 5}},        // 10 px left of the image: its left edge
      {bounds, 2, {140, 30}, {20, 0}},      // above it: its top edge
      {bounds, 2, {500, 450}, {200, 200}},  // no upper clamp
      {bounds, 0, {101, 51}, {10000, 10000}},
      {std::nullopt, 2, {500, 450}, {0, 0}},  // before the first frame
  };
  for (const auto& c : cases) {
    const QPointF p = window_to_image_point(c.bounds, c.zoom, c.window);
    EXPECT_NEAR(p.x(), c.image.x(), 1e-6);
    EXPECT_NEAR(p.y(), c.image.y(), 1e-6);
  }
}

// Padding brings the composition and the inset frame into view. Until the background raster lands
// the flags say it is pending; afterwards the painting moves over the composition. A frame or
// rounded corners alone show the composition without the inset frame, and both switch the soft
// edges off.
TEST(EditorCanvasFlags, TheCompositionFollowsTheWallpaper) {
  struct Case {
    const char* name;
    WallpaperSettings wallpaper;
    bool raster;
    CanvasFlags expected;
  };
  WallpaperSettings padded;
  padded.padding = 40;
  padded.gradient = GradientOption{"sunset", {"#f97316", "#db2777"}, 135};
  WallpaperSettings framed;
  framed.window_frame.style = "macos-dark";
  WallpaperSettings rounded;
  rounded.corners = 12;
  const Case cases[] = {
      {"plain", {}, false, {.soft_edges = true}},
      {"padding, raster pending",
       padded,
       false,
       {.composition_visible = true,
        .framed_inset = true,
        .raster_pending = true,
        .soft_edges = true,
        .image_on_background = true}},
      {"padding, raster ready",
       padded,
       true,
       {.composition_visible = true,
        .framed_inset = true,
        .paint_over_composition = true,
        .overlay_in_composition = true,
        .soft_edges = true,
        .image_on_background = true}},
      {"frame only",
       framed,
       false,
       {.composition_visible = true, .raster_pending = true, .image_on_background = true}},
      {"rounded corners, raster ready",
       rounded,
       true,
       {.composition_visible = true,
        .framed_inset = false,
        .soft_edges = false,
        .image_on_background = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CanvasSnapshot s;
    s.render.wallpaper = c.wallpaper;
    s.display_image.image = std::make_shared<const QImage>(4, 4, QImage::Format_ARGB32);
    // An empty picture is enough, since the flags depend on whether a raster is present and not on
    // its pixels.
    if (c.raster) s.background_raster = render::DisplayImage{std::make_shared<const QImage>(), 1};
    EXPECT_EQ(canvas_flags(s), c.expected);
  }
  WallpaperSettings w;
  w.padding = 5, w.inset = 3.4, w.corners = 2.5, w.spacing = 7, w.background_blur = 3;
  // Lengths are rounded to whole pixels with halves going up: 5 × 1.5 = 7.5 gives 8, and 7 × 1.5 =
  // 10.5 gives 11. The blur is a strength and keeps its fraction, 3 × 1.5 = 4.5.
  const WallpaperSettings scaled = scale_wallpaper_settings(w, 1.5);
  EXPECT_EQ(scaled.padding, 8);
  EXPECT_EQ(scaled.inset, 5);
  EXPECT_EQ(scaled.corners, 4);
  EXPECT_EQ(scaled.spacing, 11);
  EXPECT_EQ(scaled.background_blur, 4.5);
}

// A picture the loader "decoded": one colour, so the canvas's use of it is plain.
render::DisplayImage picture(QColor color) {
  auto image = std::make_shared<QImage>(8, 6, QImage::Format_ARGB32);
  image->fill(color);
  return {std::move(image), render::new_display_image_id()};
}

// The inset band takes the picture's border colour from the first frame, before any stage raster lands:
// none without a band; the dominant colour of the one-pixel border with one.
TEST(EditorEdgeColor, TheBandIsSampledFromThePicturesBorderBeforeTheRasterLands) {
  render::DecodedImage d;
  d.width = 20, d.height = 10;
  d.data.assign(std::size_t{20} * 10 * 4, 255);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const bool border = x == 0 || y == 0 || x == 19 || y == 9;
      std::uint8_t* p = &d.data[(std::size_t{y} * 20 + x) * 4];
      p[0] = border ? 0x10 : 0x80, p[1] = border ? 0x20 : 0x80, p[2] = border ? 0x30 : 0x80;
      // The border has 56 pixels. An average would pull red from 16 up to about 20, so the exact
      // colour expected below holds only if the most frequent one is taken.
      if (x == 0 && y == 0) p[0] = 0xff;  // one odd corner: the dominant colour still wins
    }
  }
  for (const double inset : {0.0, 4.0}) {
    SCOPED_TRACE(inset);
    EditorOpenState state = open_state("");
    state.image = make_editor_image(d);
    state.document.wallpaper.gradient = GradientOption{"g", {"#112233"}, 90};
    state.document.wallpaper.padding = 20;
    state.document.wallpaper.inset = inset;
    EditorView view(std::move(state), {});
    EXPECT_EQ(view.canvas_snapshot().edge_color,
              inset > 0 ? std::optional<std::string>("#102030") : std::nullopt);
  }
}

// Each case follows one background from the request to the loader's answer. A gradient whose id
// names a built-in artwork asks for that artwork and shows nothing until it arrives, while a
// picture has a solid colour to show in the meantime. A gradient with one colour is solid and one
// with several is linear.
TEST(EditorBackground, TheCanvasShowsTheWallpapersOwnBackground) {
  // The id is read from the built-in list, so the cases keep working when the list changes.
  const std::string artwork(builtin_wallpaper_svgs().front().id);
  struct Case {
    const char* name;
    std::optional<GradientOption> gradient;
    std::optional<std::string> background_image;
    std::optional<BackgroundSource> asked;
    std::optional<CanvasBackground::Kind> before_load;  // while loading
    // Two levels matter here: empty means the loader is never answered, false means it answers
    // without a picture.
    std::optional<bool> loads;                          // the loader's answer: a picture, or none
    std::optional<CanvasBackground::Kind> after_load;
    std::string first, last;  // colours of a solid or linear background
  };
  using K = CanvasBackground::Kind;
  using S = BackgroundSource::Kind;
  const Case cases[] = {
      {"none", {}, {}, {}, {}, {}, {}, "", ""},
      {"one colour", GradientOption{"g", {"#112233"}, 90}, {}, {}, K::Solid, {}, K::Solid, "#112233", ""},
      // The colours between the first and the last are not used here.
      {"three colours",
       GradientOption{"g", {"#ff0000", "#00ff00", "#0000ff"}, 45},
       {},
       {},
       K::Linear,
       {},
       K::Linear,
       "#ff0000",
       "#0000ff"},
      {"no colours", GradientOption{"g", {}, 0}, {}, {}, {}, {}, {}, "", ""},
      {"artwork",
       GradientOption{artwork, {}, 0},
       {},
       BackgroundSource{S::Artwork, artwork},
       {},
       true,
       K::Image,
       "",
       ""},
      {"artwork that fails",
       GradientOption{artwork, {}, 0},
       {},
       BackgroundSource{S::Artwork, artwork},
       {},
       false,
       {},
       "",
       ""},
      // A picture wins over the gradient; its stand-in colour shows while it loads or when it fails.
      {"picture", GradientOption{"g", {"#112233"}, 90}, "custom-1", BackgroundSource{S::Picture, "custom-1"},
       K::Solid, true, K::Image, "#18181b", ""},
      {"picture that fails",
       {},
       "/gone.png",
       BackgroundSource{S::Picture, "/gone.png"},
       K::Solid,
       false,
       K::Solid,
       "#18181b",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorOpenState state = open_state("");
    state.document.wallpaper.gradient = c.gradient;
    state.document.wallpaper.background_image = c.background_image;
    EditorView view(std::move(state), {});
    std::vector<BackgroundSource> asked;
    // The view was built before it had a loader, so the request can only come from here on. It is
    // made once, however often the canvas is refreshed.
    view.set_background_loader([&](BackgroundSource s) { asked.push_back(std::move(s)); });
    view.refresh_canvas();  // a second refresh asks nothing more
    // Reads the snapshot afresh at each call, since the loader's answer replaces the background
    // between the checks.
    const auto kind = [&]() -> std::optional<K> {
      const auto& b = view.canvas_snapshot().background;
      return b ? std::optional(b->kind) : std::nullopt;
    };
    EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
    if (c.asked && !asked.empty()) {
      EXPECT_EQ(asked.front(), *c.asked);
    }
    EXPECT_EQ(kind(), c.before_load);
    if (c.loads) view.background_loaded(*c.asked, *c.loads ? std::optional(picture(Qt::red)) : std::nullopt);
    EXPECT_EQ(kind(), c.after_load);
    EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);  // a failed load is not asked again
    if (const auto& b = view.canvas_snapshot().background) {
      // Only pictures are scaled to cover the canvas; solid and linear backgrounds have nothing to
      // scale.
      EXPECT_EQ(b->cover, b->kind == K::Image);
      if (b->kind == K::Image) {
        EXPECT_NE(b->image.image, nullptr);
      } else {
        EXPECT_EQ(b->first, c.first);
      }
      if (b->kind == K::Linear) {
        EXPECT_EQ(b->last, c.last);
      }
    }
  }
}

// The control's position is turned into image pixels by subtracting the image's corner and
// dividing by the zoom: (200 - 100) / 0.5 = 200 across and 36 / 0.5 = 72 high. At the far corner
// 248 + 72 = 320 equals the image height, so touching the edge still counts as inside. One step
// too far, 300 + 200 = 500 against a width of 400, and there is no region.
TEST(EditorZoomBackdrop, ItLiesUnderTheControlOnlyWhileTheControlIsWhollyOverTheImage) {
  const std::optional<QRectF> image = QRectF(100, 50, 200, 160);  // 400 × 320 at zoom 0.5
  struct Case {
    const char* name;
    std::optional<QRectF> control, image;
    float zoom;
    std::optional<ZoomBackdropRegion> expected;
  };
  const Case cases[] = {
      {"inside", QRectF(200, 150, 100, 36), image, 0.5F, ZoomBackdropRegion{200, 200, 200, 72}},
      {"touching the far corner", QRectF(200, 174, 100, 36), image, 0.5F,
       ZoomBackdropRegion{200, 248, 200, 72}},
      {"past the right edge", QRectF(250, 150, 100, 36), image, 0.5F, std::nullopt},
      {"left of the image", QRectF(90, 150, 100, 36), image, 0.5F, std::nullopt},
      {"no control yet", std::nullopt, image, 0.5F, std::nullopt},
      {"no image bounds yet", QRectF(200, 150, 100, 36), std::nullopt, 0.5F, std::nullopt},
      {"empty control", QRectF(200, 150, 0, 36), image, 0.5F, std::nullopt},
      {"zoom 0", QRectF(200, 150, 100, 36), image, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zoom_backdrop_region(c.control, c.image, c.zoom, 400, 320), c.expected);
  }
}

TEST(EditorZoomBackdrop, IsBlurredAndRebuiltOnlyWhenTheRegionChanges) {
  // Left half black, right half white: the blur leaves greys across the seam.
  render::DecodedImage d;
  d.width = 200, d.height = 100;
  // Filling with 255 makes the image white and opaque. The loop then blackens three bytes per
  // pixel on the left and leaves alpha alone.
  d.data.resize(std::size_t{d.width} * d.height * 4, 255);
  for (std::uint32_t y = 0; y < d.height; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) std::fill_n(&d.data[(std::size_t{y} * d.width + x) * 4], 3, 0);
  EditorOpenState state;
  state.image = make_editor_image(d);
  EditorView view(std::move(state), {});
  // The bounds below are the image's own size, so the region's coordinates match image pixels only
  // at zoom 1.
  ASSERT_EQ(view.zoom(), 1);
  const std::optional<QRectF> bounds = QRectF(0, 0, 200, 100);
  EXPECT_TRUE(view.update_zoom_backdrop(QRectF(60, 30, 80, 40), bounds));
  ASSERT_TRUE(view.zoom_backdrop() && view.zoom_backdrop()->image);
  // This refers into the current backdrop, which the later updates replace, so its pixels are
  // checked before any of them.
  const QImage& blurred = *view.zoom_backdrop()->image;
  EXPECT_EQ(blurred.size(), QSize(80, 40));
  // The region starts at x = 60 and the seam lies at 100, so column 40 of the blurred image is the
  // seam. A grey well away from both ends shows that black and white were mixed there.
  const int seam = qGray(blurred.pixel(40, 20));
  EXPECT_GT(seam, 40);
  EXPECT_LT(seam, 215);
  EXPECT_LT(qGray(blurred.pixel(40, 20)), qGray(blurred.pixel(79, 20)));
  // The same region keeps its image; another makes a new one; off the image there is none.
  const std::uint64_t id = view.zoom_backdrop()->id;
  // The result says whether the backdrop changed. An unchanged region gives false and keeps the
  // image, which avoids blurring again at every paint.
  EXPECT_FALSE(view.update_zoom_backdrop(QRectF(60, 30, 80, 40), bounds));
  EXPECT_EQ(view.zoom_backdrop()->id, id);
  EXPECT_TRUE(view.update_zoom_backdrop(QRectF(70, 30, 80, 40), bounds));
  EXPECT_NE(view.zoom_backdrop()->id, id);
  // 150 + 80 = 230 passes the image's width of 200. Losing the backdrop is a change and returns
  // true; asking again while there is none returns false.
  EXPECT_TRUE(view.update_zoom_backdrop(QRectF(150, 30, 80, 40), bounds));
  EXPECT_FALSE(view.zoom_backdrop());
  EXPECT_FALSE(view.update_zoom_backdrop(QRectF(150, 30, 80, 40), bounds));

  // Both replaced images reach the window's release at its next paint, once.
  struct Released : WindowImageRelease {
    std::vector<std::uint64_t> ids;
    void release_image(const render::DisplayImage& image) override { ids.push_back(image.id); }
  } released;
  view.release_retired_images(released);
  ASSERT_EQ(released.ids.size(), 2u);
  // Replaced images are released in the order they were replaced, so the first backdrop comes out
  // first. The second call finds the queue empty and releases nothing twice.
  EXPECT_EQ(released.ids[0], id);
  view.release_retired_images(released);
  EXPECT_EQ(released.ids.size(), 2u);
}

// The block starts 40 px in from every side, and an inset of 30 leaves 10 px of border around it.
// The trimmed picture is thus 140 × 100 of the original 200 × 160.
TEST(EditorContentBounds, BalanceTrimsAUniformBorderDownToItsMargin) {
  // A 40 px white border around a dark 120 × 80 block.
  render::DecodedImage d;
  d.width = 200, d.height = 160;
  d.data.assign(std::size_t{d.width} * d.height * 4, 255);
  for (std::uint32_t y = 40; y < 120; ++y)
    for (std::uint32_t x = 40; x < 160; ++x) std::fill_n(&d.data[(std::size_t{y} * d.width + x) * 4], 3, 30);
  for (const bool balance : {false, true}) {
    SCOPED_TRACE(balance);
    EditorOpenState state;
    state.image = make_editor_image(d);
    state.document.wallpaper.balance = balance;
    EditorView view(std::move(state), {});
    const render::FrameInsets& insets = view.canvas_snapshot().render.frame_insets;
    EXPECT_EQ(insets.enabled, balance);
    // Without balance the insets are switched off, so their values are not compared.
    if (!balance) continue;
    EXPECT_EQ(insets.left, 30);
    EXPECT_EQ(insets.top, 30);
    EXPECT_EQ(insets.right, 30);
    EXPECT_EQ(insets.bottom, 30);
  }
}

}  // namespace
}  // namespace kestrova
