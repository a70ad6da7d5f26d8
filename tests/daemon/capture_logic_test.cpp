// The capture logic without the daemon process: band filling, file limits and headers, the capture
// gate with injected primitives, and the small pure conversions.

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/capture/capture_gate.h"
#include "daemon/capture/frame_source.h"
#include "daemon/capture/hdr_conversion.h"
#include "daemon/capture/image_files.h"
#include "daemon/capture/live_capture.h"
#include "daemon/context/daemon_context.h"
#include "platform/memory/release_memory.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// A frame whose every pixel is {tag, x, y, 255} (x, y in its own pixels).
FrozenFrame tagged_frame(std::uint8_t tag, ScreenRect rect, std::uint32_t width, std::uint32_t height) {
  // The pixel size and the screen rect are independent, so a caller can make a frame captured at a
  // lower resolution than the display it covers.
  auto p = CapturedPixels::allocate(width, height, rect);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = p->row(y) + x * 4;
      // The coordinates are cut to one byte, so they identify a pixel without ambiguity only in
      // frames of up to 256 by 256.
      px[0] = tag, px[1] = static_cast<std::uint8_t>(x), px[2] = static_cast<std::uint8_t>(y), px[3] = 255;
    }
  return std::make_shared<const CapturedPixels>(std::move(*p));
}

// Moves the frames into one immutable shared list, later entries lying on top of earlier ones
// where they overlap.
FrozenFrameList frame_list(std::vector<FrozenFrame> frames) {
  return std::make_shared<const std::vector<FrozenFrame>>(std::move(frames));
}

// Fills the whole crop as a single band starting at row 0. The buffer is tightly packed, 4 bytes a
// pixel with no row padding; starting the product with a size_t keeps it from being computed in 32
// bits.
std::vector<std::uint8_t> fill_whole(const FrozenCrop& crop) {
  std::vector<std::uint8_t> out(std::size_t{crop.width} * crop.height * 4);
  fill_frozen_band(crop, 0, crop.height, out.data());
  return out;
}

