// Display colour maths against the sRGB curve, and the calibration series against a fake display source.

#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

#include "daemon/display/display_colour.h"

namespace kestrova {
namespace {

double srgb_to_linear(int code) {
  const double a = code / 255.0;
  return a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
}

TEST(DisplayColour, EncodeLinearIndex) {
  const std::vector<std::pair<float, int>> cases = {
      {0.0f, 0}, {-3.0f, 0}, {NAN, 0}, {1.0f, 4095}, {7.5f, 4095}, {INFINITY, 4095}, {0.25f, 2048}};
  for (auto [v, index] : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(encode_linear_index(v), index);
  }
}

TEST(DisplayColour, DefaultRecordFollowsTheSrgbCurve) {
  const DisplayColourRecord record = default_colour_record(1.0f);
  // Every 8-bit code survives the trip through linear light and back.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(encode_linear_to_byte(record, static_cast<float>(srgb_to_linear(code))), code);
  }
  // Between two codes the table picks the nearer one in encoded-index space, and never goes down.
  for (std::size_t i = 1; i < kEncodeTableSize; ++i)
    EXPECT_GE(record.encode_table[i], record.encode_table[i - 1]);
  EXPECT_EQ(record.encode_table[0], 0);
  EXPECT_EQ(record.encode_table[4095], 255);
  EXPECT_EQ(default_colour_record(0.5f).reference_white, 1.0f);
  EXPECT_EQ(default_colour_record(2.5f).reference_white, 2.5f);
}

TEST(DisplayColour, InversionTiesGoToTheBrighterCode) {
  std::array<std::uint16_t, kProbeSamples> index{};
  for (std::size_t c = 1; c < kProbeSamples; ++c)
    index[c] = static_cast<std::uint16_t>(std::min<std::size_t>(10 * c, 2000));
  const auto table = invert_code_curve(index);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[4], 0);  // nearer to code 0 (index 0) than code 1 (index 10)
  EXPECT_EQ(table[5], 1);  // halfway: the brighter
  EXPECT_EQ(table[10], 1);
  EXPECT_EQ(table[2000], 200);  // codes 200..255 share index 2000: the first reached
  EXPECT_EQ(table[2001], 255);  // above index[255]
  EXPECT_EQ(table[4095], 255);
}

// A probe capture: a grey ramp whose linear values follow `curve`, `white` at code 255.
ProbeFrame ramp_frame(float white, const std::function<float(int)>& curve, std::uint32_t width = 256,
                      std::uint32_t height = 16) {
  ProbeFrame frame{width, height, std::vector<float>(std::size_t{width} * height * 4, 0.0f)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const int code = static_cast<int>(x * 255 / (width - 1));
      float* p = &frame.rgba[(std::size_t{y} * width + x) * 4];
      p[0] = p[1] = p[2] = white * curve(code);
      p[3] = 1.0f;
    }
  }
  return frame;
}

TEST(DisplayColour, RecordFromProbe) {
  auto srgb = [](int c) { return static_cast<float>(srgb_to_linear(c)); };
  auto measured = record_from_probe(ramp_frame(2.5f, srgb));
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->reference_white, 2.5f);
  EXPECT_EQ(measured->encode_table, default_colour_record(1.0f).encode_table);
  // A black middle row, a flat ramp or a frame of the wrong size is no curve.
  EXPECT_FALSE(record_from_probe(ramp_frame(2.5f, [](int) { return 0.0f; })));
  EXPECT_FALSE(record_from_probe(ramp_frame(2.5f, [](int) { return 1.0f; })));  // index[0] is not 0
  ProbeFrame short_frame = ramp_frame(1.0f, srgb);
  short_frame.rgba.pop_back();
  EXPECT_FALSE(record_from_probe(short_frame));
}

// Displays with white scales we set; each probe capture gives the next prepared frame or a failure.
class FakeDisplays final : public DisplayColourSource {
 public:
  std::vector<std::string> display_names() override {
    std::lock_guard lock(mutex);
    return names;
  }
  std::optional<float> sdr_white_scale(std::string_view name) override {
    std::lock_guard lock(mutex);
    auto it = scales.find(std::string(name));
    return it == scales.end() ? std::nullopt : it->second;
  }
  std::expected<ProbeFrame, std::string> capture_probe(std::string_view name) override {
    std::unique_lock lock(mutex);
    ++captures[std::string(name)];
    release.wait(lock, [&] { return !hold; });
    auto it = frames.find(std::string(name));
    if (it == frames.end()) return std::unexpected(std::string("no capture"));
    return it->second;
  }
  std::mutex mutex;
  std::condition_variable release;
  bool hold = false;
  std::vector<std::string> names;
  std::map<std::string, std::optional<float>> scales;
  std::map<std::string, ProbeFrame> frames;
  std::map<std::string, int> captures;
};

struct CalibrationFixture : ::testing::Test {
  std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
  std::chrono::steady_clock::time_point now{};
  DisplayCalibration calibration{displays, [this] { return now; }};
  void TearDown() override { calibration.await_display_calibration(); }
  static float srgb(int c) { return static_cast<float>(srgb_to_linear(c)); }
  static float gamma3(int c) { return static_cast<float>(std::pow(c / 255.0, 3.0)); }
};

