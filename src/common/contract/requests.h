#pragma once
// The parameter records of the daemon methods, shared by both roles: the daemon reads them from a
// request's `params` in its module handlers, the application fills the same records and writes them with
// `to_params`.
//
// Reading (`from_params`): keys we do not name are ignored; an optional field may be absent or null;
// a field with a default takes it when absent; integers refuse fractions and values outside their
// width. A failure is the JSON reader's description of the first problem met ("missing field `path`").
// Validation (`validate`) runs after a successful read and gives the message of the first failing check.
//
// Handlers use `read_request_params<R>`, which turns either failure into "INVALID_PARAMS".
// Thread-safety: plain values and free functions, no shared state.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/json/json_read.h"
#include "common/router/router.h"
#include "common/scroll/auto_scroll_speed.h"
#include "common/wire/wire.h"

namespace kestrova {

inline constexpr std::string_view kInvalidParams = "INVALID_PARAMS";

// "microphone" or "camera"; any other text fails the read.
enum class MediaDeviceKind { Microphone, Camera };

[[nodiscard]] AutoScrollSpeed auto_scroll_speed_from_text(std::string_view text);
[[nodiscard]] json_read::Result<MediaDeviceKind> deserialize_media_device_kind(const Json& value);
[[nodiscard]] std::string_view media_device_kind_name(MediaDeviceKind kind);

}  // namespace kestrova

namespace kestrova::json_read {
template <>
struct Reader<AutoScrollSpeed> {
  static Result<AutoScrollSpeed> read(const Json& v);
};
template <>
struct Reader<MediaDeviceKind> {
  static Result<MediaDeviceKind> read(const Json& v) { return deserialize_media_device_kind(v); }
};
}  // namespace kestrova::json_read

namespace kestrova {

template <class T>
using ParamsResult = std::expected<T, std::string>;

// Pixel rectangle; all four keys required.
struct CaptureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  static ParamsResult<CaptureRect> from_params(const Json& params);
  bool operator==(const CaptureRect&) const = default;
};

// A `CaptureRect` whose keys stand at the top level of `params`, plus where the display sits.
struct DisplayRegion {
  CaptureRect rect;
  double scale_factor = 1.0;
  std::int32_t display_origin_x = 0;
  std::int32_t display_origin_y = 0;
  std::optional<std::uint32_t> display_id;

  static ParamsResult<DisplayRegion> from_params(const Json& params);
  bool operator==(const DisplayRegion&) const = default;
};

// x, y, width, height, scaleFactor, displayOriginX, displayOriginY, then displayId only when set.
[[nodiscard]] Json serialize_display_region(const DisplayRegion& region);

// screenshot "capture-area".
struct CaptureAreaRequest {
  DisplayRegion region;
  std::string path;
  bool cached = false;
  std::optional<std::uint64_t> window_id;
  std::vector<std::uint64_t> excluded_window_ids;  // absent or null reads as empty

  static ParamsResult<CaptureAreaRequest> from_params(const Json& params);
  // The screenshot handler's order: an empty path first, a NUL in it, then size and bounds.
  [[nodiscard]] std::optional<std::string> validate() const;
  // The region's keys, path, cached, windowId when set, excludedWindowIds when not empty.
  [[nodiscard]] Json to_params() const;
  bool operator==(const CaptureAreaRequest&) const = default;
};

// screenshot "capture-window".
struct CaptureWindowRequest {
  std::uint64_t window_id = 0;
  std::string path;

  static ParamsResult<CaptureWindowRequest> from_params(const Json& params);
  [[nodiscard]] std::optional<std::string> validate() const;  // empty path, a NUL in it
};

// scroll-capture "start".
struct ScrollCaptureStartRequest {
  DisplayRegion region;
  AutoScrollSpeed auto_scroll_speed = AutoScrollSpeed::Medium;
  std::int32_t max_height = 20000;
  std::optional<bool> native_controls;
  std::optional<bool> boundary_only;