// Expects the packed layout of fill_whole: pixel (x, y) starts at byte (y * width + x) * 4. There
// is no bounds check, so width must be the crop's own.
std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& image, std::uint32_t width, int x, int y) {
  const std::uint8_t* p = &image[(static_cast<std::size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(FrozenBand, FillsFromTheFramesLeavingHolesTransparent) {
  // Left display 0..10, right display 12..20 (a hole at 10..12); the right one is captured at half size.
  auto left = tagged_frame(1, {0, 0, 10, 10}, 10, 10);
  // 8 by 10 screen pixels held in 4 by 5, so one frame pixel stands for a 2 by 2 block on the
  // screen.
  auto right = tagged_frame(2, {12, 0, 20, 10}, 4, 5);
  // The crop starts inside the left display and ends 2 pixels past the right one. Crop pixel (cx,
  // cy) is screen pixel (8 + cx, 2 + cy), which is how the expectations below are worked out.
  auto crop = frozen_crop_of(frame_list({left, right}), {8, 2, 22, 6});
  ASSERT_TRUE(crop) << crop.error();
  ASSERT_EQ(crop->width, 14u);
  auto image = fill_whole(*crop);
  using P = std::array<std::uint8_t, 4>;
  // Crop (0, 0) is screen (8, 2), and the left frame starts at the origin, so the tag is followed
  // by 8 and 2.
  EXPECT_EQ(pixel(image, 14, 0, 0), (P{1, 8, 2, 255}));  // left display, 1:1
  EXPECT_EQ(pixel(image, 14, 1, 3), (P{1, 9, 5, 255}));
  EXPECT_EQ(pixel(image, 14, 2, 0), (P{0, 0, 0, 0}));  // the hole
  EXPECT_EQ(pixel(image, 14, 3, 0), (P{0, 0, 0, 0}));
  // Crop (4, 0) is screen (12, 2): column 0 of the right display, and row 2 * 5 / 10 = 1 of its
  // frame.
  EXPECT_EQ(pixel(image, 14, 4, 0), (P{2, 0, 1, 255}));  // right display, nearest neighbour
  EXPECT_EQ(pixel(image, 14, 7, 3), (P{2, 1, 2, 255}));  // screen (15, 5) -> frame (1, 2)
  EXPECT_EQ(pixel(image, 14, 12, 0), (P{0, 0, 0, 0}));   // past the right display
  // Filling band by band gives the same bytes.
  std::vector<std::uint8_t> banded(image.size());
  for (std::uint32_t row = 0; row < crop->height; ++row) {
    // The output pointer is where the band itself begins, not the start of the image, so the
    // caller advances it by whole rows.
    fill_frozen_band(*crop, row, 1, banded.data() + row * crop->width * 4);
  }
  EXPECT_EQ(banded, image);
}

TEST(FrozenBand, LaterFramesWinAndTheAlphaSourceReplacesAlpha) {
  auto under = tagged_frame(1, {0, 0, 4, 4}, 4, 4);
  auto over = tagged_frame(2, {2, 0, 6, 4}, 4, 4);
  // The crop covers columns 0 to 3. Both frames cover columns 2 and 3, where the later one must
  // show with its own x of 0 and 1.
  auto crop = frozen_crop_of(frame_list({under, over}), {0, 0, 4, 1});
  ASSERT_TRUE(crop);
  auto alpha = CapturedPixels::allocate(4, 1, {});
  // The colour bytes are 9, a value no expected pixel contains, so a fill that copied more than
  // alpha from this source would show. Alpha is 0, 10, 20, 30 across the row.
  for (int x = 0; x < 4; ++x)
    std::memcpy(alpha->row(0) + x * 4, std::array<std::uint8_t, 4>{9, 9, 9, std::uint8_t(x * 10)}.data(), 4);
  crop->alpha_source = std::move(*alpha);
  auto image = fill_whole(*crop);
  using P = std::array<std::uint8_t, 4>;
  EXPECT_EQ(pixel(image, 4, 1, 0), (P{1, 1, 0, 10}));
  EXPECT_EQ(pixel(image, 4, 2, 0), (P{2, 0, 0, 20}));
  EXPECT_EQ(pixel(image, 4, 3, 0), (P{2, 1, 0, 30}));
}

TEST(FrozenBand, CropLimits) {
  auto frames = frame_list({tagged_frame(1, {0, 0, 10, 10}, 10, 10)});
  struct Case {
    ScreenRect area;
    const char* error;
  };
  // One case for each refusal: a width of zero; a row one pixel over 2^20; 32,768 by 16,385, whose
  // row is narrow enough but whose total is one row over 2^29 pixels; and an area starting at x =
  // 10, exactly where the frame ends, since right edges are exclusive.
  for (const Case& c : {
           Case{{5, 5, 5, 9}, "The frozen capture area has invalid dimensions"},
           Case{{0, 0, 1'048'577, 1}, "The frozen capture row is too wide to encode"},
           Case{{0, 0, 1 << 15, (1 << 14) + 1}, "The frozen capture area is too large to encode"},
           Case{{10, 0, 20, 10}, "The capture area does not intersect the frozen displays"},
       }) {
    auto crop = frozen_crop_of(frames, c.area);
    ASSERT_FALSE(crop);
    EXPECT_EQ(crop.error(), c.error);
  }
  // Only screen pixel (0, 0) is shared with the frame, and that is enough: a crop may hang over
  // the edges of the displays.
  EXPECT_TRUE(frozen_crop_of(frames, {-5, -5, 1, 1}));
  EXPECT_FALSE(frozen_crop_of(frame_list({}), {0, 0, 1, 1}));
}

TEST(FrameBufferPool, AFrozenFramesBufferComesBackForTheNextFreezeOfThatSize) {
  auto pool = std::make_shared<FrameBufferPool>();
  // 4 * 3 pixels of 4 bytes make the 48 bytes that held_bytes reports once the buffer is back.
  auto first = pool->take(4, 3, ScreenRect{0, 0, 4, 3});
  ASSERT_TRUE(first);
  const std::uint8_t* memory = first->pixels.get();
  FrozenFrame frame = share_pooled_frame(std::move(*first), pool);
  FrozenFrame crop_holder = frame;
  // Dropping one of two references must not return the buffer, because the other holder could
  // still be reading pixels that the next freeze would overwrite.
  frame.reset();
  EXPECT_EQ(pool->held_bytes(), 0u);  // still read by someone
  crop_holder.reset();
  EXPECT_EQ(pool->held_bytes(), 48u);
  auto other = pool->take(5, 3, ScreenRect{0, 0, 5, 3});
  ASSERT_TRUE(other);
  // The held 4 by 3 buffer does not serve a 5 by 3 request, so it stays in the pool for the
  // matching request below.
  EXPECT_NE(other->pixels.get(), memory);
  auto again = pool->take(4, 3, ScreenRect{10, 0, 14, 3});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixels.get(), memory);
  // Only the memory is reused. The rect comes from the new request, so the old frame's screen
  // position does not leak into the next one.
  EXPECT_EQ(again->rect, (ScreenRect{10, 0, 14, 3}));
  EXPECT_EQ(pool->held_bytes(), 0u);
  // A frame that outlives its pool just frees its buffer.
  FrozenFrame orphan = share_pooled_frame(std::move(*again), pool);
  // The pool goes before the frame on purpose; the other order would only repeat the return to the
  // pool checked above.
  pool.reset();
  orphan.reset();
}

TEST(ImageFiles, LimitsFailBeforeAFileExists) {
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("kestrova-limits-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Built by hand because frozen_crop_of refuses this width. The check under test is therefore the
  // one made while writing, not the one made while cropping.
  FrozenCrop wide{frame_list({tagged_frame(1, {0, 0, 4, 4}, 4, 4)}), {0, 0, 1'048'577, 1}, 1'048'577, 1, {}};
  platform::WorkerPool pool(2);
  for (const char* name : {"wide.png", "wide.bmp"}) {
    auto path = (dir / name).string();
    auto written =
        write_png(pool, CapturedImage(FrozenCrop{wide.frames, wide.area, wide.width, wide.height, {}}), path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "The frozen capture row is too wide to encode");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  std::filesystem::remove_all(dir);

  // Bands hold whole rows only: 4,194,304 / 7,680 is 546.13, so 546 rows fit and the band is
  // slightly smaller than 4 MiB.
  auto bands = frozen_bands(1920, 100'000);
  ASSERT_TRUE(bands);
  EXPECT_EQ(bands->rows_per_band, 546u);  // 4 MiB / 7680 bytes
  EXPECT_EQ(bands->band_bytes, 546u * 7680);
  // An image shorter than a full band gets a band of just its own 3 rows.
  EXPECT_EQ(frozen_bands(1920, 3)->rows_per_band, 3u);
}

TEST(ImageFiles, BmpHeaderAndFormatChoice) {
  auto h = bmp_header(2, 1);
  // Reads a little-endian 32-bit field. The top byte is widened to unsigned before the shift,
  // since shifting a promoted int by 24 could reach its sign bit.
  auto u32 = [&](int at) {
    return std::uint32_t(h[at]) | h[at + 1] << 8 | h[at + 2] << 16 | std::uint32_t(h[at + 3]) << 24;
  };
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(h[1], 'M');
  // The file size: a 14-byte file header, a 40-byte info header and 2 pixels of 4 bytes, 14 + 40 +
  // 8 = 62.
  EXPECT_EQ(u32(2), 62u);
  EXPECT_EQ(u32(34), 8u);
  // A negative height marks a BMP whose rows run from top to bottom, so rows can be written in
  // capture order without flipping the image.
  EXPECT_EQ(static_cast<std::int32_t>(u32(22)), -1);
  // The extension is matched without regard to case and needs its dot: ".Bmp" counts although
  // nothing precedes it, "bmp" does not.
  for (auto [path, bmp] : std::vector<std::pair<const char*, bool>>{{"a.bmp", true},
                                                                    {"a.BMP", true},
                                                                    {".Bmp", true},
                                                                    {"a.bmpx", false},
                                                                    {"bmp", false},
                                                                    {"a.jpg", false}}) {
    EXPECT_EQ(is_bmp_path(path), bmp) << path;
  }
}

TEST(ImageFiles, OutputParentDir) {
  // A bare name gives an empty parent rather than an error, the root keeps its slash, and repeated
  // separators are dropped from the result. "dir/" is treated like the bare name "dir".
  for (auto [path, parent] : std::vector<std::pair<const char*, const char*>>{
           {"/tmp/a.mp4", "/tmp"}, {"a.mp4", ""}, {"/a.mp4", "/"}, {"x/y//z.mp4", "x/y"}, {"dir/", ""}}) {
    auto got = output_parent_dir(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, parent) << path;
  }
  // With no final component left there is nothing to name a file, so these are errors, unlike the
  // bare name above.
  for (const char* path : {"", "/", "///"}) {
    auto got = output_parent_dir(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().code, "CONFIGURATION_ERROR");
    EXPECT_EQ(got.error().message, "outputPath must have a parent directory");
  }
}

TEST(ImageFiles, Iso8601AgainstTheCalendar) {
  using namespace std::chrono;
  // The distance from 1601-01-01 to 1970-01-01 in ticks of 100 ns. Input 0 is handled apart from
  // this scale: it prints as 1970, not 1601.
  constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ull;
  EXPECT_EQ(format_iso8601_utc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_iso8601_utc(kEpoch), "1970-01-01T00:00:00.000Z");
  // Every 7 days and 13 hours and a few milliseconds from 1970 to 2400, checked against <chrono>.
  for (std::uint64_t ms = 0; ms < 13'569'465'600'000ull; ms += 651'600'123ull) {
    sys_time<milliseconds> t{milliseconds(ms)};
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    char want[40];
    std::snprintf(want, sizeof want, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                  long(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
    std::string expected(want);
    // The text so far ends in whole seconds and a Z, so the milliseconds go in just before that
    // last character.
    expected.insert(expected.size() - 1, fmt::format(".{:03}", hms.subseconds().count()));
    // One millisecond is 10,000 ticks. Adding 9,999 lands on the last tick of the same
    // millisecond, so a formatter that rounded instead of truncating would fail.
    ASSERT_EQ(format_iso8601_utc(kEpoch + ms * 10'000 + 9'999), expected) << ms;
  }
}

TEST(HdrConversion, HalfToFloatExhaustive) {
  // The counter is wider than 16 bits because a 16-bit one would wrap to 0 after 0xFFFF and the
  // loop would never end.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    float want = static_cast<float>(std::bit_cast<_Float16>(static_cast<std::uint16_t>(h)));
    float got = half_to_float(static_cast<std::uint16_t>(h));
    // NaN never compares equal and its payload may differ between conversions, so only being NaN
    // and the sign are required.
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got)) << h;
      ASSERT_EQ(std::signbit(got), std::signbit(want)) << h;
    } else {
      // Comparing bits instead of values also tells -0 from +0, which == would accept as equal.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << h;
    }
  }
}

TEST(HdrConversion, ToneMapsAPixelBrighterThanWhiteAsAWhole) {
  auto half = [](float f) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(f)); };
  Fp16ToneMap map{
      2.0f, [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 200)); }};
  // Red 8 / white 2 = 4 (luminance 0.85); blue 20 / 2 = 10 adds 0.722: luminance 1.5704 -> scaled to 1.
  std::uint16_t in[8] = {half(8), half(0), half(20), half(0.5f), half(-1), half(1), half(0), half(2)};
  // The input is red, green, blue, alpha in half floats, while the output bytes are blue, green,
  // red, alpha. That is why index 0 below is checked for blue and index 2 for red.
  std::uint8_t out[8];
  convert_fp16_pixels(in, 2, map, AlphaMode::Keep, out);
  EXPECT_EQ(out[0], 200);  // blue 10 / 1.5704 clamps to 1
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 200);  // red 4 / 1.5704 clamps to 1
  EXPECT_EQ(out[3], 128);  // alpha 0.5 kept
  EXPECT_EQ(out[6], 0);    // negative red becomes 0
  EXPECT_EQ(out[5], 100);  // green 0.5
  EXPECT_EQ(out[7], 255);  // alpha clamped
  // Converts the first pixel only. Its alpha of 0.5, kept as 128 above, now has to come out as
  // 255.
  convert_fp16_pixels(in, 1, map, AlphaMode::ForceOpaque, out);
  EXPECT_EQ(out[3], 255);
}

