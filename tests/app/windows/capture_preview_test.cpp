// The capture preview: its placement, slots, clickable rows, thumbnail crop, auto-dismiss delay and the
// buttons per card state as tables; which cards start a drag, in-process; then the real application's window
// under Xvfb, read back with xwininfo and driven with xdotool and xclip.
#include "app/windows/capture_preview/capture_preview_window.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "app/context/window_registry.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/util/super_fast_hash.h"
#include "app/video/state_file.h"
#include "app/windows/capture_preview/preview_drag.h"
#include "app/windows/capture_preview/preview_layout.h"
#include "platform/x11/compositing.h"
#include "support/app_context_test.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/media_fixtures.h"
#include "support/poll.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(CapturePreviewLayout, WindowBoundsPerCornerAndDisplay) {
  const std::vector<PreviewDisplay> two{{QRectF(0, 0, 1920, 1080), 11, true},
                                        {QRectF(1920, 0, 1280, 1024), 22, false}};
  struct Case {
    const char* name;
    std::vector<PreviewDisplay> displays;
    std::optional<std::int64_t> id;
    const char* corner;
    QRect rect;
    std::optional<std::size_t> display;
  };
  const Case cases[] = {
      {"bottom-right", two, std::nullopt, "bottom-right", QRect(1692, 456, 208, 604), 0},
      {"unknown text", two, std::nullopt, "middle", QRect(1692, 456, 208, 604), 0},
      {"top-left", two, std::nullopt, "top-left", QRect(20, 20, 208, 604), 0},
      {"second display", two, 22, "top-right", QRect(1920 + 1280 - 228, 20, 208, 604), 1},
      {"second display gone", {two[0]}, 22, "bottom-left", QRect(20, 456, 208, 604), 0},
      {"no primary", {two[1]}, std::nullopt, "top-left", QRect(1940, 20, 208, 604), 0},
      {"no display", {}, 22, "bottom-right", QRect(1692, 456, 208, 604), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreviewBounds b = preview_window_bounds(c.displays, c.id, preview_corner(c.corner));
    EXPECT_EQ(b.rect, c.rect);
    EXPECT_EQ(b.display, c.display);
  }
}

TEST(CapturePreviewLayout, SlotsAndClickableRows) {
  std::vector<float> bottom, top;
  for (std::size_t i = 0; i < 4; ++i) {
    bottom.push_back(preview_slot_top(preview_card_slot(i, PreviewCorner::BottomRight)));
    top.push_back(preview_slot_top(preview_card_slot(i, PreviewCorner::TopLeft)));
  }
  EXPECT_THAT(bottom, ::testing::ElementsAre(460, 308, 156, 4));
  EXPECT_THAT(top, ::testing::ElementsAre(4, 156, 308, 460));

  struct Case {
    std::size_t shown;
    PreviewCorner corner;
    double scale;
    std::vector<int> tops;
    int height, radius;
  };
  for (const Case& c : {Case{1, PreviewCorner::BottomRight, 1, {456}, 148, 12},
                        Case{2, PreviewCorner::BottomLeft, 1, {304, 456}, 148, 12},
                        Case{2, PreviewCorner::TopRight, 1, {0, 152}, 148, 12},
                        Case{4, PreviewCorner::TopLeft, 1.5, {0, 228, 456, 684}, 222, 18},
                        Case{0, PreviewCorner::BottomRight, 1, {}, 0, 0}}) {
    SCOPED_TRACE(c.shown);
    const auto rows = preview_region_rows(c.shown, c.corner, c.scale);
    std::vector<int> tops;
    for (const PreviewRegionRow& row : rows) {
      tops.push_back(row.rect.top());
      EXPECT_EQ(row.rect.height(), c.height);
      EXPECT_EQ(row.rect.width(), static_cast<int>(std::lround(208 * c.scale)));
      EXPECT_EQ(row.radius, c.radius);
    }
    EXPECT_EQ(tops, c.tops);
    // The cards' own outlines, for a window without a compositor: each row less its 4 px margin.
    const auto outlines = preview_card_outlines(c.shown, c.corner, c.scale);
    ASSERT_EQ(outlines.size(), rows.size());
    const auto px = [&c](double v) { return static_cast<int>(std::lround(v * c.scale)); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(outlines[i].rect, QRect(px(4), rows[i].rect.top() + px(4), px(200), px(140)));
      EXPECT_EQ(outlines[i].radius, px(8));
    }
  }
}