  static ParamsResult<ScrollCaptureStartRequest> from_params(const Json& params);
  // Positive, non-overflowing area first, then a finite scaleFactor in [0.25, 8].
  [[nodiscard]] std::optional<std::string> validate() const;
  // The region's keys, autoScrollSpeed, maxHeight, then nativeControls and boundaryOnly when set.
  [[nodiscard]] Json to_params() const;
  bool operator==(const ScrollCaptureStartRequest&) const = default;
};

// scroll-capture "startAutoScroll".
struct ScrollCaptureAutoScrollRequest {
  std::optional<AutoScrollSpeed> speed;
  static ParamsResult<ScrollCaptureAutoScrollRequest> from_params(const Json& params);
};

// scroll-capture "finish".
struct ScrollCaptureFinishRequest {
  std::string output_path;
  static ParamsResult<ScrollCaptureFinishRequest> from_params(const Json& params);
  [[nodiscard]] std::optional<std::string> validate() const;  // a NUL in the path
};

// ocr "recognize".
struct OcrRecognizeRequest {
  std::string image_path;
  static ParamsResult<OcrRecognizeRequest> from_params(const Json& params);
  [[nodiscard]] std::optional<std::string> validate() const;  // a NUL in the path
};

// qrcode "detect".
struct QrDetectRequest {
  std::string image_path;
  static ParamsResult<QrDetectRequest> from_params(const Json& params);
  [[nodiscard]] std::optional<std::string> validate() const;  // a NUL in the path
};

// print "image": the image file's bytes in standard Base64.
struct PrintImageRequest {
  std::string image_base64;
  static ParamsResult<PrintImageRequest> from_params(const Json& params);
  [[nodiscard]] Json to_params() const;  // {"imageBase64": ...}
};

// timer-control "show". Colours are kept as sent; use them through `normalize_hex_color`.
struct TimerShowRequest {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t duration = 0;
  std::string color;
  std::string foreground_color;

  static ParamsResult<TimerShowRequest> from_params(const Json& params);
  [[nodiscard]] std::optional<std::string> validate() const;  // both colours normalise
};

// media-devices "list".
struct MediaDeviceListRequest {
  std::vector<MediaDeviceKind> kinds;  // absent reads as empty

  static ParamsResult<MediaDeviceListRequest> from_params(const Json& params);
  [[nodiscard]] Json to_params() const;  // {"kinds": [...]} in the order given
  bool operator==(const MediaDeviceListRequest&) const = default;
};

// media-devices "startMicTest".
struct MicrophoneTestRequest {
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  static ParamsResult<MicrophoneTestRequest> from_params(const Json& params);
};

// camera-preview "show"; "update" takes the same keys. Every field is optional.
struct CameraPreviewRequest {
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> resolution;  // "4k", "1080p", "720p", "480p" are the known ones
  std::optional<bool> flipped;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;

  static ParamsResult<CameraPreviewRequest> from_params(const Json& params);
  [[nodiscard]] Json to_params() const;  // each key only when set
  bool operator==(const CameraPreviewRequest&) const = default;
};
using CameraPreviewUpdateRequest = CameraPreviewRequest;

// camera-preview "setContentProtection".
struct ContentProtectionRequest {
  bool enabled = false;
  static ParamsResult<ContentProtectionRequest> from_params(const Json& params);
};

// recording-overlay "showWindow".
struct RecordingOverlayShowWindowRequest {
  std::uint64_t window_id = 0;
  std::optional<std::string> color;
  std::optional<std::uint64_t> below_window_id;
  static ParamsResult<RecordingOverlayShowWindowRequest> from_params(const Json& params);
  [[nodiscard]] Json to_params() const;  // "windowId", then "color" and "belowWindowId" when set
  bool operator==(const RecordingOverlayShowWindowRequest&) const = default;
};