TEST(Geometry, MapRectToTextureAndNearestDisplay) {
  ScreenRect display{100, 0, 300, 100};
  // The texture is as large as the display, so only the display's left edge of 100 is subtracted.
  EXPECT_EQ(map_rect_to_texture({150, 10, 250, 20}, display, 200, 100), (PixelRect{50, 10, 150, 20}));
  // The rect is first cut to the display, {100, 0, 150, 20}, then made relative to its origin and
  // doubled.
  EXPECT_EQ(map_rect_to_texture({50, -10, 150, 20}, display, 400, 200),
            (PixelRect{0, 0, 100, 40}));  // clamped, scaled
  // At half scale the left edge 0.5 becomes 1 and the right edge 1.5 becomes 2, while the bottom
  // 0.5 becomes 1, so the result still has a pixel to show.
  EXPECT_EQ(map_rect_to_texture({101, 0, 103, 1}, display, 100, 50),
            (PixelRect{1, 0, 2, 1}));  // 0.5 rounds away
  // The area begins at x = 300, the display's exclusive right edge, so touching is not
  // overlapping.
  EXPECT_EQ(map_rect_to_texture({300, 0, 400, 10}, display, 200, 100).error(),
            "The capture area is outside the display bounds");
  std::vector<DisplayInfo> displays{{"a", 1, {0, 0, 100, 100}, true}, {"b", 2, {120, 0, 220, 100}, false}};
  EXPECT_EQ(nearest_display(displays, {50, 50})->monitor, 1u);
  // The point lies in the gap between the displays. The right edge is exclusive, so the distance
  // to a counts from its last column: 111 - 99 = 12, against 120 - 111 = 9.
  EXPECT_EQ(nearest_display(displays, {111, 50})->monitor, 2u);  // 9 to b, 12 to a
  EXPECT_EQ(nearest_display(displays, {-500, -500})->monitor, 1u);
  EXPECT_FALSE(nearest_display({}, {0, 0}));
}