TEST(CapturePreviewLayout, ThumbnailCropIsTheCentredTenBySeven) {
  struct Case {
    std::uint32_t w, h;
    QRect crop;
  };
  for (const Case& c : {Case{1000, 700, QRect(0, 0, 1000, 700)}, Case{1920, 1080, QRect(188, 0, 1543, 1080)},
                        Case{300, 1000, QRect(0, 395, 300, 210)}, Case{1, 1, QRect(0, 0, 1, 1)}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(thumbnail_crop(c.w, c.h), c.crop);
  }
}

TEST(CapturePreviewLayout, AutoDismissDelay) {
  struct Case {
    bool enabled;
    double seconds;
    std::optional<std::chrono::nanoseconds> delay;
  };
  for (const Case& c :
       {Case{true, 0, std::nullopt}, Case{true, -1, std::nullopt}, Case{true, NAN, std::nullopt},
        Case{true, INFINITY, std::nullopt}, Case{true, 1e-10, std::nullopt}, Case{true, 1e300, std::nullopt},
        Case{false, 10, std::nullopt}, Case{true, 0.5, 500ms}, Case{true, 1e-9, 1ns}, Case{true, 10, 10s}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(auto_dismiss_delay(c.enabled, c.seconds), c.delay);
  }
}

// A preview that could not be shown names one capture by its kind.
TEST(CapturePreviewLayout, UnavailableTextPerCards) {
  PreviewCard shot, recording;
  recording.is_video = true;
  struct Case {
    std::vector<PreviewCard> cards;
    std::string_view text;
  };
  const Case cases[] = {
      {{shot}, "The screenshot was saved, but its preview could not be opened."},
      {{recording}, "The recording was saved, but its preview could not be opened."},
      {{recording, shot}, "The saved previews could not be opened."},
      {{}, "The saved previews could not be opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(preview_unavailable_text(c.cards), c.text);
  }
}

TEST(CapturePreviewLayout, RecordingFramePositionsWrapAtTheDuration) {
  struct Case {
    bool first;
    double elapsed, duration, position;
  };
  for (const Case& c :
       {Case{true, 5, 2, 0}, Case{false, 0.5, 2, 0.5}, Case{false, 2, 2, 0}, Case{false, 5.25, 2, 1.25},
        Case{false, 3, 0, 0}, Case{false, 3, NAN, 0}, Case{false, 3, INFINITY, 0}, Case{false, -1, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.elapsed << " of " << c.duration);
    EXPECT_DOUBLE_EQ(recording_frame_position(c.first, c.elapsed, c.duration), c.position);
  }
}

// What each card state draws over its picture, in drawing order, and which of it a click may start.
// The corners hold close, delete and (screenshots) copy and upload, or (recordings) Show in Folder; the
// centre column holds the pills and the saving label; the display button needs two displays.
TEST(CapturePreviewLayout, ButtonsPerCardState) {
  using B = CardButton;
  auto drawn = [](const std::vector<CardButtonState>& states) {
    std::vector<B> out;
    for (const CardButtonState& s : states) out.push_back(s.button);
    return out;
  };
  auto enabled = [](const std::vector<CardButtonState>& states) {
    std::vector<B> out;
    for (const CardButtonState& s : states)
      if (s.enabled) out.push_back(s.button);
    return out;
  };
  auto running = [](const std::vector<CardButtonState>& states) {
    std::vector<B> out;
    for (const CardButtonState& s : states)
      if (s.running) out.push_back(s.button);
    return out;
  };
  PreviewCard idle;
  PreviewCard saving;
  saving.saving = true;
  PreviewCard deleting;
  deleting.deleting = true;
  PreviewCard uploading;
  uploading.transferring = true;
  PreviewCard copying;
  copying.copying = true;
  PreviewCard done;
  done.copied_at = PreviewClock::now();
  PreviewCard video;
  video.is_video = true;
  PreviewCard exporting = video;
  exporting.transferring = true;
  PreviewCard video_saving = video;
  video_saving.saving = true;
  struct Case {
    const char* name;
    const PreviewCard& card;
    bool preset, any_copying;
    std::size_t displays;
    std::vector<B> drawn, enabled, running;
  };
  const Case cases[] = {
      {"idle",
       idle,
       false,
       false,
       1,
       {B::Close, B::Delete, B::Copy, B::Upload, B::Edit},
       {B::Close, B::Delete, B::Copy, B::Upload, B::Edit},
       {}},
      {"idle with preset, two displays",
       idle,
       true,
       false,
       2,
       {B::Close, B::Delete, B::Copy, B::Upload, B::Display, B::Polish, B::Edit},
       {B::Close, B::Delete, B::Copy, B::Upload, B::Display, B::Polish, B::Edit},
       {}},
      {"another card copying",
       idle,
       true,
       true,
       1,
       {B::Close, B::Delete, B::Copy, B::Upload, B::Edit},
       {B::Close, B::Delete, B::Upload, B::Edit},
       {}},
      {"saving: only the label in the centre, close still works",
       saving,
       true,
       false,
       1,
       {B::Close, B::Delete, B::Copy, B::Upload, B::Saving},
       {B::Close},
       {}},
      {"deleting", deleting, true, false, 1, {B::Close, B::Delete, B::Copy, B::Upload}, {}, {B::Delete}},
      {"uploading", uploading, true, false, 1, {B::Close, B::Delete, B::Copy, B::Upload}, {}, {B::Upload}},
      {"copying", copying, true, true, 1, {B::Close, B::Delete, B::Copy, B::Upload}, {}, {B::Copy}},
      {"done", done, true, false, 1, {B::Close, B::Delete, B::Copy, B::Upload}, {}, {}},
      {"recording",
       video,
       true,
       false,
       1,
       {B::Close, B::Delete, B::ShowInFolder, B::CopyRecording, B::Edit},
       {B::Close, B::Delete, B::ShowInFolder, B::CopyRecording, B::Edit},
       {}},
      {"recording exporting",
       exporting,
       true,
       false,
       2,
       {B::Close, B::Delete, B::ShowInFolder, B::Display, B::Exporting, B::CancelExport},
       {B::ShowInFolder, B::Display, B::CancelExport},
       {}},
      {"recording saving",
       video_saving,
       false,
       false,
       1,
       {B::Close, B::Delete, B::ShowInFolder, B::Saving},
       {B::Close, B::ShowInFolder},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto states = card_buttons(c.card, c.preset, c.any_copying, c.displays);
    EXPECT_EQ(drawn(states), c.drawn);
    EXPECT_EQ(enabled(states), c.enabled);
    EXPECT_EQ(running(states), c.running);
  }

  struct Text {
    B button;
    const PreviewCard& card;
    std::string label, icon, tooltip;
  };
  for (const Text& t : {
           Text{B::Close, idle, "", "x", "Close preview"},
           Text{B::Delete, idle, "", "trash-2", "Delete screenshot"},
           Text{B::Delete, video, "", "trash-2", "Delete recording"},
           Text{B::Delete, deleting, "", "trash-2", "Deleting…"},
           Text{B::Copy, idle, "", "copy", "Copy"},
           Text{B::Copy, copying, "", "copy", "Copying…"},
           Text{B::ShowInFolder, video, "", "folder-open", "Show in Folder"},
           Text{B::Upload, uploading, "", "cloud-upload", "Upload to Cloud"},
           Text{B::Display, idle, "", "monitor", "Move previews to another display"},
           Text{B::CopyRecording, video, "Copy", "", "Copy"},
           Text{B::Exporting, exporting, "Exporting...", "", "Exporting..."},
           Text{B::Saving, saving, "Saving capture…", "", ""},
           Text{B::Saving, video_saving, "Saving recording…", "", ""},
           Text{B::Polish, idle, "Polish", "", "Copy with \"Sunset\""},
           Text{B::Edit, idle, "Edit", "", ""},
           Text{B::CancelExport, exporting, "Cancel", "", "Cancel"},
       }) {
    SCOPED_TRACE(t.tooltip + t.label);
    EXPECT_EQ(card_button_label(t.button, t.card), t.label);
    EXPECT_EQ(card_button_icon(t.button), t.icon);
    EXPECT_TRUE(t.icon.empty() || lookup_icon_path(t.icon).has_value()) << "no icon " << t.icon;
    EXPECT_EQ(card_button_tooltip(t.button, t.card, "Sunset"), t.tooltip);
    EXPECT_EQ(is_centre_item(t.button), t.icon.empty());
  }
  EXPECT_EQ(preview_display_menu_id(42), "preview-display-menu-42");
}

// The display menu's rows: one per display, the chosen display checked (the configured one when
// connected, else the primary, else the first).
TEST(CapturePreviewLayout, DisplayMenuRows) {
  const PreviewDisplay primary{QRectF(0, 0, 1920, 1080), 11, true},
      side{QRectF(1920, 0, 1280, 1024), 22, false};
  struct Case {
    const char* name;
    std::vector<PreviewDisplay> displays;
    std::optional<std::int64_t> id;
    std::vector<std::string> labels;
    std::size_t checked;
  };
  const Case cases[] = {
      {"one display", {primary}, std::nullopt, {"Display 1 (Primary)"}, 0},
      {"two, none chosen", {side, primary}, std::nullopt, {"Display 1", "Display 2 (Primary)"}, 1},
      {"two, the side one chosen", {primary, side}, 22, {"Display 1 (Primary)", "Display 2"}, 1},
      {"chosen one gone", {side, primary}, 33, {"Display 1", "Display 2 (Primary)"}, 1},
      {"no primary", {side, side}, std::nullopt, {"Display 1", "Display 2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> labels;
    std::vector<std::size_t> checked;
    const auto rows = preview_display_rows(c.displays, c.id);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      labels.push_back(rows[i].label);
      if (rows[i].checked) checked.push_back(i);
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(checked, std::vector<std::size_t>{c.checked});
  }
}

// ---- The application's window

// A press on a card's empty part and a move past the drag distance: a screenshot card goes out as a drag
// (traced "preview drag-out"; Qt's offscreen platform ends it at once), a recording card starts none.
class CapturePreviewCardDrag : public test::AppContextTest {
 protected:
  // Lets the window place its card and the card's background work end.
  static void settle() {
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  std::size_t drags_after_gesture() {
    settle();
    auto* preview = context_.windows.get(WindowKind::CapturePreview);
    if (preview == nullptr) return 0;
    const QPointF press(24, kPreviewWindowHeight - 74), moved(64, kPreviewWindowHeight - 50);
    for (auto [type, at, buttons] : {std::tuple{QEvent::MouseButtonPress, press, Qt::LeftButton},
                                     std::tuple{QEvent::MouseMove, moved, Qt::LeftButton},
                                     std::tuple{QEvent::MouseButtonRelease, moved, Qt::NoButton}}) {
      QMouseEvent event(type, at, preview->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(preview, &event);
    }
    QCoreApplication::processEvents();
    const auto lines = test::trace_texts(trace_);
    return static_cast<std::size_t>(std::ranges::count(lines, std::string("preview drag-out")));
  }
  void SetUp() override {
    AppContextTest::SetUp();
    trace_ = dir_.path() / "trace";
    ::setenv("KESTROVA_APP_TRACE_FILE", trace_.c_str(), 1);
    context_.trace = AppTrace::from_environment();
  }
  void TearDown() override {
    context_.windows.close(WindowKind::CapturePreview);
    ::unsetenv("KESTROVA_APP_TRACE_FILE");
  }
  std::filesystem::path trace_;
};

TEST_F(CapturePreviewCardDrag, ARecordingCardStartsNoDragWhereAScreenshotCardDoes) {
  show_recording_preview(context_, dir_.path() / "recording");
  EXPECT_EQ(drags_after_gesture(), 0u);
  context_.windows.close(WindowKind::CapturePreview);

  const auto png = dir_.path() / "shot.png";
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  show_capture(context_, png, std::nullopt);
  EXPECT_EQ(drags_after_gesture(), 1u);
}

// The ghost under the pointer: the card's size at the display's scale, rounded corners left clear, the
// thumbnail (or the card's colour without one) at 90 % opacity.
TEST_F(CapturePreviewCardDrag, TheGhostIsTheRoundedCardAtNinetyPercent) {
  QImage thumbnail(kPreviewCardWidth, kPreviewCardHeight, QImage::Format_ARGB32);
  thumbnail.fill(QColor(0, 0, 255));
  const QColor empty(40, 40, 40);
  for (const double scale : {1.0, 2.0}) {
    for (const bool with_thumbnail : {true, false}) {
      SCOPED_TRACE(testing::Message() << scale << (with_thumbnail ? " thumbnail" : " empty"));
      const QPixmap ghost = preview_drag_ghost(with_thumbnail ? thumbnail : QImage(), scale, empty);
      EXPECT_EQ(ghost.deviceIndependentSize(), QSizeF(kPreviewCardWidth, kPreviewCardHeight));
      const QImage image = ghost.toImage();
      EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // a rounded corner
      const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
      EXPECT_NEAR(middle.alpha(), 230, 2);
      const QColor shown = with_thumbnail ? QColor(0, 0, 255) : empty;
      EXPECT_NEAR(middle.blue(), shown.blue(), 3);
      EXPECT_NEAR(middle.red(), shown.red(), 3);
    }
  }
}

// The drag offers the path and the PNG; the file is read only when a target asks for the PNG, so a capture
// removed before that gives no bytes.
TEST_F(CapturePreviewCardDrag, TheDraggedPictureIsReadOnlyWhenATargetAsksForIt) {
  const auto png = dir_.path() / "shot.png";
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  PreviewDragData data(png);
  EXPECT_EQ(data.urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(png.string()))});
  EXPECT_TRUE(data.hasFormat("image/png"));
  EXPECT_EQ(data.data("image/png").toStdString(), bytes);

  PreviewDragData later(png);
  std::filesystem::remove(png);
  EXPECT_TRUE(later.data("image/png").isEmpty());
  EXPECT_EQ(later.urls().size(), 1);
}

// A recording card's Copy with a fake exporter: the progress bar while it runs, then the exported file on
// the clipboard as a file list, or nothing at all when cancelled.
class CapturePreviewRecordingCopy : public test::AppContextTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "config");
    std::ofstream(dir_.path() / "config" / "config.json")
        << R"({"onboarding":{"completed":true},"preview":{"autoDismissSeconds":0}})";
    AppContextTest::SetUp();
    QGuiApplication::clipboard()->setText("before");
  }
  void TearDown() override { context_.windows.close(WindowKind::CapturePreview); }

  // The preview holding one recording card, its exporter replaced.
  std::pair<CapturePreviewWindow*, std::uint64_t> recording_card(RecordingCopyExporter exporter) {
    show_recording_preview(context_, dir_.path() / "recording");
    // The registry names the window once it is mapped.
    CapturePreviewWindow* preview = nullptr;
    EXPECT_TRUE(pump_until([&] {
      preview = dynamic_cast<CapturePreviewWindow*>(context_.windows.get(WindowKind::CapturePreview));
      return preview != nullptr;
    }));
    if (preview == nullptr) return {nullptr, 0};
    preview->set_recording_exporter(std::move(exporter));
    return {preview, preview->cards().back().id};
  }
  template <class Pred>
  static bool pump_until(Pred done) {
    return test::poll(
        [&] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          return done();
        },
        20s, 1ms);
  }
  static QList<QUrl> clipboard_urls() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data == nullptr ? QList<QUrl>{} : data->urls();
  }
};

// Reports a quarter done, then waits for Cancel.
std::expected<std::filesystem::path, std::string> export_until_cancelled(
    const std::filesystem::path&, const RecordingCopyProgress& report) {
  report.progress(0.25f);
  (void)test::poll([&] { return report.cancelled(); }, 20s, 1ms);
  return std::unexpected(std::string("the export was cancelled"));
}

TEST_F(CapturePreviewRecordingCopy, CancelRemovesTheBarAndSaysNothing) {
  auto [preview, id] = recording_card(export_until_cancelled);
  ASSERT_NE(preview, nullptr);
  preview->begin_video_copy(id);
  const PreviewCard* card = preview->find_card(id);
  ASSERT_TRUE(pump_until([&] { return card->export_progress && card->export_progress->load() == 250; }));
  EXPECT_TRUE(card->transferring);
  // The bar's track runs along the card 40 px above its bottom, a quarter of it filled.
  pump_until([&] { return card->hover >= 1; });
  const QImage shot = preview->grab().toImage();
  const int y = static_cast<int>(*card->top) + kPreviewCardHeight - 43;
  const QColor filled = shot.pixelColor(4 + 8 + 20, y), empty = shot.pixelColor(4 + 8 + 150, y);
  EXPECT_GT(filled.blue(), filled.red() + 60) << "fill " << filled.name().toStdString();
  EXPECT_LT(std::abs(empty.red() - empty.blue()), 20) << "track " << empty.name().toStdString();

  preview->cancel_export(id);
  ASSERT_TRUE(pump_until([&] { return !card->transferring; }));
  EXPECT_FALSE(card->export_progress);
  EXPECT_FALSE(card->copied_at);
  EXPECT_TRUE(card->shown());
  EXPECT_THAT(notifier_->shown, ::testing::IsEmpty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

TEST_F(CapturePreviewRecordingCopy, DonePutsTheExportedFileOnTheClipboardAndTheCardLeaves) {
  const std::filesystem::path exported = dir_.path() / "recording-exported.mp4";
  auto [preview, id] = recording_card(
      [exported](const std::filesystem::path&,
                 const RecordingCopyProgress& r) -> std::expected<std::filesystem::path, std::string> {
        std::ofstream(exported) << "mp4";
        r.progress(1);
        return exported;
      });
  ASSERT_NE(preview, nullptr);
  preview->begin_video_copy(id);
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(exported.string()));
  ASSERT_TRUE(pump_until([&] { return clipboard_urls() == QList<QUrl>{url}; }));
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files"),
            "copy\n" + url.toEncoded());
  EXPECT_THAT(notifier_->shown, ::testing::IsEmpty());
  EXPECT_TRUE(preview->find_card(id)->copied_at);
  // The done mark shows for 800 ms; the last card's leave closes the window.
  EXPECT_TRUE(pump_until([&] { return !context_.windows.is_open(WindowKind::CapturePreview); }));
}

TEST_F(CapturePreviewRecordingCopy, FailuresAndACardPushedOutMeanwhile) {
  struct Case {
    const char* name;
    std::expected<std::filesystem::path, std::string> result;
    bool push_out;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"export error", std::unexpected(std::string("disk full")), false, {"Export failed / disk full"}},
      {"not a file the clipboard can name",
       std::filesystem::path("relative.mp4"),
       false,
       {"Copy failed / could not put the recording on the clipboard"}},
      {"card pushed out", dir_.path() / "recording-exported.mp4", true, {}},
  };
  const auto png = dir_.path() / "shot.png";
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifier_->shown.clear();
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto [preview, id] = recording_card(
        [result = c.result, release, returned](const std::filesystem::path&, const RecordingCopyProgress&) {
          (void)test::poll([&] { return release->load(); }, 20s, 1ms);
          returned->store(true);
          return result;
        });
    ASSERT_NE(preview, nullptr);
    preview->begin_video_copy(id);
    // Four captures push the exporting card out; it stays listed while it fades.
    if (c.push_out)
      for (int i = 0; i < 4; ++i) show_capture(context_, png, std::nullopt);
    release->store(true);
    ASSERT_TRUE(pump_until([&] { return returned->load(); }));
    // The export's end is posted to the window; let it and anything after it arrive.
    const auto settled = std::chrono::steady_clock::now() + 500ms;
    pump_until([&] { return std::chrono::steady_clock::now() > settled; });
    if (const PreviewCard* card = preview->find_card(id)) {
      EXPECT_FALSE(card->transferring);
    }
    EXPECT_EQ(notifier_->shown, c.notices);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    context_.windows.close(WindowKind::CapturePreview);
    QCoreApplication::processEvents();
  }
}