TEST_F(CalibrationFixture, SdrDisplaysHaveNoRecord) {
  displays->scales = {{"SDR", std::nullopt}};
  EXPECT_EQ(calibration.colour_record_for_capture("SDR"), nullptr);
  EXPECT_EQ(calibration.load_display_transfer_curve("SDR"), nullptr);
  EXPECT_EQ(calibration.colour_record_for_capture("unknown"), nullptr);
}

TEST_F(CalibrationFixture, MeasuresRescalesAndFallsBack) {
  displays->names = {"A", "B"};
  displays->scales = {{"A", 2.0f}, {"B", 3.0f}};
  displays->frames = {{"B", ramp_frame(3.0f, gamma3)}};  // A fails every attempt

  // Before any measurement a capture gets the sRGB default at the display's scale.
  calibration.await_display_calibration();
  calibration.run_display_calibration(std::nullopt);
  EXPECT_EQ(displays->captures["A"], 3);  // three attempts, then the series fails
  EXPECT_EQ(displays->captures["B"], 1);  // A's failure did not stop B
  auto a = calibration.colour_record_for_capture("A");
  calibration.await_display_calibration();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->encode_table, default_colour_record(2.0f).encode_table);
  EXPECT_EQ(a->reference_white, 2.0f);

  auto b = calibration.colour_record_for_capture("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->reference_white, 3.0f);
  EXPECT_NE(b->encode_table, default_colour_record(3.0f).encode_table);
  EXPECT_EQ(calibration.colour_record_for_capture("B"), b);  // the same shared record

  // The white slider moves: the measured table with its white scaled by new / old, and a new series.
  {
    std::lock_guard lock(displays->mutex);
    displays->scales["B"] = 4.5f;
    displays->frames["B"] = ramp_frame(4.5f, srgb);
    displays->hold = true;  // the new measurement waits until we have looked
  }
  auto rescaled = calibration.colour_record_for_capture("B");
  ASSERT_NE(rescaled, nullptr);
  EXPECT_EQ(rescaled->encode_table, b->encode_table);
  EXPECT_FLOAT_EQ(rescaled->reference_white, 4.5f);
  {
    std::lock_guard lock(displays->mutex);
    displays->hold = false;
  }
  displays->release.notify_all();
  calibration.await_display_calibration();
  auto remeasured = calibration.load_display_transfer_curve("B");
  ASSERT_NE(remeasured, nullptr);
  EXPECT_EQ(remeasured->encode_table, default_colour_record(1.0f).encode_table);
}

TEST_F(CalibrationFixture, FailingDisplayIsProbedAtMostEveryThirtySeconds) {
  displays->names = {"A"};
  displays->scales = {{"A", 2.0f}};
  calibration.run_display_calibration(std::nullopt);
  EXPECT_EQ(displays->captures["A"], 3);
  now += std::chrono::seconds(29);
  calibration.run_display_calibration(std::nullopt);
  EXPECT_EQ(displays->captures["A"], 3);
  now += std::chrono::seconds(1);
  displays->frames = {{"A", ramp_frame(2.0f, srgb)}};
  calibration.run_display_calibration(std::nullopt);
  EXPECT_EQ(displays->captures["A"], 4);
  // Measured: an exact record needs no further series, and a later change of white measures at once.
  calibration.run_display_calibration(std::nullopt);
  EXPECT_EQ(displays->captures["A"], 4);
  {
    std::lock_guard lock(displays->mutex);
    displays->scales["A"] = 2.5f;
  }
  calibration.run_display_calibration(std::nullopt);
  EXPECT_EQ(displays->captures["A"], 5);
}

TEST_F(CalibrationFixture, OneThreadAtATimeAndTheStartupWait) {
  displays->names = {"A"};
  displays->scales = {{"A", 2.0f}};
  displays->frames = {{"A", ramp_frame(2.0f, srgb)}};
  displays->hold = true;

  CalibrationDone done;
  std::future<void> report = done.get_future();
  ASSERT_TRUE(calibration.start_display_calibration(std::move(done)));
  CalibrationDone second;
  std::future<void> second_report = second.get_future();
  EXPECT_FALSE(calibration.start_display_calibration(std::move(second)));  // running: dropped unset
  EXPECT_THROW(second_report.get(), std::future_error);
  EXPECT_EQ(report.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  // While the probe hangs a capture does not wait: it takes the default record.
  auto during = calibration.colour_record_for_capture("A");
  ASSERT_NE(during, nullptr);
  EXPECT_EQ(during->reference_white, 2.0f);

  {
    std::lock_guard lock(displays->mutex);
    displays->hold = false;
  }
  displays->release.notify_all();
  EXPECT_EQ(report.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  calibration.await_display_calibration();
  EXPECT_NE(calibration.colour_record_for_capture("A"), during);  // measured now
  wait_for_startup_calibration(calibration);  // starts a quick series of its own and returns
}

}  // namespace
}  // namespace kestrova
