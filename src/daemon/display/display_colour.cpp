/*
 * Measures how HDR displays turn linear light into 8-bit codes and serves the result to captures
 * as shared records. A series on a detached thread asks the source for displays and probe frames,
 * reduces a frame to 256 curve points, inverts them into a table and caches it by device name.
 * Lookups fall back from an exact match to a rescaled record to the sRGB default. Copies of the
 * calibration object share one state, whose cache, attempt times and running flag have a lock
 * each; no two of these are held together.
 */
#include "daemon/display/display_colour.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "daemon/trace/trace_log.h"
#include "platform/display/display_colour_query.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

bool within_tolerance(float a, float b) {
  return std::fabs(a - b) <= kWhiteScaleTolerance;
}

// The platform's displays: X11 reports no HDR display, so every display is skipped at its first step.
class PlatformDisplayColourSource final : public DisplayColourSource {
 public:
  std::vector<std::string> display_names() override { return {}; }
  std::optional<float> sdr_white_scale(std::string_view device_name) override {
    return platform::display_sdr_white_scale(device_name);
  }
  std::expected<ProbeFrame, std::string> capture_probe(std::string_view) override {
    return std::unexpected(std::string("This display system has no floating-point capture"));
  }
};

}  // namespace

std::uint16_t encode_linear_index(float v) {
  if (std::isnan(v)) return 0;
  // The square root gives dark values more of the table: 0.25 lands on index 2048, not 1024. An
  // input of 1.0 gives 4095.5, which the last clamp brings back to 4095.
  const float scaled = std::sqrt(std::clamp(v, 0.0f, 1.0f)) * 4095.0f + 0.5f;
  return static_cast<std::uint16_t>(std::clamp(scaled, 0.0f, 4095.0f));
}

std::array<std::uint8_t, kEncodeTableSize> invert_code_curve(
    const std::array<std::uint16_t, kProbeSamples>& index) {
  std::array<std::uint8_t, kEncodeTableSize> table{};
  // Neither i nor the curve's indices go down, so j only moves forward and one walk fills the
  // table. The curve must be non-decreasing for this to hold.
  std::size_t j = 0;
  for (std::size_t i = 0; i < kEncodeTableSize; ++i) {
    while (j < 255 && index[j + 1] < i) ++j;
    std::size_t code = j;
    if (j < 255 && index[j] < i) {
      // The nearer of the two codes around i; a tie goes to the brighter one.
      const std::size_t below = i - index[j], gap = std::size_t{index[j + 1]} - index[j];
      // With neighbouring indices 10 and 14, i = 11 gives 2 < 4 and keeps code j, while i = 12
      // gives 4 >= 4 and takes j + 1. The gap can't be zero here, since index[j] < i <= index[j +
      // 1].
      if (2 * below >= gap) code = j + 1;
    }
    table[i] = static_cast<std::uint8_t>(code);
  }
  return table;
}

DisplayColourRecord default_colour_record(float white_scale) {
  std::array<std::uint16_t, kProbeSamples> index{};
  for (std::size_t c = 0; c < kProbeSamples; ++c) {
    const double a = static_cast<double>(c) / 255.0;
    // The sRGB decoding curve has a straight part near black: code 10 (0.0392) uses it, code 11
    // (0.0431) already takes the power branch.
    const double linear = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
    index[c] = encode_linear_index(static_cast<float>(linear));
  }
  DisplayColourRecord record;
  record.encode_table = invert_code_curve(index);
  record.reference_white = std::max(white_scale, 1.0f);
  return record;
}

