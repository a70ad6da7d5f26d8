// The stitched PNG, read back by tools that are not ours: pngcheck validates every chunk and checksum,
// Qt's decoder (libpng) gives back the pixels.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "../common/scroll_page.h"
#include "common/scroll/scroll_png.h"
#include "common/scroll/scroll_stitch.h"
#include "daemon/modules/scroll_capture/scroll_finish.h"
#include "support/subprocess.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::make_page;
using test::Page;

// Splits PATH at each colon and returns the first directory entry that exists under `name`; with
// PATH unset it searches /usr/bin alone. An empty entry joins to the bare name, which means the
// current directory, as shells treat it. When nothing matches, the bare name comes back, so the
// caller always has something to try to run.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  // For "/usr/local/bin:/usr/bin" the first entry ends at 14 and `start` becomes 15; the second
  // ends at the string's length, 23, and `start` becomes 24, which ends the loop. The `<=` lets an
  // empty entry after a trailing colon have its turn.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (fs::exists(candidate)) return candidate.string();
    start = end + 1;
  }
  return name;
}

// A fresh directory for one test case, deleted with its contents when the case ends, so
// `entries()` sees only what that case wrote.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-scroll-png.XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside `pattern` itself, so `pattern` holds the real directory
    // name afterwards. On failure `path` is left empty.
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> out;
    // Directory order is unspecified, so callers may compare the result only with an empty list or
    // a single name. Subdirectories are listed too, but not entered.
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    return out;
  }
  std::string path;
};

// pngcheck's verdict: exit code 0 and its summary line.
std::pair<int, std::string> pngcheck(const std::string& file) {
  test::Subprocess p({find_on_path("pngcheck"), "-v", file});
  std::string out = p.read_rest();
  // A wait that yields no exit code becomes -1, which can't be mistaken for pngcheck's success
  // code of 0.
  return {p.wait().value_or(-1), out};
}

// Scrolls down the page as a capture would and lets judge_scroll_frame collect the frames in
// `state`. The page must be at least `h` rows high, or the unsigned `page.height - h` wraps
// around, and `step` must not be 0, or the offset never advances. For a 700 row page, `h` 200 and
// `step` 140, the offsets are 0, 140, 280, 420 and 500, the last step being 80.
std::vector<ScrollFrame> frames_of(const Page& page, std::uint64_t h, std::uint64_t step) {
  ScrollCaptureState state;
  state.step_px = step;
  // Steps of `step`, the last one shorter where the page ends.
  for (std::uint64_t offset = 0;; offset = std::min(offset + step, page.height - h)) {
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
    EXPECT_EQ(judge_scroll_frame(state, test::grab(page, offset, h), page.width, h),
              ScrollFrameOutcome::Appended);
    if (offset == page.height - h) break;
  }
  // A member of a local isn't moved out implicitly; without std::move all frame pixels would be
  // copied.
  return std::move(state.frames);
}

// The decoded image equals `expected` (RGBA rows, `width` wide).
void expect_pixels(const std::string& file, std::uint64_t width, const std::vector<std::uint8_t>& expected) {
  QImage image(QString::fromStdString(file));
  ASSERT_FALSE(image.isNull()) << "Qt could not decode " << file;
  // The decoder picks its own pixel format, so the image is converted to R, G, B, A byte order
  // before its rows are compared with memcmp.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  // The expected height follows from the buffer size, at 4 bytes a pixel.
  const std::uint64_t height = expected.size() / (width * 4);
  ASSERT_EQ(static_cast<std::uint64_t>(image.width()), width);
  ASSERT_EQ(static_cast<std::uint64_t>(image.height()), height);
  for (std::uint64_t y = 0; y < height; ++y) {
    if (std::memcmp(image.constScanLine(static_cast<int>(y)), expected.data() + y * width * 4, width * 4) !=
        0) {
      // Stops at the first differing row, so one shifted image doesn't report thousands of
      // failures.
      ADD_FAILURE() << "row " << y << " differs";
      return;
    }
  }
}

std::vector<std::uint8_t> file_bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Chunk types in file order.
std::vector<std::string> chunk_types(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> out;
  // A PNG starts with an 8 byte signature. The condition makes sure that a chunk's length and
  // type, 8 bytes together, lie inside the file before they are read.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // The length is big-endian and counts only the chunk's data. Widening to size_t before
    // shifting keeps a top byte of 0x80 or more from overflowing an int.
    const std::size_t len = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                            std::size_t{png[at + 2]} << 8 | png[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // Length, type and checksum take 4 bytes each, so IHDR with its 13 data bytes moves `at` from
    // 8 to 33.
    at += 12 + len;
  }
  return out;
}