// A playing recording card makes the blurred copy, the costly part of a frame, only while it is hovered:
// the frames after the pointer enters carry one, those after it leaves do not.
TEST_F(CapturePreviewRecordingCopy, FramesCarryABlurredCopyOnlyWhileHovered) {
  show_recording_preview(context_, test::gop_video());
  CapturePreviewWindow* preview = nullptr;
  ASSERT_TRUE(pump_until([&] {
    preview = dynamic_cast<CapturePreviewWindow*>(context_.windows.get(WindowKind::CapturePreview));
    return preview != nullptr && !preview->cards().back().thumbnail.isNull();
  }));
  const std::uint64_t id = preview->cards().back().id;
  // The next frame the card shows, at most a few seconds away at 8 a second.
  auto next_frame = [&] {
    const qint64 shown = preview->find_card(id)->thumbnail.cacheKey();
    EXPECT_TRUE(pump_until([&] { return preview->find_card(id)->thumbnail.cacheKey() != shown; }));
    return preview->find_card(id);
  };
  EXPECT_TRUE(next_frame()->blurred_thumbnail.isNull());
  const QPointF inside(100, *preview->find_card(id)->top + 20);
  QMouseEvent move(QEvent::MouseMove, inside, preview->mapToGlobal(inside), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(preview, &move);
  ASSERT_TRUE(preview->find_card(id)->pointer_inside);
  next_frame();  // asked for before the pointer came, maybe
  EXPECT_FALSE(next_frame()->blurred_thumbnail.isNull());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(preview, &leave);
  next_frame();
  EXPECT_TRUE(next_frame()->blurred_thumbnail.isNull());
}

// A capture still being saved shows "Saving capture…" in its centre while hovered and refuses Edit; once
// the capture flow drops its end of the channel the label goes and Edit takes its place.
class CapturePreviewSaving : public CapturePreviewRecordingCopy {};

TEST_F(CapturePreviewSaving, TheSavingLabelShowsUntilTheCaptureIsSaved) {
  const auto png = dir_.path() / "shot.png";
  QImage image(400, 280, QImage::Format_RGB32);
  image.fill(qRgb(30, 120, 200));
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  auto [sender, receiver] = OneSlotChannel<bool>::make();
  show_capture(context_, png, std::move(receiver));
  CapturePreviewWindow* preview = nullptr;
  ASSERT_TRUE(pump_until([&] {
    preview = dynamic_cast<CapturePreviewWindow*>(context_.windows.get(WindowKind::CapturePreview));
    return preview != nullptr && !preview->cards().back().thumbnail_pending;
  }));
  const std::uint64_t id = preview->cards().back().id;
  const PreviewCard* card = preview->find_card(id);
  const QPointF centre(4 + 100, *card->top + 70);
  QMouseEvent move(QEvent::MouseMove, centre, preview->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(preview, &move);
  ASSERT_TRUE(pump_until([&] { return card->hover >= 1; }));
  // Left of the centre, the wide label's padding shows its own colour; the narrow Edit pill does not reach
  // there, so the picture (blue under the scrim) shows instead.
  const QColor label = current_theme_palette()[26];
  auto label_left_of_centre = [&] {
    const QImage shot = preview->grab().toImage();
    int matches = 0;
    for (int dx = 30; dx <= 80; ++dx) {
      const QColor c = shot.pixelColor(static_cast<int>(centre.x()) - dx, static_cast<int>(centre.y()));
      if (std::abs(c.red() - label.red()) + std::abs(c.green() - label.green()) +
              std::abs(c.blue() - label.blue()) <
          12)
        ++matches;
    }
    return matches;
  };
  EXPECT_TRUE(card->saving);
  EXPECT_GE(label_left_of_centre(), 3);
  preview->open_card_in_editor(id);
  EXPECT_TRUE(card->shown()) << "Edit acts while saving";

  { const auto dropped = std::move(sender); }
  ASSERT_TRUE(pump_until([&] { return !card->saving; }));
  EXPECT_EQ(label_left_of_centre(), 0);
  preview->open_card_in_editor(id);
  EXPECT_FALSE(card->shown());
}

// Captures published in one turn of the event loop, before the preview is mapped, land in one window.
TEST_F(CapturePreviewSaving, CapturesBeforeTheWindowMapsShareIt) {
  const auto png = dir_.path() / "shot.png";
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  show_capture(context_, png, std::nullopt);
  show_capture(context_, png, std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    auto* preview = dynamic_cast<CapturePreviewWindow*>(context_.windows.get(WindowKind::CapturePreview));
    return preview != nullptr && preview->presented();
  }));
  std::size_t windows = 0, cards = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* preview = dynamic_cast<CapturePreviewWindow*>(w)) ++windows, cards += preview->cards().size();
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(cards, 2u);
}