std::optional<DisplayColourRecord> record_from_probe(const ProbeFrame& frame) {
  if (frame.width == 0 || frame.height == 0 ||
      frame.rgba.size() != std::size_t{frame.width} * frame.height * 4) {
    return std::nullopt;
  }
  const std::size_t row = frame.height / 2;
  std::array<float, kProbeSamples> samples{};
  for (std::size_t k = 0; k < kProbeSamples; ++k) {
    // Spreads the samples from the first to the last column: in a frame 511 wide, sample k reads
    // column 2k. A frame one pixel wide repeats one value and fails the black check below.
    const std::size_t x = k * (frame.width - 1) / 255;
    samples[k] = frame.rgba[(row * frame.width + x) * 4];  // red
  }
  const float white = samples[255];
  if (!(white > 0.0f) || !std::isfinite(white)) return std::nullopt;

  std::array<std::uint16_t, kProbeSamples> index{};
  float running = 0.0f;
  for (std::size_t k = 0; k < kProbeSamples; ++k) {
    const float v = std::clamp(samples[k] / white, 0.0f, 1.0f);
    // invert_code_curve needs this, so noise is flattened: 0.30, 0.28, 0.35 becomes 0.30, 0.30,
    // 0.35. A NaN sample repeats the value before it, as std::max keeps its first argument when
    // the comparison is false.
    running = std::isnan(running) ? v : std::max(running, v);  // the curve never goes down
    index[k] = encode_linear_index(running);
  }
  // The ramp must start at black: a flat frame normalises to 1 everywhere, so index[0] is 4095 and
  // the frame is refused.
  if (index[0] != 0 || index[255] == 0) return std::nullopt;
  DisplayColourRecord record;
  record.encode_table = invert_code_curve(index);
  record.reference_white = white;
  return record;
}

DisplayCalibration::DisplayCalibration(std::shared_ptr<DisplayColourSource> source, Clock now)
    : state_(std::make_shared<State>()) {
  state_->source = std::move(source);
  state_->now = std::move(now);
}

// The returned reference keeps the record alive even if a later calibration replaces the cache
// entry.
SharedColourRecord DisplayCalibration::exact_lookup(std::string_view device_name, float scale) const {
  std::lock_guard lock(state_->cache_lock);
  auto it = state_->cache.find(device_name);
  if (it == state_->cache.end() || !within_tolerance(it->second.white_scale, scale)) return nullptr;
  return it->second.record;
}

SharedColourRecord DisplayCalibration::rescaled_lookup(std::string_view device_name, float scale) const {
  std::lock_guard lock(state_->cache_lock);
  auto it = state_->cache.find(device_name);
  if (it == state_->cache.end()) return nullptr;
  const CacheEntry& entry = it->second;
  if (within_tolerance(entry.white_scale, scale)) return entry.record;
  // The user moved the SDR white slider: keep the measured shape, move the white point with it.
  const float ratio = scale / entry.white_scale;
  // Measured at scale 2.0 with reference white 2.5, a move to 3.0 gives ratio 1.5 and white 3.75.
  // A zero or non-finite scale on either side ends here with no record.
  if (!(ratio > 0.0f) || !std::isfinite(ratio)) return nullptr;
  const float white = ratio * entry.record->reference_white;
  if (!(white > 0.0f) || !std::isfinite(white)) return nullptr;
  auto rescaled = std::make_shared<DisplayColourRecord>(*entry.record);
  rescaled->reference_white = std::max(white, 1.0f);
  return rescaled;
}

SharedColourRecord DisplayCalibration::colour_record_for_capture(std::string_view device_name) {
  const auto scale = state_->source->sdr_white_scale(device_name);
  if (!scale) return nullptr;
  if (auto record = exact_lookup(device_name, *scale)) return record;
  start_display_calibration();
  if (auto record = rescaled_lookup(device_name, *scale)) return record;
  return std::make_shared<DisplayColourRecord>(default_colour_record(*scale));
}

