// Thumbnails of real capture files in a real configuration folder, read back as JPEG.

#include "app/history/history_thumbnails.h"

#include <gtest/gtest.h>
#include <QImage>

#include "platform/image/image_decode.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A failed save is recorded with EXPECT, so the test is marked failed but the path is still
// returned and the caller runs on.
std::string write_png(const fs::path& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  return path.string();
}

// Each request carries the same id "s", so the tests tell results apart by position and path.
HistoryThumbnailRequest screenshot(std::string path) {
  return HistoryThumbnailRequest{
      .id = "s", .path = std::move(path), .kind = HistoryItemKind::Screenshot, .result = {}};
}

TEST(HistoryThumbnailSize, Table) {
  struct Case {
    std::uint32_t w, h;
    ThumbnailSize want;
  };
  // The longer side is capped at 300 and the other follows in proportion: 1200x600 shrinks by four
  // to 300x150. Rounding goes to the nearest pixel, since 301x100 gives 99.67 and expects 100. The
  // short side never drops below 1, as 100000x1 shows, a zero side gives 1x1, and images already
  // within 300 keep their size.
  for (const Case& c : {Case{1200, 600, {300, 150}}, Case{300, 120, {300, 120}}, Case{301, 100, {300, 100}},
                        Case{0, 500, {1, 1}}, Case{500, 0, {1, 1}}, Case{100000, 1, {300, 1}},
                        Case{999, 1000, {300, 300}}, Case{10, 3, {10, 3}}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(history_thumbnail_size(c.w, c.h), c.want);
  }
}

TEST(HistoryThumbnails, ScreenshotsGetAJpegNamedAfterTheirPath) {
  test::TempDir dir;
  const fs::path config = dir.path() / "config";
  const std::string wide = write_png(dir.path() / "wide.png", 1200, 600);
  const std::string small = write_png(dir.path() / "small.png", 300, 120);

  // The config folder is not created beforehand, so the call has to make it. The temporary handle
  // lives until the end of this full expression, which keeps the job alive for the whole call.
  auto results =
      generate_history_thumbnails(config, {screenshot(wide), screenshot(small)}, new_thumbnail_job_handle());
  ASSERT_EQ(results.size(), 2u);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{300, 150}, {300, 120}};
  for (std::size_t i = 0; i < 2; ++i) {
    const HistoryThumbnailEntry& entry = results[i].result;
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(entry.thumbnail);
    EXPECT_EQ(*entry.thumbnail, current_thumbnail_path(config, results[i].path));
    EXPECT_TRUE(entry.thumbnail->filename().string().ends_with(".srgb.jpg"));
    // ".srgb.jpg" is 9 characters, which leaves a stem of 32 for both captures although their
    // paths differ in length.
    EXPECT_EQ(entry.thumbnail->filename().string().size(), 32u + 9u);
    auto size = platform::read_image_size(entry.thumbnail->string());
    ASSERT_TRUE(size);
    EXPECT_EQ(std::pair(size->width, size->height), sizes[i]);
    // The size check above need not decode the pixels. QImage loads the whole file here, and a
    // failed load leaves a null image with Format_Invalid.
    EXPECT_EQ(QImage(QString::fromStdString(entry.thumbnail->string())).format() != QImage::Format_Invalid,
              true);
    EXPECT_EQ(entry.features, (std::array<bool, 4>{}));
  }

  // A second run finds the files and writes nothing.
  const auto written = fs::last_write_time(*results[0].result.thumbnail);
  auto again = generate_history_thumbnails(config, {screenshot(wide)}, new_thumbnail_job_handle());
  EXPECT_EQ(again[0].result.thumbnail, results[0].result.thumbnail);
  EXPECT_EQ(fs::last_write_time(*results[0].result.thumbnail), written);
}