// The real export a recording's Copy runs: the project as edited (here a GIF at the clip's own size),
// written beside the project as "{name}-exported".
TEST(CapturePreviewRecordingExport, ExportsTheProjectAsEditedBesideIt) {
  test::TempDir dir;
  const std::filesystem::path project = dir.path() / "Demo.kestrova";
  std::filesystem::create_directories(project);
  std::string error;
  ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=1", "-c:v",
                                "libx264", "-pix_fmt", "yuv420p", (project / "recording.mov").string()},
                               &error))
      << error;
  VideoEditorState state;
  state.export_settings.format = "gif";
  state.export_settings.resolution = "original";
  state.wallpaper.enabled = false;
  ASSERT_TRUE(save_editor_state(project, state, KeepCameraSegments::No));

  std::vector<float> progress;
  const auto exported = export_recording_copy(
      project, {.progress = [&](float f) { progress.push_back(f); }, .cancelled = [] { return false; }});
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, dir.path() / "Demo-exported.gif");
  test::Subprocess probe({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                          "csv=p=0", exported->string()});
  EXPECT_EQ(probe.read_rest(60s), "gif\n");
  (void)probe.wait(60s);
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
}

struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
  bool operator==(const Geometry&) const = default;
};

class CapturePreviewApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    std::filesystem::create_directories(sandbox_.config_dir());
    capture_ = sandbox_.root() / "capture.png";
    QImage image(400, 280, QImage::Format_RGB32);
    image.fill(qRgb(30, 120, 200));
    ASSERT_TRUE(image.save(QString::fromStdString(capture_.string())));
  }

  void write_settings(const std::string& preview) {
    std::ofstream(sandbox_.config_dir() / "config.json")
        << R"({"onboarding":{"completed":true},"preview":)" << preview << "}";
  }

  std::unique_ptr<test::Subprocess> start(const std::vector<std::string>& args) {
    test::SubprocessOptions options = sandbox_.gui_options();
    for (const auto& [key, value] : x_.env()) options.env[key] = value;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    std::vector<std::string> argv{KESTROVA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<test::Subprocess>(argv, options);
  }

  test::CommandResult xwininfo(std::vector<std::string> extra) {
    std::vector<std::string> argv{"xwininfo", "-name", "Kestrova capture preview"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::run_command(argv, x_.env());
  }

  // The mapped preview's geometry and shape extents; none while it is not viewable.
  std::optional<std::pair<Geometry, Geometry>> mapped_preview() {
    const test::CommandResult info = xwininfo({"-shape"});
    if (info.exit_code != 0 || info.out.find("IsViewable") == std::string::npos) return std::nullopt;
    auto number = [&info](const char* label) {
      std::smatch m;
      const std::regex re(std::string(label) + R"(:\s+(-?\d+))");
      return std::regex_search(info.out, m, re) ? std::stoi(m[1]) : -1;
    };
    std::smatch m;
    if (!std::regex_search(info.out, m,
                           std::regex(R"(Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))")))
      return std::nullopt;
    const Geometry g{number("Width"), number("Height"), number("Absolute upper-left X"),
                     number("Absolute upper-left Y")};
    const Geometry s{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return std::pair(g, s);
  }

  // Clicks where the pointer rests until the preview traces a copy (a click may land before the buttons
  // show), then the clipboard's PNG as xclip reads it (RGB32; null when none).
  QImage click_until_copied_and_paste(test::Subprocess& app) {
    const bool copied = test::poll(
        [&] {
          test::run_command({"xdotool", "click", "1"}, x_.env());
          return test::wait_for_trace(sandbox_.app_trace(), "preview", "copied", 300ms).has_value();
        },
        20s);
    EXPECT_TRUE(copied) << app.stderr_text();
    const test::CommandResult png =
        test::run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, x_.env());
    QImage pasted;
    pasted.loadFromData(reinterpret_cast<const uchar*>(png.out.data()), static_cast<int>(png.out.size()));
    return pasted.convertToFormat(QImage::Format_RGB32);
  }

  test::XvfbServer x_{1920, 1080};
  test::GuiSandbox sandbox_;
  std::filesystem::path capture_;
};

TEST_F(CapturePreviewApp, OpensAtItsCornerWithOneClickableRow) {
  struct Case {
    const char* settings;
    Geometry window;
  };
  for (const Case& c : {Case{R"({"autoDismissSeconds":0})", {208, 604, 1692, 456}},
                        Case{R"({"corner":"top-left","autoDismissSeconds":0})", {208, 604, 20, 20}}}) {
    SCOPED_TRACE(c.settings);
    write_settings(c.settings);
    auto app = start({"--preview-window", "capture-preview", capture_.string()});
    std::optional<std::pair<Geometry, Geometry>> seen;
    ASSERT_TRUE(
        test::poll([&] { return (seen = mapped_preview()).has_value() && seen->first == c.window; }, 20s))
        << app->stderr_text() << xwininfo({"-shape"}).out;
    // No compositing manager: the window is shaped to the card itself, its margin would show black.
    const int row_top = c.window.y == 20 ? 0 : 456;
    EXPECT_EQ(seen->second, (Geometry{200, 140, 4, row_top + 4}));
  }
}

// Over a light desktop, with and without a compositing manager: an ARGB window over the card's row whose
// margin shows the card's shadow (10 % black, blurred, 1 px down), or an opaque window shaped to the card
// that leaves the desktop around it as it was. A compositing manager that stops while the preview is up
// leaves it shaped to the card; one that starts again brings the shadow back. Read back from the screen.
TEST_F(CapturePreviewApp, UnderACompositorTheCardCastsItsShadow) {
  ASSERT_EQ(test::run_command({"hsetroot", "-solid", "#c8c8c8"}, x_.env()).exit_code, 0);
  write_settings(R"({"autoDismissSeconds":0})");
  const Geometry row{208, 148, 0, 456}, card{200, 140, 4, 460};
  // The card spans 1696 .. 1896 × 916 .. 1056; below it, the 8 rows from its bottom edge down.
  QImage below;
  const auto column = [&] {
    const test::CommandResult shot =
        test::run_command({"import", "-window", "root", "-crop", "1x8+1796+1056", "png:-"}, x_.env());
    below.loadFromData(reinterpret_cast<const uchar*>(shot.out.data()), static_cast<int>(shot.out.size()));
    below = below.convertToFormat(QImage::Format_RGB32);
    return below.height() == 8;
  };
  const QRgb desktop = qRgb(0xc8, 0xc8, 0xc8);
  const auto desktop_below = [&] {
    if (!column()) return false;
    for (int y = 0; y < 8; ++y)
      if (below.pixel(0, y) != desktop) return false;
    return true;
  };
  // A compositor shows the window a frame after it changes: polled until the first row darkens.
  const auto shadow_below = [&] { return column() && qRed(below.pixel(0, 0)) < 0xc8 - 10; };
  const auto shape_is = [&](const Geometry& g) {
    const auto seen = mapped_preview();
    return seen && seen->second == g;
  };
  std::optional<test::Subprocess> compositor;
  const auto start_compositor = [&] {
    test::SubprocessOptions options;
    options.env = x_.env();
    compositor.emplace(std::vector<std::string>{test::find_program("xcompmgr")}, options);
    return test::poll([&] { return platform::display_composited(x_.display().c_str()); }, 20s);
  };

  {
    SCOPED_TRACE("plain");
    auto app = start({"--preview-window", "capture-preview", capture_.string()});
    ASSERT_TRUE(test::poll([&] { return shape_is(card); }, 20s)) << app->stderr_text();
    EXPECT_NE(xwininfo({}).out.find("Depth: 24"), std::string::npos);
    ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "card-painted"));
    EXPECT_TRUE(desktop_below()) << std::hex << below.pixel(0, 0);
  }
  SCOPED_TRACE("composited");
  ASSERT_TRUE(start_compositor());
  auto app = start({"--preview-window", "capture-preview", capture_.string()});
  ASSERT_TRUE(test::poll([&] { return shape_is(row); }, 20s)) << app->stderr_text();
  EXPECT_NE(xwininfo({}).out.find("Depth: 32"), std::string::npos);
  ASSERT_TRUE(test::poll(shadow_below, 20s));
  // It fades: darkest at the edge, the desktop unchanged 6 px down.
  EXPECT_LE(qRed(below.pixel(0, 0)), qRed(below.pixel(0, 1)));
  EXPECT_LT(qRed(below.pixel(0, 1)), qRed(below.pixel(0, 3)));
  EXPECT_GE(qRed(below.pixel(0, 0)), 0xc8 * 85 / 100);
  EXPECT_EQ(below.pixel(0, 6), desktop);

  compositor.reset();
  EXPECT_TRUE(test::poll([&] { return shape_is(card); }, 20s)) << app->stderr_text();
  EXPECT_TRUE(test::poll(desktop_below, 20s)) << std::hex << below.pixel(0, 0);
  ASSERT_TRUE(start_compositor());
  EXPECT_TRUE(test::poll([&] { return shape_is(row); }, 20s)) << app->stderr_text();
  EXPECT_TRUE(test::poll(shadow_below, 20s));
}