SharedColourRecord DisplayCalibration::load_display_transfer_curve(std::string_view device_name) {
  const auto scale = state_->source->sdr_white_scale(device_name);
  if (!scale) return nullptr;
  if (auto record = exact_lookup(device_name, *scale)) return record;
  start_display_calibration();
  // The start result is not needed: false may mean that another series is running, and this wait
  // covers that one too. If nothing runs, it returns at once.
  await_display_calibration();
  if (auto record = exact_lookup(device_name, *scale)) return record;
  if (auto record = rescaled_lookup(device_name, *scale)) return record;
  return std::make_shared<DisplayColourRecord>(default_colour_record(*scale));
}

bool DisplayCalibration::start_display_calibration(std::optional<CalibrationDone> done) {
  {
    std::lock_guard lock(state_->running_lock);
    if (state_->running) return false;  // `done` is dropped: its receiver sees the channel close
    state_->running = true;
  }
  auto started = platform::start_detached_thread(
      "display-calibration",
      [self = *this, done = std::move(done)]() mutable { self.run_display_calibration(std::move(done)); });
  if (!started) {
    // Without this the flag would stay set, and each later start would be refused.
    finish_running(*state_);
    return false;
  }
  return true;
}

void DisplayCalibration::await_display_calibration() {
  std::unique_lock lock(state_->running_lock);
  state_->running_changed.wait_for(lock, kCalibrationWait, [&] { return !state_->running; });
}

void DisplayCalibration::finish_running(State& state) {
  {
    std::lock_guard lock(state.running_lock);
    state.running = false;
  }
  state.running_changed.notify_all();
}

void DisplayCalibration::run_display_calibration(std::optional<CalibrationDone> done) {
  for (const std::string& device_name : state_->source->display_names()) calibrate_display(device_name);
  // Reports the end of the series, not its success: it is set even when displays failed.
  if (done) done->set_value();
  finish_running(*state_);
}

void DisplayCalibration::calibrate_display(const std::string& device_name) {
  const auto scale = state_->source->sdr_white_scale(device_name);
  if (!scale || exact_lookup(device_name, *scale)) return;
  {
    // A display that failed a series recently is left alone, so a failing display is not probed on
    // every capture.
    std::lock_guard lock(state_->attempts_lock);
    // The time is noted before probing, so a series that fails after starting at 0 s blocks the
    // next until 30 s.
    const auto now = state_->now();
    auto it = state_->attempts.find(device_name);
    if (it != state_->attempts.end() && now - it->second < kCalibrationSpacing) return;
    state_->attempts.insert_or_assign(device_name, now);
  }
  for (int attempt = 1; attempt <= kCalibrationAttempts; ++attempt) {
    auto frame = state_->source->capture_probe(device_name);
    if (!frame) continue;  // the reason stays out of the trace: captures keep their fallback record
    if (frame->width == 0 || frame->height == 0 ||
        frame->rgba.size() != std::size_t{frame->width} * frame->height * 4) {
      continue;
    }
    auto record = record_from_probe(*frame);
    if (!record) {
      trace_log(fmt::format("display calibration attempt {} produced an unusable curve", attempt));
      continue;
    }
    {
      std::lock_guard lock(state_->cache_lock);
      state_->cache.insert_or_assign(device_name,
                                     CacheEntry{std::make_shared<DisplayColourRecord>(*record), *scale});
    }
    std::lock_guard lock(state_->attempts_lock);
    state_->attempts.erase(device_name);  // success: the next change of white level may measure at once
    return;
  }
  trace_log("display calibration failed");
}

std::shared_ptr<DisplayColourSource> platform_display_colour_source() {
  return std::make_shared<PlatformDisplayColourSource>();
}

}  // namespace kestrova

namespace kestrova {

void wait_for_startup_calibration(DisplayCalibration& calibration) {
  CalibrationDone done;
  std::future<void> report = done.get_future();
  if (calibration.start_display_calibration(std::move(done))) {
    report.wait_for(kCalibrationWait);
  } else {
    // Either another series is running or the thread failed to start; with nothing running this
    // returns at once.
    calibration.await_display_calibration();
  }
}

}  // namespace kestrova
