// What an editor hands back when it closes: its document saved into the history entry first, then every
// image it uploaded released once; and the newest of two saves wins whatever order they reach the file in.
#include "app/windows/editor/preview_tasks.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <limits>
#include <set>

#include "app/history/history_store.h"
#include "platform/fs/atomic_file.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Draws nothing and writes each release into the same vector that receives the fixture's "save",
// "shared caches" and "trim", so a test can assert order across all of them.
class ReleaseLog final : public PreviewPainter {
 public:
  explicit ReleaseLog(std::vector<std::string>& events) : events_(events) {}
  void paint_image(const render::DisplayImage&, const QRectF&) override {}
  void paint_quad(const QRectF&, render::Color, double, render::Color, double) override {}
  void paint_path(const QPainterPath&, render::Color) override {}
  void release_image(const render::DisplayImage& image) override {
    events_.push_back("release " + std::to_string(image.id));
  }

 private:
  // A reference, not a copy: the vector must outlive the painter, and entries the test adds
  // elsewhere interleave with the releases.
  std::vector<std::string>& events_;
};

// Tests tell images apart by id alone, so each call must yield a new id; the 2 × 2 pixels are
// never looked at.
render::DisplayImage uploaded() {
  return {std::make_shared<QImage>(2, 2, QImage::Format_ARGB32), render::new_display_image_id()};
}

std::string released(const render::DisplayImage& image) {
  return "release " + std::to_string(image.id);
}

// Only x varies, so the number passed in identifies which document ended up in the entry.
PersistedEditorState document(double x) {
  PersistedEditorState doc;
  doc.annotations.push_back(Annotation::Rectangle{"r", x, 10, 40, 30, "#FF3B30", 3, {}});
  return doc;
}

class PreviewTasks : public ::testing::Test {
 protected:
  // Puts a single entry without editor state on disk, so whatever stored_state() later returns was
  // written by the test's own saves.
  void SetUp() override {
    HistoryItem item;
    item.id = "h1";
    item.original_path = shot();
    ASSERT_TRUE(write_history_items(history_json_path(dir_.path()), {item}).has_value());
  }
  std::string shot() const { return (dir_.path() / "shot.png").string(); }
  // Reads the index from disk on each call and looks at the first entry only. An unreadable index,
  // an empty one and an entry without state all give nullopt, so an empty result alone doesn't
  // tell which it was.
  std::optional<Json> stored_state() {
    auto items = read_history_items(history_json_path(dir_.path()));
    return items && !items->empty() ? items->front().editor_state : std::nullopt;
  }
  EditorPersistence persistence(std::string path) {
    EditorPersistence p;
    p.source_path = std::move(path);
    // x = 25 differs from the x = 5 the close test puts into its canvas state, which shows which
    // of the two documents was saved.
    p.snapshot_state = [] { return document(25); };
    // The generation handle is captured by value because p is a local that is gone by the time the
    // callback runs.
    p.persist_editor_state = [this, gen = p.persist_generation](
                                 const std::string& path, const PersistedEditorState& doc, std::uint64_t g) {
      // Logged before the write is tried, so "save" means the callback ran, not that anything was
      // stored.
      events_.push_back("save");
      return persist_editor_state(history_, path, doc, g, *gen);
    };
    return p;
  }

  // Declared before history_, which is built from its path; members are initialised in declaration
  // order.
  test::TempDir dir_;
  HistoryStore history_{dir_.path()};
  std::vector<std::string> events_;
  EditorCloseSteps steps_{[this] { events_.push_back("shared caches"); },
                          [this] { events_.push_back("trim"); }};
};