TEST_F(CapturePreviewApp, CopyPutsTheCaptureOnTheClipboardAndTheCardLeaves) {
  write_settings(R"({"autoDismissSeconds":0})");
  auto app = start({"--preview-window", "capture-preview", capture_.string()});
  ASSERT_TRUE(test::poll([&] { return mapped_preview().has_value(); }, 20s)) << app->stderr_text();
  // The copy button sits in the card's bottom-left corner (card at 1696, 916; 200 × 140; button 24 px, 8 in).
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "presented"));
  test::run_command({"xdotool", "mousemove", "1790", "980"}, x_.env());
  test::run_command({"xdotool", "mousemove", "1716", "1036"}, x_.env());
  const QImage pasted = click_until_copied_and_paste(*app);
  QImage original(QString::fromStdString(capture_.string()));
  EXPECT_EQ(pasted, original.convertToFormat(QImage::Format_RGB32));
  // The last card's leave closes the window.
  EXPECT_TRUE(test::poll([&] { return xwininfo({}).exit_code != 0; }, 20s));
}

// Polish as a user meets it: hovering the pill names the preset, and a click puts the capture composed on
// it (an orange background, padding 20) on the clipboard.
TEST_F(CapturePreviewApp, PolishNamesItsPresetAndCopiesTheComposedPicture) {
  std::ofstream(sandbox_.config_dir() / "config.json")
      << R"({"onboarding":{"completed":true},"preview":{"autoDismissSeconds":0},"wallpaper":{"presets":[)"
         R"({"id":"p","name":"Sunset","gradient":{"colors":["#ff8000"]},"padding":20}],"defaultPresetId":"p"}})";
  auto app = start({"--preview-window", "capture-preview", capture_.string()});
  ASSERT_TRUE(test::poll([&] { return mapped_preview().has_value(); }, 20s)) << app->stderr_text();
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "presented"));
  // Polish and Edit are stacked 4 apart in the middle of the card (1696, 916; 200 × 140): Polish at y
  // 960-984.
  test::run_command({"xdotool", "mousemove", "1790", "990"}, x_.env());
  test::run_command({"xdotool", "mousemove", "1796", "972"}, x_.env());
  EXPECT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "tooltip Copy with \"Sunset\""))
      << app->stderr_text();
  const QImage pasted = click_until_copied_and_paste(*app);
  ASSERT_EQ(pasted.size(), QSize(440, 320));
  EXPECT_EQ(pasted.pixel(5, 5), qRgb(255, 128, 0));
  EXPECT_EQ(pasted.pixel(220, 160), qRgb(30, 120, 200));
  EXPECT_EQ(pasted.pixel(21, 21), qRgb(30, 120, 200));
}