// ---- The capture gate, with fake primitives ----

CapturedPixels fake_pixels(ScreenRect rect) {
  // The rect must not be inverted: a negative width or height would turn into a huge unsigned size
  // here.
  auto p = CapturedPixels::allocate(static_cast<std::uint32_t>(rect.width()),
                                    static_cast<std::uint32_t>(rect.height()), rect);
  std::memset(p->pixels.get(), 7, p->byte_size());
  return std::move(*p);
}

// Shared with hung workers that outlive a test's stack frame.
struct Latch {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock g(lock);
    // The flag is tested under the lock, so a release that came before the wait is not missed and
    // a spurious wakeup does not let a worker through.
    cv.wait(g, [&] { return open; });
  }
  void release() {
    std::lock_guard g(lock);
    open = true;
    cv.notify_all();
  }
};

// Defaults in which capturing works on one 100 by 100 display at the origin, and capturing a
// window fails. Each test replaces just the primitives whose behaviour it is about.
LiveCapturePrimitives fake_primitives() {
  LiveCapturePrimitives p;
  p.sync_display = [] {};
  p.display_for_rect = [](const ScreenRect&) {
    return std::optional<DisplayInfo>(DisplayInfo{"fake", 1, {0, 0, 100, 100}, true});
  };
  p.capture_display = [](const DisplayInfo& d,
                         const ScreenRect& r) -> std::expected<CapturedPixels, std::string> {
    return fake_pixels(intersect(r, d.rect));
  };
  // Unlike the display capture above, this returns the rect exactly as asked. The clipped rect in
  // the fallback test therefore comes from capture_rect, not from the fake.
  p.plain_capture_rect = [](const ScreenRect& r) { return std::optional<CapturedPixels>(fake_pixels(r)); };
  p.capture_window = [](std::uint64_t) -> std::expected<CapturedPixels, std::string> {
    return std::unexpected("no");
  };
  return p;
}