TEST_F(PreviewTasks, CloseSavesFirstThenReleasesEveryImageOnce) {
  EditorImages images;
  images.image_pixels = uploaded();
  images.composite_primary = uploaded();
  images.layer_image_lists[0] = {uploaded(), uploaded()};
  images.layer_image_lists[2] = {uploaded()};
  images.redaction_images["blur-1"] = uploaded();
  images.other_images = {uploaded()};
  const render::DisplayImage first_background = uploaded(), background = uploaded();
  // The second install displaces the first background, which has to wait in release_list: no
  // painter is at hand here to release it.
  install_background_render(images, {1, first_background});
  install_background_render(images, {2, background});
  ASSERT_EQ(images.release_list.size(), 1u);  // replaced, not yet released
  EXPECT_TRUE(events_.empty());

  // Collected before the close, which empties the fields read here. It comes to 9 ids: 2 + 1 + 1
  // from the lists, and 5 single images including the replaced background.
  std::set<std::string> expected;
  for (const auto* list : {&images.layer_image_lists[0], &images.layer_image_lists[2], &images.other_images})
    for (const auto& i : *list) expected.insert(released(i));
  for (const auto& i : {*images.image_pixels, *images.composite_primary, images.redaction_images["blur-1"],
                        first_background, background})
    expected.insert(released(i));

  // The preview's cached group raster is one of the uploaded images too.
  PreviewRasterCaches caches;
  ReleaseLog window(events_);
  CanvasRenderState state;
  state.image_width = 100, state.image_height = 80;
  state.annotations = document(5).annotations;
  prepare_preview_raster(window, caches, 0, 0, state, render::Color{0, 0, 1, 1});
  ASSERT_EQ(caches.group_count(), 1u);
  EXPECT_EQ(caches.counters().released, 0u);

  EditorPersistence editor = persistence(shot());
  // Shared with the editor so that the test can still read the flag after the close.
  auto queued = std::make_shared<std::atomic<bool>>(false);
  editor.pending_persist = queued;
  EXPECT_TRUE(release_editor_resources(&images, &editor, &state, caches, window, steps_));

  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front(), "save");
  EXPECT_EQ(events_.back(), "trim");
  EXPECT_TRUE(queued->load());  // the queued background save is cancelled
  // A multiset keeps duplicates, so an image released twice raises the count instead of vanishing.
  std::multiset<std::string> releases;
  for (const auto& e : events_)
    if (e.starts_with("release ")) releases.insert(e);
  // With the 9 uploaded images this expects 10 releases.
  EXPECT_EQ(releases.size(), expected.size() + 1);  // + the group raster
  // Copying into a set drops duplicates; equal sizes mean there were none.
  EXPECT_EQ(std::set<std::string>(releases.begin(), releases.end()).size(), releases.size());  // once each
  for (const auto& e : expected) EXPECT_EQ(releases.count(e), 1u) << e;
  EXPECT_EQ(caches.group_count(), 0u);
  EXPECT_FALSE(images.background_render || images.image_pixels);
  EXPECT_TRUE(images.release_list.empty() && images.redaction_images.empty());
  // The canvas state loses its pixels but keeps its annotation.
  EXPECT_TRUE(state.annotations.size() == 1 && !state.image_pixels);
  // x = 25 shows that the document came from snapshot_state, not from the canvas state's x = 5.
  EXPECT_EQ(stored_state(), write_editor_state(document(25)));
}

TEST_F(PreviewTasks, NotFromHistoryOrAlreadyGoneSavesNothing) {
  EditorImages images;
  const render::DisplayImage pixels = uploaded();
  images.image_pixels = pixels;
  // With an empty source path the persist callback isn't even called: the exact list below has no
  // "save".
  EditorPersistence editor = persistence("");
  PreviewRasterCaches caches;
  ReleaseLog window(events_);
  EXPECT_TRUE(release_editor_resources(&images, &editor, nullptr, caches, window, steps_));
  EXPECT_EQ(events_, (std::vector<std::string>{released(pixels), "shared caches", "trim"}));
  EXPECT_FALSE(stored_state().has_value());

  events_.clear();
  // Without images, editor or state, even the "shared caches" step is left out and only "trim"
  // runs.
  EXPECT_TRUE(release_editor_resources(nullptr, nullptr, nullptr, caches, window, steps_));
  EXPECT_EQ(events_, std::vector<std::string>{"trim"});
}