// Two monitors side by side: the card's display button opens a menu of both, and choosing the second
// saves its id and moves the preview to that monitor's corner.
TEST_F(CapturePreviewApp, TheDisplayMenuMovesThePreviewToTheChosenDisplay) {
  ASSERT_TRUE(x_.set_monitors({{"A", 0, 0, 960, 1080}, {"B", 960, 0, 960, 1080}}));
  write_settings(R"({"autoDismissSeconds":0})");
  auto app = start({"--preview-window", "capture-preview", capture_.string()});
  std::optional<std::pair<Geometry, Geometry>> seen;
  ASSERT_TRUE(test::poll([&] { return (seen = mapped_preview()).has_value(); }, 20s)) << app->stderr_text();
  EXPECT_EQ(seen->first, (Geometry{208, 604, 732, 456}));
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "presented"));
  // The card at (736, 916); its display button 24 px, 8 from the right and 36 from the bottom.
  test::run_command({"xdotool", "mousemove", "830", "980"}, x_.env());
  test::run_command({"xdotool", "mousemove", "916", "1008"}, x_.env());
  const bool opened = test::poll(
      [&] {
        test::run_command({"xdotool", "click", "1"}, x_.env());
        return test::wait_for_trace(sandbox_.app_trace(), "preview",
                                    "button Move previews to another display", 300ms)
            .has_value();
      },
      20s);
  ASSERT_TRUE(opened) << app->stderr_text();
  // The menu lies over the card's top, 16 px in: 4 px padding, then 28 px rows; the second row is B.
  test::run_command({"xdotool", "mousemove", "840", "956"}, x_.env());
  test::run_command({"xdotool", "mousemove", "840", "970"}, x_.env());
  test::run_command({"xdotool", "click", "1"}, x_.env());
  EXPECT_TRUE(test::poll([&] { return (seen = mapped_preview()).has_value() && seen->first.x == 1692; }, 20s))
      << app->stderr_text() << xwininfo({"-shape"}).out;
  EXPECT_TRUE(test::poll(
      [&] {
        std::ifstream in(sandbox_.config_dir() / "config.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::regex_search(text, std::regex(R"("displayId"\s*:\s*\d+)"));
      },
      20s));
}

