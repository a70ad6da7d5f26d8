// The real daemon capturing a real X server (Xvfb) that shows a known pattern; files read back with
// ImageMagick and pngcheck.

#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/x_session.h"
#include "support/pattern.h"

namespace kestrova {
namespace {

using test::area_params;
using test::compare_with_pattern;
using test::decode_image;
using test::file_pattern_mismatch;
using test::run_command;
using test::XSession;

// The tests compare this whole object with the answer's `result`, so a missing, extra or changed
// field fails them, not just a wrong size.
Json success(const std::string& path, int w, int h) {
  return Json{{"path", path}, {"width", w}, {"height", h}};
}

TEST(Screenshot, CaptureAreaIsThePatternPixelForPixel) {
  XSession s(640, 480);
  ASSERT_TRUE(s.ok());
  // The pointer sits inside the area: it must not be in the image.
  ASSERT_EQ(run_command({"xdotool", "mousemove", "60", "50"}, s.x().env()).exit_code, 0);
  // The area's origin is off zero and differs in x and y, so a capture that ignored the offset or
  // swapped the axes would not match the pattern at (13, 17).
  std::string path = s.path("area.png");
  Json r = s.call("screenshot", "capture-area", area_params(13, 17, 200, 100, path));
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["result"], success(path, 200, 100));
  EXPECT_EQ(run_command({"pngcheck", path}).exit_code, 0);
  EXPECT_EQ(file_pattern_mismatch(path, 0, 13, 17), "");

  // The same through ImageMagick's own comparison, against a reference drawn from the pattern.
  std::string ref = s.path("ref.ppm");
  {
    // Binary PPM: a text header, one newline, then raw RGB bytes. Here that is 200 * 100 * 3 =
    // 60000 bytes after the header.
    std::string ppm = "P6\n200 100\n255\n";
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        for (auto c : test::pattern_rgb(0, 13 + x, 17 + y)) ppm.push_back(static_cast<char>(c));
    std::FILE* f = std::fopen(ref.c_str(), "wb");
    std::fwrite(ppm.data(), 1, ppm.size(), f);
    // Closing flushes the buffered bytes, which must happen before the separate `compare` process
    // opens the file.
    std::fclose(f);
  }
  // AE counts the pixels that differ and is printed on stderr, hence the check of `err`; "null:"
  // discards the difference image.
  auto compared = run_command({"compare", "-metric", "AE", path, ref, "null:"});
  EXPECT_EQ(compared.err, "0");
}

TEST(Screenshot, ExtensionChoosesTheFormat) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  struct Case {
    std::string name;
    bool bmp;
  };
  // Only the last extension counts, in any letter case: "shot.bMp" gives BMP, while
  // "shot.bmp.png", an unknown extension and no extension at all give PNG.
  for (const Case& c : {Case{"shot.BMP", true}, Case{"shot.bMp", true}, Case{"shot.jpg", false},
                        Case{"shot", false}, Case{"shot.bmp.png", false}}) {
    SCOPED_TRACE(c.name);
    std::string path = s.path(c.name);
    Json r = s.call("screenshot", "capture-area", area_params(5, 6, 2, 1, path));
    ASSERT_EQ(r["result"], success(path, 2, 1)) << r.dump();
    std::string bytes = test::read_file_bytes(path);
    if (c.bmp) {
      // 54-byte header, then two BGRA pixels of the top row.
      auto p0 = test::pattern_rgb(0, 5, 6), p1 = test::pattern_rgb(0, 6, 6);
      // The explicit length of 54 is needed because the literal holds zero bytes; without it the
      // string would end at the first one, after three characters. The header belongs to a 2 by 1
      // image, so another area size needs other bytes.
      std::string want(
          "BM\x3e\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\xff\xff\xff\xff\x01\0\x20\0\0\0\0\0"
          "\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
          54);
      // Two pixels of four bytes make an 8-byte row, already a multiple of four, so no row padding
      // follows and the whole file is 54 + 8 = 62 bytes.
      for (auto p : {p0, p1}) {
        want += static_cast<char>(p[2]);
        want += static_cast<char>(p[1]);
        want += static_cast<char>(p[0]);
        want += '\xff';
      }
      EXPECT_EQ(bytes, want);
    } else {
      EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      // The "png:" prefix makes ImageMagick read the file as PNG whatever its name says, which
      // matters for "shot.jpg".
      auto image = decode_image("png:" + path);
      ASSERT_TRUE(image);
      EXPECT_EQ(compare_with_pattern(*image, 0, 5, 6), "");
    }
  }
}

TEST(Screenshot, LiveAreaAcrossTwoMonitorsIsCutToTheOneUnderItsCentre) {
  // Two monitors with a 20-pixel hole between them.
  XSession s(640, 240, {{"left", 0, 0, 320, 240}, {"right", 340, 0, 300, 240}});
  ASSERT_TRUE(s.ok());
  std::string path = s.path("straddle.png");
  Json r =
      s.call("screenshot", "capture-area", area_params(300, 10, 100, 50, path));  // centre x = 350: right
  // The request covers x 300 to 400 and the right monitor starts at 340, so 60 columns remain and
  // the image's first column is the pattern's column 340.
  ASSERT_EQ(r["result"], success(path, 60, 50)) << r.dump();
  EXPECT_EQ(file_pattern_mismatch(path, 0, 340, 10), "");

  r = s.call("screenshot", "capture-area",
             area_params(270, 10, 100, 50, path));  // centre x = 320, in the hole: nearest is left
  // The request covers x 270 to 370 and the left monitor ends at 320, so 50 columns remain,
  // starting at the requested 270.
  ASSERT_EQ(r["result"], success(path, 50, 50)) << r.dump();
  EXPECT_EQ(file_pattern_mismatch(path, 0, 270, 10), "");
}