TEST(CaptureGate, FailedPrimaryFallsBackToThePlainCopy) {
  auto gate = std::make_shared<CaptureGate>();  // a fresh gate; workers still running hold it
  auto p = fake_primitives();
  p.capture_display = [](const DisplayInfo&,
                         const ScreenRect&) -> std::expected<CapturedPixels, std::string> {
    return std::unexpected("boom");
  };
  auto got = capture_rect({50, 50, 150, 60}, p, gate);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rect, (ScreenRect{50, 50, 100, 60}));  // the part on the display
  p.plain_capture_rect = [](const ScreenRect&) { return std::optional<CapturedPixels>(); };
  // When both ways fail, the primary's message is kept in front, so the original cause is not
  // lost.
  EXPECT_EQ(capture_rect({50, 50, 150, 60}, p, gate).error(), "boom; fallback failed");
  p.display_for_rect = [](const ScreenRect&) { return std::optional<DisplayInfo>(); };
  EXPECT_EQ(capture_rect({0, 0, 1, 1}, p, gate).error(), "The capture area is not on a connected display");
}

TEST(CaptureGate, AHungPrimaryFallsBackAfterTenSeconds) {
  auto gate = std::make_shared<CaptureGate>();  // a fresh gate; workers still running hold it
  // Allocated and never freed, because the hung worker can still be inside wait() or leaving it
  // when this test returns.
  static Latch& hang = *new Latch;
  auto p = fake_primitives();
  p.capture_display = [](const DisplayInfo&,
                         const ScreenRect&) -> std::expected<CapturedPixels, std::string> {
    hang.wait();
    return std::unexpected("late");
  };
  auto start = std::chrono::steady_clock::now();
  auto got = capture_rect({0, 0, 10, 10}, p, gate);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got) << got.error();  // the fallback ran beside the hung worker
  // Only a lower bound is checked; a loaded machine may take longer.
  EXPECT_GE(waited, 10s);
  // Lets the abandoned worker finish instead of leaving it blocked for the rest of the process.
  hang.release();
}