// Runs each page through the whole path: cut into overlapping frames, stitched and written by
// finish_scroll_capture, then checked by pngcheck, by Qt's pixels and by the chunk order.
TEST(ScrollPng, StitchedPageReadsBackExactlyAndValidates) {
  struct Case {
    const char* name;
    std::uint64_t width, page_height, grab_height, step;
  };
  // A row of 16400 pixels is 65600 bytes, more than the 65535 a stored deflate block can hold, so
  // a single row has to span blocks.
  const Case cases[] = {
      {"narrow", 90, 700, 200, 140},
      {"rows_longer_than_a_stored_block", 16400, 12, 6, 3},
      // Several compressed bands, each starting inside some frame.
      {"many_bands", 700, 3000, 300, 210},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.path + "/tall.png";
    const Page page = make_page(c.width, c.page_height, 21);
    const auto frames = frames_of(page, c.grab_height, c.step);
    ScrollFinishRecord record;
    platform::WorkerPool pool(4);
    const auto outcome = finish_scroll_capture(pool, file, frames, record);
    // ASSERT, because std::get below throws if the outcome holds another alternative.
    ASSERT_TRUE(std::holds_alternative<PngWritten>(outcome));
    EXPECT_EQ(std::get<PngWritten>(outcome).width, c.width);
    EXPECT_EQ(std::get<PngWritten>(outcome).height, c.page_height);
    auto [code, report] = pngcheck(file);
    EXPECT_EQ(code, 0) << report;
    expect_pixels(file, c.width, std::vector<std::uint8_t>(page.rgba.begin(), page.rgba.end()));
    auto types = chunk_types(file_bytes(file));
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tall.png"});  // no temporary left behind
  }
}

TEST(ScrollPng, FailuresNameTheProblemAndLeaveNoFile) {
  const Page page = make_page(40, 100, 3);
  // Uniform grey frames are enough here, as these cases are about sizes and paths and not about
  // content. Overlap and trim start at 0.
  auto frame = [&](std::uint64_t w, std::uint64_t h) {
    return ScrollFrame{std::vector<std::uint8_t>(w * h * 4, 0x7f), w, h, 0, 0};
  };
  std::vector<ScrollFrame> mixed{frame(40, 50), frame(40, 49)};
  std::vector<ScrollFrame> over_trimmed{frame(40, 50), frame(40, 50)};
  // 45 rows of overlap and 6 of trim make 51, one more than the frame's 50 rows, so nothing of the
  // second frame would remain.
  over_trimmed[1].overlap = 45;
  over_trimmed[1].trim = 6;
  struct Case {
    const char* name;
    std::vector<ScrollFrame> frames;
    std::string path_in_dir;
    std::string error;
  };
  // The last case has a valid frame and fails only on its path, whose folder doesn't exist.
  const Case cases[] = {
      {"no_frames", {}, "/out.png", "No frames were captured"},
      {"frames_of_different_sizes", mixed, "/out.png", "Captured frame dimensions do not match"},
      {"trim_beyond_the_visible_rows", over_trimmed, "/out.png", "Captured frame dimensions do not match"},
      {"folder_missing", {frame(40, 50)}, "/missing/out.png", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScrollFinishRecord record;
    platform::WorkerPool pool(2);
    const auto outcome = finish_scroll_capture(pool, dir.path + c.path_in_dir, c.frames, record);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), c.error);
    // The list includes folders, so this also shows that the missing folder wasn't created.
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(ScrollPng, RefusesDimensionsPngCannotHold) {
  // PNG's limit is 2^31 - 1 rows and columns; the frames never need to exist for the check.
  const std::uint64_t limit = std::uint64_t{1} << 31;
  EXPECT_TRUE(check_png_dimensions({limit - 1, limit - 1}));
  EXPECT_EQ(check_png_dimensions({limit, 1}).error(), "Image width is too large");
  EXPECT_EQ(check_png_dimensions({1, limit}).error(), "Image height is too large");
  // 2^32 has its low 32 bits all zero: a check done after narrowing to 32 bits would see 0 instead
  // of a height that is too large.
  EXPECT_EQ(check_png_dimensions({1, std::uint64_t{1} << 32}).error(), "Image height is too large");
}

TEST(ScrollPng, CancelledFinishLeavesNoFile) {
  const Page page = make_page(600, 2000, 9);
  const auto frames = frames_of(page, 500, 300);
  TempDir dir;
  ScrollFinishRecord record;
  // Set before the call, so the request is already pending when the finish begins. The frames
  // themselves are valid, which leaves the cancel as the reason for the outcome.
  record.cancel_requested = true;
  platform::WorkerPool pool(2);
  EXPECT_TRUE(std::holds_alternative<PngCancelled>(
      finish_scroll_capture(pool, dir.path + "/out.png", frames, record)));
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace kestrova