// screen-recorder "start".
struct ScreenRecorderStartRequest {
  // A request without params is refused with this text before anything is read.
  static constexpr std::string_view kMissingParamsMessage = "start requires params";

  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint64_t> window_id;
  std::vector<std::uint64_t> excluded_window_ids;  // absent or null reads as empty
  bool include_audio = true;
  bool mic_enabled = false;
  std::optional<std::string> mic_device_id;
  std::optional<std::string> mic_device_name;
  bool camera_enabled = false;
  std::optional<std::string> camera_device_id;
  std::optional<std::string> camera_device_name;
  bool keyboard_enabled = false;
  std::uint32_t frame_rate = 60;
  std::string output_path;
  std::optional<std::string> ios_device_id;
  std::optional<std::string> ios_device_name;

  static ParamsResult<ScreenRecorderStartRequest> from_params(const Json& params);
  // The application runs this before sending, so both roles refuse the same requests with the same words.
  [[nodiscard]] std::optional<std::string> validate() const;
  // Keys in wire order; optional ones only when set, "excludedWindowIds" only when not empty.
  [[nodiscard]] Json to_params() const;
  bool operator==(const ScreenRecorderStartRequest&) const = default;
};

// screen-recorder "setMicrophone".
struct ScreenRecorderMicrophoneRequest {
  bool enabled = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  static ParamsResult<ScreenRecorderMicrophoneRequest> from_params(const Json& params);
};

// screen-recorder "setSystemAudio" and "setCamera".
struct ScreenRecorderToggleRequest {
  bool enabled = false;
  static ParamsResult<ScreenRecorderToggleRequest> from_params(const Json& params);
  [[nodiscard]] Json to_params() const;  // {"enabled": b}
  bool operator==(const ScreenRecorderToggleRequest&) const = default;
};

// Strips every leading "#"; exactly six hex digits must remain. Gives "#" and those digits, case kept.
[[nodiscard]] std::optional<std::string> normalize_hex_color(std::string_view text);

struct RectF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const RectF&) const = default;
};

// Places a source size into a target size, keeping its aspect ratio and centring it. All zero when any
// of the four sizes is 0.
[[nodiscard]] RectF aspect_fit_rect(std::int32_t source_width, std::int32_t source_height,
                                    std::uint32_t target_width, std::uint32_t target_height);

// ---- Handler side ----

template <class R>
concept ValidatedRecord = requires(const R& r) {
  { r.validate() } -> std::same_as<std::optional<std::string>>;
};
template <class R>
concept RecordNeedingParams = requires {
  { R::kMissingParamsMessage } -> std::convertible_to<std::string_view>;
};

[[nodiscard]] inline HandlerError invalid_params(std::string message) {
  return HandlerError{std::string(kInvalidParams), std::move(message)};
}

// The request's params, or an empty object when it had none.
[[nodiscard]] const Json& params_or_empty(const Request& request);

// Reads the record from the request's params (none = empty object), then validates it. Either failure is
// "INVALID_PARAMS" with the reader's or the validation's message.
template <class R>
[[nodiscard]] std::expected<R, HandlerError> read_request_params(const Request& request) {
  if constexpr (RecordNeedingParams<R>) {
    if (!request.params) return std::unexpected(invalid_params(std::string(R::kMissingParamsMessage)));
  }
  auto record = R::from_params(params_or_empty(request));
  if (!record) return std::unexpected(invalid_params(std::move(record).error()));
  if constexpr (ValidatedRecord<R>) {
    if (auto message = record->validate()) return std::unexpected(invalid_params(std::move(*message)));
  }
  return std::move(*record);
}

// recording-overlay "show": a `CaptureRect` with a positive size. Fixed texts in place of the reader's.
[[nodiscard]] std::expected<CaptureRect, HandlerError> read_overlay_show_params(const Request& request);
// recording-overlay "showWindow". Fixed text in place of the reader's.
[[nodiscard]] std::expected<RecordingOverlayShowWindowRequest, HandlerError> read_overlay_show_window_params(
    const Request& request);

}  // namespace kestrova