TEST(CaptureGate, AWorkerWhoseCallerGaveUpNeverRuns) {
  auto gate = std::make_shared<CaptureGate>();  // a fresh gate; workers still running hold it
  // The test itself occupies the gate with a ticket and a cancel flag that is never set, so the
  // worker below has to queue until its 100 ms run out.
  const auto holder = gate->next_ticket();
  ASSERT_TRUE(gate->enter(holder, make_cancel_flag()));  // someone else holds the gate
  // Static because the abandoned worker may touch it after the test's stack frame is gone.
  static std::atomic<bool> ran{false};
  auto result = run_gated_worker<int>(
      gate,
      [] {
        ran = true;
        return 1;
      },
      100ms);
  EXPECT_EQ(result.error(), WorkerFailure::TimedOut);
  // Must come before the next call, which would otherwise wait behind this ticket as well.
  gate->leave(holder);
  // The next caller gets its turn, and the cancelled worker still does not run.
  EXPECT_EQ(run_gated_worker<int>(
                gate, [] { return 2; }, 10s)
                .value(),
            2);
  std::this_thread::sleep_for(50ms);  // room for the cancelled worker to run wrongly: it must not
  EXPECT_FALSE(ran);
}

TEST(CaptureGate, CapturesNeverOverlap) {
  auto gate = std::make_shared<CaptureGate>();  // a fresh gate; workers still running hold it
  static std::atomic<int> active{0}, most{0};
  auto p = fake_primitives();
  p.capture_display = [](const DisplayInfo& d,
                         const ScreenRect& r) -> std::expected<CapturedPixels, std::string> {
    // Each capture counts itself in, so a value above 1 means that another one is still between
    // this line and the decrement.
    int now = ++active;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(5ms);  // a capture that takes time, so overlapping ones would meet
    --active;
    return fake_pixels(intersect(r, d.rect));
  };
  std::vector<std::jthread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] { ok += capture_rect({0, 0, 10, 10}, p, gate).has_value(); });
  // Destroying the jthreads joins them, so every caller has finished before the counters are read.
  callers.clear();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(most, 1);
}

// ---- The device cache and its idle reaper, on a real X server ----

TEST(FrameSource, IdleDevicesKeepTheirSegmentWhileItCostsNothingUntilTheDaemonRests) {
  // 1/64 of the available memory, and nothing when that is unknown.
  EXPECT_TRUE(keep_idle_segments(8u << 20, std::uint64_t{512} << 20));
  // 512 MiB / 64 is 8 MiB, which is still kept; a single byte more is not.
  EXPECT_FALSE(keep_idle_segments((8u << 20) + 1, std::uint64_t{512} << 20));
  EXPECT_FALSE(keep_idle_segments(0, std::nullopt));

  test::XvfbServer x(64, 48);
  ASSERT_TRUE(x.ok());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  // Has to follow the change of DISPLAY, so that the monitors listed are those of the test server
  // and not of the user's session.
  auto displays = platform::list_monitors();
  ASSERT_EQ(displays.size(), 1u);
  DaemonContext context;
  FrameSource& source = *context.frame_source();
  auto grab = [&] { return source.capture_display_with_device(displays[0], ScreenRect{1, 2, 11, 7}); };
  auto got = grab();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->width, 10u);
  EXPECT_EQ(got->height, 5u);
  EXPECT_EQ(source.capture_devices_holding_buffers(), 1u);
  // Past the idle trim a 12 KiB segment is nothing to this machine's memory: the next grab reuses it.
  ASSERT_TRUE(keep_idle_segments(64 * 48 * 4, platform::available_memory_bytes()));
  // Long enough to pass the idle trim, yet well short of the 5 s that count as rest.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(source.capture_devices_holding_buffers(), 1u);
  // This grab also restarts the 5 s count, so the segment's release is timed from here.
  ASSERT_TRUE(grab());
  // At rest (5 s without a grab) the segment goes; the next grab makes a new one.
  EXPECT_TRUE(test::poll([&] { return source.capture_devices_holding_buffers() == 0; }, 30s));
  got = grab();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->width, 10u);
  EXPECT_EQ(source.capture_devices_holding_buffers(), 1u);
  source.release_capture_buffers();  // what the idle trim does when they are not kept
  EXPECT_EQ(source.capture_devices_holding_buffers(), 0u);
}

}  // namespace
}  // namespace kestrova