// The lookup is tried in three states of the folder: empty, with only the older name, and with
// both names.
TEST(HistoryThumbnails, ARemovedCaptureFallsBackWithoutMakingAFolder) {
  test::TempDir dir;
  const fs::path config = dir.path() / "config";
  const std::string gone = (dir.path() / "gone.png").string();
  auto none = generate_history_thumbnails(config, {screenshot(gone)}, new_thumbnail_job_handle());
  EXPECT_EQ(none[0].result.thumbnail, std::nullopt);
  EXPECT_FALSE(fs::exists(config / "thumbnails"));

  fs::create_directories(config / "thumbnails");
  // Plain text is enough, because a thumbnail whose capture is gone is returned for being there
  // and is not decoded.
  test::write_text_file(thumbnail_path_for(config, gone), "old");
  auto old = generate_history_thumbnails(config, {screenshot(gone)}, new_thumbnail_job_handle());
  EXPECT_EQ(old[0].result.thumbnail, thumbnail_path_for(config, gone));

  test::write_text_file(current_thumbnail_path(config, gone), "current");
  auto current = generate_history_thumbnails(config, {screenshot(gone)}, new_thumbnail_job_handle());
  // Both files exist by now, so this also fixes the order: the current name wins over the older
  // one.
  EXPECT_EQ(current[0].result.thumbnail, current_thumbnail_path(config, gone));

  // Both names have to go. If the older file stayed, the lookup below would still find it.
  remove_thumbnails(config, gone);
  EXPECT_FALSE(fs::exists(thumbnail_path_for(config, gone)));
  EXPECT_FALSE(fs::exists(current_thumbnail_path(config, gone)));
  EXPECT_EQ(existing_thumbnail_path(config, gone), std::nullopt);
}

// Unlike a removed capture, this one exists and fails only when decoded. No output may be left
// under the current name, or later lookups would return it.
TEST(HistoryThumbnails, AnUnreadableCaptureHasNoThumbnail) {
  test::TempDir dir;
  const fs::path config = dir.path() / "config";
  const fs::path bogus = dir.path() / "bogus.png";
  test::write_text_file(bogus, "not an image");
  auto results =
      generate_history_thumbnails(config, {screenshot(bogus.string())}, new_thumbnail_job_handle());
  EXPECT_EQ(results[0].result.thumbnail, std::nullopt);
  EXPECT_FALSE(fs::exists(current_thumbnail_path(config, bogus.string())));
}

TEST(HistoryThumbnails, RecordingsReportTheTracksOfTheirProjectFolder) {
  test::TempDir dir;
  const fs::path config = dir.path() / "config";
  const fs::path project = dir.path() / "clip.kestrova";
  fs::create_directories(project);
  // An empty file counts, so a track is detected by its presence and not by its contents.
  test::write_text_file(project / "mic.m4a", "");
  test::write_text_file(project / "cursor.json", "[]");
  fs::create_directories(project / "camera.mov");  // a folder is not a track
  const fs::path loose = dir.path() / "loose.mp4";
  // This lies beside the loose recording, outside a project folder, and must not be reported as
  // its track.
  test::write_text_file(dir.path() / "mic.m4a", "");

  // Neither mp4 exists on disk, so the flags have to come from the folder around the path.
  auto results = generate_history_thumbnails(
      config,
      {HistoryThumbnailRequest{"a", (project / "recording.mp4").string(), HistoryItemKind::Video, {}},
       HistoryThumbnailRequest{"b", loose.string(), HistoryItemKind::Video, {}}},
      new_thumbnail_job_handle());
  ASSERT_EQ(results.size(), 2u);
  // The two true flags come from mic.m4a and cursor.json, while the camera.mov folder leaves its
  // flag false.
  EXPECT_EQ(results[0].result.features, (std::array<bool, 4>{true, false, false, true}));
  EXPECT_EQ(results[1].result.features, (std::array<bool, 4>{}));
  EXPECT_EQ(results[0].result.thumbnail, std::nullopt);
  EXPECT_FALSE(fs::exists(config / "thumbnails"));  // recordings never get a new one
}

TEST(HistoryThumbnails, AJobStopsOnceTheWindowDroppedItsEnd) {
  test::TempDir dir;
  const std::string png = write_png(dir.path() / "a.png", 20, 20);
  ThumbnailJobHandle handle = new_thumbnail_job_handle();
  // A weak pointer does not keep the job alive, so resetting the only handle expires it before the
  // call starts and the outcome does not depend on timing.
  std::weak_ptr<const int> job_end = handle;
  handle.reset();
  auto results = generate_history_thumbnails(dir.path(), {screenshot(png), screenshot(png)}, job_end);
  // The captures are readable, so only the expired handle explains the result: no entries at all,
  // rather than two without a thumbnail.
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "thumbnails"));
}

}  // namespace
}  // namespace kestrova