TEST_F(PreviewTasks, SavesTellAFailureFromASkip) {
  std::atomic<std::uint64_t> latest{0};
  // older is 1 and newer is 2, both drawn before either save, so latest already stands at 2 when
  // generation 1 arrives.
  const std::uint64_t older = ++latest, newer = ++latest;
  EXPECT_EQ(persist_editor_state(history_, shot(), document(70), newer, latest), EditorStateWrite::Written);
  // Arrives late: skipped, the newer document stays.
  EXPECT_EQ(persist_editor_state(history_, shot(), document(40), older, latest), EditorStateWrite::Overtaken);
  EXPECT_EQ(stored_state(), write_editor_state(document(70)));
  // Generation 3 is the newest, but its document matches the stored one, so the result is Equal
  // rather than Written.
  EXPECT_EQ(persist_editor_state(history_, shot(), document(70), ++latest, latest), EditorStateWrite::Equal);

  // The key is the path, byte for byte: another spelling of the same file is no entry.
  for (const std::string& path :
       {std::string("deleted"), (dir_.path() / "." / "shot.png").string(), std::string("h1")}) {
    SCOPED_TRACE(path);
    const auto result = persist_editor_state(history_, path, document(10), ++latest, latest);
    // The three keys are an unknown name, the real path with an extra "." in it, and the entry's
    // own id.
    EXPECT_EQ(result, EditorStateWrite::NoEntry);
    EXPECT_TRUE(editor_state_write_failed(result));
  }
  EXPECT_EQ(stored_state(), write_editor_state(document(70)));

  // The first of two entries with the path holds the document.
  HistoryItem twin;
  twin.id = "h2";
  twin.original_path = shot();
  auto items = read_history_items(history_json_path(dir_.path()));
  // Stops here if the read failed, since items is dereferenced next.
  ASSERT_TRUE(items);
  items->push_back(twin);
  ASSERT_TRUE(write_history_items(history_json_path(dir_.path()), *items).has_value());
  EXPECT_EQ(persist_editor_state(history_, shot(), document(15), ++latest, latest),
            EditorStateWrite::Written);
  items = read_history_items(history_json_path(dir_.path()));
  ASSERT_TRUE(items && items->size() == 2);
  EXPECT_EQ((*items)[0].editor_state, write_editor_state(document(15)));
  EXPECT_FALSE((*items)[1].editor_state.has_value());

  // An index that does not read is a failure, and is left as it was.
  ASSERT_TRUE(platform::write_file_atomically(history_json_path(dir_.path()), "[{\"id\": 1, \"id\": 2}]"));
  const auto unread = persist_editor_state(history_, shot(), document(20), ++latest, latest);
  EXPECT_EQ(unread, EditorStateWrite::IndexNotRead);
  EXPECT_TRUE(editor_state_write_failed(unread));
  // Overtaken and Equal wrote nothing either, yet they don't count as failures: the entry already
  // holds a newer or the same document.
  EXPECT_FALSE(editor_state_write_failed(EditorStateWrite::Overtaken));
  EXPECT_FALSE(editor_state_write_failed(EditorStateWrite::Equal));
}

TEST_F(PreviewTasks, ADocumentWithANumberThatIsNotFiniteIsRefusedAndTheLastOneKept) {
  std::atomic<std::uint64_t> latest{0};
  // Stores x = 70 as the baseline each refused save is compared with.
  persist_editor_state(history_, shot(), document(70), ++latest, latest);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Optional numbers were the quiet case: written as null, they read back as "no value".
  auto text = [](std::optional<double> rotation, std::optional<double> opacity,
                 std::optional<Offset> padding) {
    return Annotation::Text{"t", 1, 2, "hi", 16, "#000", {}, "#fff", opacity, padding, {}, rotation};
  };
  // Covers optional numbers, both coordinates of an offset, and a required field, with NaN and
  // both infinities.
  const std::vector<std::pair<std::string, Annotation>> refused = {
      {"rotation NaN", text(kNaN, {}, {})},
      {"rotation -inf", text(-kInf, {}, {})},
      {"backgroundOpacity inf", text({}, kInf, {})},
      {"backgroundPadding NaN", text({}, {}, Offset{kNaN, 0})},
      {"arrow bendOffset", Annotation::Arrow{"a", {0, 0, 5, 5}, "#000", 2, {}, Offset{0, kInf}}},
      {"required x", Annotation::Rectangle{"r", kNaN, 10, 40, 30, "#FF3B30", 3, {}}},
  };
  // Every try takes a new generation, so it can't be turned away as overtaken. The document also
  // holds a valid rectangle at x = 5: one bad mark refuses the whole document, not just itself.
  for (const auto& [name, mark] : refused) {
    SCOPED_TRACE(name);
    PersistedEditorState doc = document(5);
    doc.annotations.push_back(mark);
    EXPECT_EQ(persist_editor_state(history_, shot(), doc, ++latest, latest), EditorStateWrite::Refused);
    EXPECT_EQ(stored_state(), write_editor_state(document(70)));
  }
  // The same marks with finite numbers are stored and read back as written.
  PersistedEditorState fine = document(5);
  fine.annotations.push_back(text(-45, 0.5, Offset{4, 2}));
  EXPECT_EQ(persist_editor_state(history_, shot(), fine, ++latest, latest), EditorStateWrite::Written);
  ASSERT_TRUE(stored_state());
  // Compares the parsed document rather than its JSON, so an optional number lost on the way out
  // or back would show.
  EXPECT_EQ(read_editor_state(*stored_state()), fine);
}

}  // namespace
}  // namespace kestrova