TEST(Screenshot, Failures) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  struct Case {
    std::string method;
    Json params;
    std::string code;
    std::string message;
  };
  const std::string missing_dir = s.path("no-such-folder/x.png");
  // Bad parameters and failed captures must give different codes. 2147483600 + 100 exceeds the
  // 32-bit maximum of 2147483647, so it counts as bad parameters; (1000, 1000) is well formed but
  // lies outside the 320 by 240 display, so it is a capture failure.
  for (const Case& c : {
           Case{"capture-area", area_params(0, 0, 0, 10, s.path("a.png")), "INVALID_PARAMS",
                "Capture area must have positive dimensions and non-overflowing bounds"},
           Case{"capture-area", area_params(2147483600, 0, 100, 10, s.path("a.png")), "INVALID_PARAMS",
                "Capture area must have positive dimensions and non-overflowing bounds"},
           Case{"capture-area", area_params(0, 0, 10, 10, ""), "INVALID_PARAMS",
                "A destination path is required"},
           Case{"capture-window", Json{{"windowId", 1}, {"path", ""}}, "INVALID_PARAMS",
                "A destination path is required"},
           Case{"capture-area", area_params(1000, 1000, 10, 10, s.path("a.png")), "CAPTURE_FAILED",
                "The capture area is outside the display bounds"},
           Case{"capture-area", area_params(0, 0, 10, 10, missing_dir), "CAPTURE_FAILED",
                "Failed to create '" + missing_dir + "': No such file or directory (os error 2)"},
           Case{"capture-window", Json{{"windowId", 0x7fffffff}, {"path", s.path("w.png")}}, "CAPTURE_FAILED",
                "Failed to open window capture: window 0x7fffffff does not exist"},
           Case{"frobnicate", Json::object(), "METHOD_NOT_FOUND", "Unknown method: frobnicate"},
       }) {
    SCOPED_TRACE(c.params.dump());
    Json r = s.call("screenshot", c.method, c.params);
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_EQ(r["error"]["code"], c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r["error"]["message"], c.message);
    }
  }
  // Three rows above name this path: the zero width, the overflow and the area outside the
  // display. None of them may leave a file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(s.path("a.png")));
}

TEST(Screenshot, RequestsSentTogetherAreAllAnswered) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  // Each request has its own id, file and origin, so an answer or an image that ended up with the
  // wrong request shows as a mismatch.
  for (int i = 0; i < 4; ++i) {
    s.send("c" + std::to_string(i), "screenshot", "capture-area",
           area_params(i, i, 50, 40, s.path(std::to_string(i) + ".png")));
  }
  // Answers are fetched by id, last sent first, so the test does not rely on the order in which
  // the daemon finishes them.
  for (int i = 3; i >= 0; --i) {
    std::string path = s.path(std::to_string(i) + ".png");
    Json r = s.read_response("c" + std::to_string(i));
    EXPECT_EQ(r["result"], success(path, 50, 40)) << r.dump();
    auto image = decode_image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(compare_with_pattern(*image, 0, i, i), "");
  }
}

TEST(Screenshot, CaptureWindowGivesTheWindowsOwnPixels) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  std::string path = s.path("window.png");
  Json r = s.call("screenshot", "capture-window", Json{{"windowId", s.pattern_window()}, {"path", path}});
  // The pattern window is expected to be as large as the display, so its own pixels start at the
  // pattern's origin.
  ASSERT_EQ(r["result"], success(path, 320, 240)) << r.dump();
  EXPECT_EQ(file_pattern_mismatch(path, 0, 0, 0), "");
}

TEST(Screenshot, CaptureWindowOfABorderedWindowIsItsInsideExactly) {
  XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  // The pattern process answers this command with a line "border <id>", which has to be read
  // before the window can be captured.
  s.pattern().write("border\n");
  auto line = s.pattern().read_line();
  ASSERT_TRUE(line && line->rfind("border ", 0) == 0) << line.value_or("");
  // Skips the seven characters of "border " and reads the rest as a decimal window id. The
  // assertion above guarantees that the line exists and has this prefix.
  const std::uint32_t window = static_cast<std::uint32_t>(std::stoul(line->substr(7)));
  std::string path = s.path("bordered.png");
  Json r = s.call("screenshot", "capture-window", Json{{"windowId", window}, {"path", path}});
  // 60 by 40 is the size without the border. A capture that included the border would be larger,
  // and its pixels would be shifted against the pattern's origin in the next check.
  ASSERT_EQ(r["result"], success(path, 60, 40)) << r.dump();
  EXPECT_EQ(file_pattern_mismatch(path, 0, 0, 0), "");
}

}  // namespace
}  // namespace kestrova
