// The desktop wallpaper as a background: the thumbnail's size, and the daemon's answer (the stand-in daemon
// playing a data URL, a path, a path to nothing or to a folder, and a refusal).

#include <gtest/gtest.h>
#include <QImage>

#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "app/system/desktop_wallpaper.h"
#include "support/fake_daemon.h"
#include "support/image_data_url.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Four bytes per pixel, all set to 200. Widening the width first keeps the product out of 32-bit
// arithmetic.
render::DecodedImage solid(std::uint32_t width, std::uint32_t height) {
  render::DecodedImage image;
  image.width = width;
  image.height = height;
  image.data.assign(std::size_t{width} * height * 4, 200);
  return image;
}

// The longer side may be twice the target, and at least 1. For target 300 that is 600, so
// 3840x2160 becomes 600 by 337.5, rounded to 338. 320x200 is already below the limit and stays.
// For 5000x2 at 20 the height would be 0.008 and is held at 1.
TEST(DesktopWallpaper, ThumbnailKeepsAspectAndNeverGrows) {
  struct Case {
    std::uint32_t width, height;
    float target;
    int out_width, out_height;
  };
  for (const Case& c : {Case{3840, 2160, 300, 600, 338}, Case{2160, 3840, 300, 338, 600},
                        Case{320, 200, 300, 320, 200}, Case{5000, 2, 10, 20, 1}, Case{40, 30, 0, 1, 1}}) {
    auto image = wallpaper_thumbnail(solid(c.width, c.height), wallpaper_thumbnail_side(c.target));
    ASSERT_TRUE(image) << c.width << "x" << c.height;
    EXPECT_EQ(image->image->width(), c.out_width) << c.width << "x" << c.height << " for " << c.target;
    EXPECT_EQ(image->image->height(), c.out_height) << c.width << "x" << c.height << " for " << c.target;
  }
  // An image without pixels gives no thumbnail.
  EXPECT_FALSE(wallpaper_thumbnail(render::DecodedImage{}, 10));
}

TEST(DesktopWallpaper, AsksTheDaemonAndDecodesItsAnswer) {
  test::TempDir dir;
  const auto path = dir.path() / "wall.png";
  {
    // 100x50 is exactly the limit for the target of 50 used below, so this file comes back at its
    // own size.
    QImage file(100, 50, QImage::Format_RGB32);
    file.fill(QColor(0, 200, 0));
    ASSERT_TRUE(file.save(QString::fromStdString(path.string())));
  }
  struct Case {
    Json answer;
    // False means that the answer is still returned with its value, but without an image.
    bool decodes;
    int width, height;
  };
  // The 400x200 data URL shrinks to the limit of 100, giving 100x50.
  for (const Case& c :
       {Case{Json{{"type", "data"}, {"value", test::png_data_url(400, 200, QColor(30, 60, 90))}}, true, 100,
             50},
        Case{Json{{"type", "path"}, {"value", path.string()}}, true, 100, 50},  // never enlarged
        Case{Json{{"type", "data"}, {"value", "data:image/png;base64,bm90IGEgcG5n"}}, false, 0, 0}}) {
    test::FakeDaemonScript script;
    script.method("desktop-wallpaper.get", {.result = c.answer});
    script.install_here(dir.path(), FAKE_DAEMON_PATH);
    auto client = DaemonClient::create(daemon_command());
    auto loaded = load_desktop_wallpaper(client, 50);
    // The client is shut down before the checks, because a failing ASSERT leaves the test at once.
    client->shutdown();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->value, c.answer["value"].get<std::string>());
    ASSERT_EQ(loaded->image.has_value(), c.decodes);
    // There is no image to measure here, and reading the empty optional would be undefined.
    if (!c.decodes) continue;
    EXPECT_EQ(loaded->image->image->width(), c.width);
    EXPECT_EQ(loaded->image->image->height(), c.height);
  }
  // Nothing usable: a refusal, a path to no file or to a folder.
  for (const test::FakeDaemonMethod& answer :
       {test::FakeDaemonMethod{.error = {{"WALLPAPER_UNAVAILABLE", "no wallpaper"}}},
        test::FakeDaemonMethod{.result =
                                   Json{{"type", "path"}, {"value", (dir.path() / "gone.png").string()}}},
        test::FakeDaemonMethod{.result = Json{{"type", "path"}, {"value", dir.path().string()}}}}) {
    // Unlike data that does not decode, these answers give no result at all, from the bare fetch
    // as well as from the full load. The client therefore has to answer the same method twice.
    test::FakeDaemonScript script;
    script.method("desktop-wallpaper.get", answer);
    script.install_here(dir.path(), FAKE_DAEMON_PATH);
    auto client = DaemonClient::create(daemon_command());
    EXPECT_FALSE(fetch_desktop_wallpaper(*client)) << answer.result.dump();
    EXPECT_FALSE(load_desktop_wallpaper(client, 50)) << answer.result.dump();
    client->shutdown();
  }
  // A missing client is allowed and gives no result.
  EXPECT_FALSE(load_desktop_wallpaper(nullptr, 50));
}

}  // namespace
}  // namespace kestrova