// The preview's display is not connected when it opens, so it goes to the primary one; connecting it
// later moves the open preview to its corner there.
TEST_F(CapturePreviewApp, ADisplayConnectedLaterTakesThePreview) {
  write_settings(fmt::format(R"({{"autoDismissSeconds":0,"displayId":{}}})", super_fast_hash("B")));
  auto app = start({"--preview-window", "capture-preview", capture_.string()});
  std::optional<std::pair<Geometry, Geometry>> seen;
  ASSERT_TRUE(test::poll([&] { return (seen = mapped_preview()).has_value(); }, 20s)) << app->stderr_text();
  EXPECT_EQ(seen->first, (Geometry{208, 604, 1692, 456}));
  ASSERT_TRUE(test::wait_for_trace(sandbox_.app_trace(), "preview", "presented"));
  // B, on the left, is the one the settings name.
  ASSERT_TRUE(x_.set_monitors({{"A", 960, 0, 960, 1080}, {"B", 0, 0, 960, 1080}}));
  EXPECT_TRUE(test::poll([&] { return (seen = mapped_preview()).has_value() && seen->first.x == 732; }, 20s))
      << app->stderr_text() << (seen ? seen->first.x : -1);
  // Reconnected narrower (a virtual monitor is replaced, not resized): the preview follows its corner.
  ASSERT_EQ(test::run_command({"xrandr", "--delmonitor", "B"}, x_.env()).exit_code, 0);
  ASSERT_EQ(
      test::run_command({"xrandr", "--setmonitor", "B", "700/1x1080/1+0+0", "none"}, x_.env()).exit_code, 0);
  EXPECT_TRUE(test::poll([&] { return (seen = mapped_preview()).has_value() && seen->first.x == 472; }, 20s))
      << app->stderr_text() << (seen ? seen->first.x : -1);
}

}  // namespace
}  // namespace kestrova
