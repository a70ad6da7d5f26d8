#pragma once
// Per-display colour records that turn linear HDR light into the 8-bit codes the display shows, and
// the background calibration that measures them.
//
// A record is immutable once built and shared by reference count. Captures never wait for a
// calibration: they take a measured record, a measured one rescaled to the current white level, or the
// sRGB default, and let the "display-calibration" thread measure in the background. Only the
// recorder's set-up waits, at most 2 seconds.
//
// Displays that are not in an HDR mode have no record and are captured as plain 8-bit BGRA; on X11
// that is every display.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

inline constexpr std::size_t kEncodeTableSize = 4096;
inline constexpr std::size_t kProbeSamples = 256;
inline constexpr int kCalibrationAttempts = 3;
inline constexpr float kWhiteScaleTolerance = 0.001f;
inline constexpr auto kCalibrationSpacing = std::chrono::seconds(30);
inline constexpr auto kCalibrationWait = std::chrono::seconds(2);

struct DisplayColourRecord {
  // Entry i: the 8-bit code for linear values whose encoded index is i.
  std::array<std::uint8_t, kEncodeTableSize> encode_table{};
  // The linear value (1.0 = 80 nits) that maps to code 255.
  float reference_white = 1.0f;
};
using SharedColourRecord = std::shared_ptr<const DisplayColourRecord>;

// clamp(v, 0, 1), square root, × 4095, + 0.5, truncated; NaN gives 0.
[[nodiscard]] std::uint16_t encode_linear_index(float v);
[[nodiscard]] inline std::uint8_t encode_linear_to_byte(const DisplayColourRecord& record, float v) {
  return record.encode_table[encode_linear_index(v)];
}

// 256 non-decreasing encoded indices (one per 8-bit code, index[0] = 0) turned into the 4096-entry table:
// each entry takes the nearer code, ties to the brighter one; indices above index[255] take 255.
[[nodiscard]] std::array<std::uint8_t, kEncodeTableSize> invert_code_curve(
    const std::array<std::uint16_t, kProbeSamples>& index);

// The table of the sRGB curve, with reference white max(white_scale, 1).
[[nodiscard]] DisplayColourRecord default_colour_record(float white_scale);

// One capture of the probe's grey ramp in linear light: red, green, blue, alpha floats per pixel.
struct ProbeFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> rgba;
};

// The display facts the calibration works from. Implementations are called from the calibration
// thread and from capture threads at once.
class DisplayColourSource {
 public:
  virtual ~DisplayColourSource() = default;
  // Device names of the connected displays, in the display list's order.
  [[nodiscard]] virtual std::vector<std::string> display_names() = 0;
  // As platform::display_sdr_white_scale.
  [[nodiscard]] virtual std::optional<float> sdr_white_scale(std::string_view device_name) = 0;
  // Shows the grey-ramp probe on the display, captures it in floating point and takes it down again.
  [[nodiscard]] virtual std::expected<ProbeFrame, std::string> capture_probe(
      std::string_view device_name) = 0;
};

// The sending end of the one-shot completion channel: set when the series ends, or dropped unset.
using CalibrationDone = std::promise<void>;

// The measured curve of a probe frame, or none when the frame is unusable (wrong size, no positive
// white, a flat or black ramp).
[[nodiscard]] std::optional<DisplayColourRecord> record_from_probe(const ProbeFrame& frame);

class DisplayCalibration {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit DisplayCalibration(std::shared_ptr<DisplayColourSource> source,
                              Clock now = &std::chrono::steady_clock::now);

  // For screen and frozen captures; never waits.
  [[nodiscard]] SharedColourRecord colour_record_for_capture(std::string_view device_name);
  // For the recorder's set-up; may wait up to 2 seconds for a running calibration.
  [[nodiscard]] SharedColourRecord load_display_transfer_curve(std::string_view device_name);
  // True when this call started the "display-calibration" thread. Otherwise `done` is dropped unset.
  bool start_display_calibration(std::optional<CalibrationDone> done = std::nullopt);
  // Waits until no calibration runs, at most 2 seconds.
  void await_display_calibration();
  // The body of the calibration thread; public so that tests can run one series in place.
  void run_display_calibration(std::optional<CalibrationDone> done);

 private:
  struct CacheEntry {
    SharedColourRecord record;
    float white_scale = 0;
  };
  struct State {
    std::shared_ptr<DisplayColourSource> source;
    Clock now;
    std::mutex cache_lock;
    std::map<std::string, CacheEntry, std::less<>> cache;  // guarded by cache_lock; only grows
    std::mutex attempts_lock;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> attempts;  // attempts_lock
    std::mutex running_lock;
    std::condition_variable running_changed;
    bool running = false;  // guarded by running_lock
  };
  [[nodiscard]] SharedColourRecord exact_lookup(std::string_view device_name, float scale) const;
  [[nodiscard]] SharedColourRecord rescaled_lookup(std::string_view device_name, float scale) const;
  void calibrate_display(const std::string& device_name);
  static void finish_running(State& state);

  // Shared with the detached calibration thread, which may outlive this handle.
  std::shared_ptr<State> state_;
};

// The displays as the platform reports them; the daemon context's calibration reads these.
[[nodiscard]] std::shared_ptr<DisplayColourSource> platform_display_colour_source();

// The daemon's start: starts a calibration and waits for its report, or for one already running to
// end, at most 2 seconds either way. A time-out is not an error.
void wait_for_startup_calibration(DisplayCalibration& calibration);

}  // namespace kestrova
