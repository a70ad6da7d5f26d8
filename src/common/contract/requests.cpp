/*
 * Turns the JSON parameters of requests into typed records, checks them, and writes several of
 * them back. A from_params call walks the record's field table; a record with a region reads the
 * rectangle, the region and then its own keys, all from one flat object. It stops at the first
 * fault and does not call validate(), so range checks are a separate step after reading, which
 * returns a message or nothing. The to_params functions use the same keys as the tables and leave
 * out unset optionals. Colour and fitting helpers follow, then the overlay readers, which answer
 * with errors of their own wording.
 */
#include "common/contract/requests.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/expected.h"
#include "common/json/json_record.h"

namespace kestrova {

namespace {

// Comes before any key lookup, so that an array or a string is refused with a message about its
// type.
ParamsResult<void> require_object(const Json& params) {
  if (!params.is_object()) return std::unexpected(json_read::invalid_type(params, "a map"));
  return {};
}

// Adds in 64 bits, where two 32-bit values cannot overflow. A start of 2147483547 and a length of
// 100 end exactly at the 32-bit maximum and pass; one more is refused.
bool end_fits_i32(std::int32_t start, std::int32_t length) {
  const std::int64_t end = std::int64_t{start} + length;
  return end >= std::numeric_limits<std::int32_t>::min() && end <= std::numeric_limits<std::int32_t>::max();
}

// Zero and negative sizes are refused, but a negative x or y is accepted, as long as the far edge
// still fits 32 bits.
bool positive_and_in_range(const CaptureRect& r) {
  return r.width > 0 && r.height > 0 && end_fits_i32(r.x, r.width) && end_fits_i32(r.y, r.height);
}

// The reverse of auto_scroll_speed_from_text. The switch names each value without a default, so a
// compiler can warn when one is added; Medium leaves it for the common return.
std::string_view auto_scroll_speed_text(AutoScrollSpeed speed) {
  switch (speed) {
    case AutoScrollSpeed::Slow:
      return "slow";
    case AutoScrollSpeed::Fast:
      return "fast";
    case AutoScrollSpeed::Medium:
      break;
  }
  return "medium";
}

// A NUL cannot be part of a Linux file name: the text would name a different file than it says.
std::optional<std::string> path_problem(std::string_view key, const std::string& path) {
  // Returns the problem's text, or nothing when there is none. An empty path passes, so a caller
  // that needs one has to test for that itself.
  if (path.find('\0') != std::string::npos) return fmt::format("{} must not contain a NUL character", key);
  return std::nullopt;
}

// An unset value leaves its key out altogether instead of writing a null.
template <class T>
void put_if_set(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

// Any text but the exact "slow" and "fast" gives Medium, so "Slow" and an empty text do too. It
// has no way to fail.
AutoScrollSpeed auto_scroll_speed_from_text(std::string_view text) {
  if (text == "slow") return AutoScrollSpeed::Slow;
  if (text == "fast") return AutoScrollSpeed::Fast;
  return AutoScrollSpeed::Medium;
}

// Stricter than the scroll speed above: an unknown kind is an error that names the text, not a
// default.
json_read::Result<MediaDeviceKind> deserialize_media_device_kind(const Json& value) {
  if (!value.is_string()) return std::unexpected(json_read::invalid_type(value, "a string"));
  // Borrows the string inside the JSON value without copying it. The type test has to come first,
  // as get_ref throws on any other type.
  const auto& text = value.get_ref<const std::string&>();
  if (text == "microphone") return MediaDeviceKind::Microphone;
  if (text == "camera") return MediaDeviceKind::Camera;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `microphone` or `camera`", text));
}

// The reverse of deserialize_media_device_kind; a kind added to the enum would be written as
// "microphone" until it is named here.
std::string_view media_device_kind_name(MediaDeviceKind kind) {
  return kind == MediaDeviceKind::Camera ? "camera" : "microphone";
}

}  // namespace kestrova

namespace kestrova::json_read {
// The value must be a string, but its content is not judged: "turbo" reads as Medium, while the
// number 3 is refused.
Result<AutoScrollSpeed> Reader<AutoScrollSpeed>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return auto_scroll_speed_from_text(v.get_ref<const std::string&>());
}
}  // namespace kestrova::json_read

// ---- The parameters' field tables ----
// The keys in the order they are checked: a request with several faults is refused for the first of them
// here. A `DisplayRegion`'s `CaptureRect` and the requests' `DisplayRegion` are read from the same object
// before the record's own keys.

namespace kestrova::json_record {

// A list whose null reads as empty, as its absence does.
template <class T>
struct NullAsEmpty {
  // Both null and [] give an empty list, and [12, 7] gives two ids; a value that is not null goes
  // through the ordinary list codec, with its errors.
  static Read<std::vector<T>> read(const Json& v) {
    if (v.is_null()) return std::vector<T>{};
    return Codec<std::vector<T>>::read(v);
  }
  static Json write(const std::vector<T>& v) { return Codec<std::vector<T>>::write(v); }
};

template <>
struct Table<CaptureRect> {
  // With x listed first, {"y": 1} is refused for the missing x and not for the width.
  static constexpr auto fields = std::tuple{
      field("x", &CaptureRect::x, Required), field("y", &CaptureRect::y, Required),
      field("width", &CaptureRect::width, Required), field("height", &CaptureRect::height, Required)};
};
template <>
struct Table<DisplayRegion> {
  // The rectangle is not listed, although the record contains one: its keys lie beside these in
  // the same object, and DisplayRegion::from_params reads them separately.
  static constexpr auto fields = std::tuple{field("scaleFactor", &DisplayRegion::scale_factor),
                                            field("displayOriginX", &DisplayRegion::display_origin_x),
                                            field("displayOriginY", &DisplayRegion::display_origin_y),
                                            field("displayId", &DisplayRegion::display_id, OptionalNull)};
};
template <>
struct Table<CaptureAreaRequest> {
  // The region is read by from_params beforehand. Of the keys here the path is checked first, and
  // a null list of excluded windows is accepted.
  static constexpr auto fields = std::tuple{
      field("path", &CaptureAreaRequest::path, Required), field("cached", &CaptureAreaRequest::cached),
      field("windowId", &CaptureAreaRequest::window_id, OptionalNull),
      field<NullAsEmpty<std::uint64_t>>("excludedWindowIds", &CaptureAreaRequest::excluded_window_ids)};
};
template <>
struct Table<CaptureWindowRequest> {
  static constexpr auto fields = std::tuple{field("windowId", &CaptureWindowRequest::window_id, Required),
                                            field("path", &CaptureWindowRequest::path, Required)};
};
template <>
struct Table<ScrollCaptureStartRequest> {
  // Again without the region, which from_params reads first. The speed goes through the lenient
  // reader above, so an unknown word does not fail the request.
  static constexpr auto fields =
      std::tuple{field("autoScrollSpeed", &ScrollCaptureStartRequest::auto_scroll_speed),
                 field("maxHeight", &ScrollCaptureStartRequest::max_height),
                 field("nativeControls", &ScrollCaptureStartRequest::native_controls, OptionalNull),
                 field("boundaryOnly", &ScrollCaptureStartRequest::boundary_only, OptionalNull)};
};
template <>
struct Table<ScrollCaptureAutoScrollRequest> {
  static constexpr auto fields =
      std::tuple{field("speed", &ScrollCaptureAutoScrollRequest::speed, OptionalNull)};
};
template <>
struct Table<ScrollCaptureFinishRequest> {
  static constexpr auto fields =
      std::tuple{field("outputPath", &ScrollCaptureFinishRequest::output_path, Required)};
};
template <>
struct Table<OcrRecognizeRequest> {
  static constexpr auto fields = std::tuple{field("imagePath", &OcrRecognizeRequest::image_path, Required)};
};
template <>
struct Table<QrDetectRequest> {
  static constexpr auto fields = std::tuple{field("imagePath", &QrDetectRequest::image_path, Required)};
};
template <>
struct Table<PrintImageRequest> {
  static constexpr auto fields = std::tuple{field("imageBase64", &PrintImageRequest::image_base64, Required)};
};
template <>
struct Table<TimerShowRequest> {
  static constexpr auto fields =
      std::tuple{field("x", &TimerShowRequest::x, Required), field("y", &TimerShowRequest::y, Required),
                 field("duration", &TimerShowRequest::duration, Required),
                 field("color", &TimerShowRequest::color, Required),
                 field("foregroundColor", &TimerShowRequest::foreground_color, Required)};
};
template <>
struct Table<MediaDeviceListRequest> {
  static constexpr auto fields = std::tuple{field("kinds", &MediaDeviceListRequest::kinds)};
};
template <>
struct Table<MicrophoneTestRequest> {
  static constexpr auto fields =
      std::tuple{field("deviceId", &MicrophoneTestRequest::device_id, OptionalNull),
                 field("deviceName", &MicrophoneTestRequest::device_name, OptionalNull)};
};
template <>
struct Table<CameraPreviewRequest> {
  static constexpr auto fields =
      std::tuple{field("deviceId", &CameraPreviewRequest::device_id, OptionalNull),
                 field("deviceName", &CameraPreviewRequest::device_name, OptionalNull),
                 field("resolution", &CameraPreviewRequest::resolution, OptionalNull),
                 field("flipped", &CameraPreviewRequest::flipped, OptionalNull),
                 field("x", &CameraPreviewRequest::x, OptionalNull),
                 field("y", &CameraPreviewRequest::y, OptionalNull)};
};
template <>
struct Table<ContentProtectionRequest> {
  static constexpr auto fields = std::tuple{field("enabled", &ContentProtectionRequest::enabled, Required)};
};
template <>
struct Table<RecordingOverlayShowWindowRequest> {
  using R = RecordingOverlayShowWindowRequest;
  static constexpr auto fields =
      std::tuple{field("windowId", &R::window_id, Required), field("color", &R::color, OptionalNull),
                 field("belowWindowId", &R::below_window_id, OptionalNull)};
};
template <>
struct Table<ScreenRecorderStartRequest> {
  using R = ScreenRecorderStartRequest;
  // Only outputPath is required at this stage. The rule that x, y, width and height come together
  // cannot be expressed field by field and is left to validate().
  static constexpr auto fields =
      std::tuple{field("x", &R::x, OptionalNull),
                 field("y", &R::y, OptionalNull),
                 field("width", &R::width, OptionalNull),
                 field("height", &R::height, OptionalNull),
                 field("displayId", &R::display_id, OptionalNull),
                 field("windowId", &R::window_id, OptionalNull),
                 field<NullAsEmpty<std::uint64_t>>("excludedWindowIds", &R::excluded_window_ids),
                 field("includeAudio", &R::include_audio),
                 field("micEnabled", &R::mic_enabled),
                 field("micDeviceId", &R::mic_device_id, OptionalNull),
                 field("micDeviceName", &R::mic_device_name, OptionalNull),
                 field("cameraEnabled", &R::camera_enabled),
                 field("cameraDeviceId", &R::camera_device_id, OptionalNull),
                 field("cameraDeviceName", &R::camera_device_name, OptionalNull),
                 field("keyboardEnabled", &R::keyboard_enabled),
                 field("frameRate", &R::frame_rate),
                 field("outputPath", &R::output_path, Required),
                 field("iosDeviceId", &R::ios_device_id, OptionalNull),
                 field("iosDeviceName", &R::ios_device_name, OptionalNull)};
};
template <>
struct Table<ScreenRecorderMicrophoneRequest> {
  using R = ScreenRecorderMicrophoneRequest;
  static constexpr auto fields =
      std::tuple{field("enabled", &R::enabled, Required), field("deviceId", &R::device_id, OptionalNull),
                 field("deviceName", &R::device_name, OptionalNull)};
};
template <>
struct Table<ScreenRecorderToggleRequest> {
  static constexpr auto fields =
      std::tuple{field("enabled", &ScreenRecorderToggleRequest::enabled, Required)};
};

}  // namespace kestrova::json_record

namespace kestrova {
namespace {

// Reads R's table from the params object into `out`; the failure is the reader's message.
template <json_record::Tabled R>
ParamsResult<void> read_table(const Json& params, R& out) {
  // Tests the type anew at each call, so the records that are read in layers need no check of
  // their own.
  RETURN_IF_ERROR(require_object(params));
  // Keeps the message and drops the rest of the reader's error, because ParamsResult carries text.
  if (auto read = json_record::read_fields_in_order(params, out); !read)
    return std::unexpected(std::move(read.error().message));
  return {};
}

// For records whose keys are all in their own table. Those with a region need the layered
// from_params functions below, since read_table would leave the region at its defaults.
template <json_record::Tabled R>
ParamsResult<R> read_record(const Json& params) {
  R r;
  RETURN_IF_ERROR(read_table(params, r));
  return r;
}

}  // namespace

// ---- Reading ----

ParamsResult<CaptureRect> CaptureRect::from_params(const Json& params) {
  return read_record<CaptureRect>(params);
}

// Reads the same object twice, first for the rectangle and then for the region's own keys. A fault
// in the rectangle returns at once, so it is reported ahead of a bad scaleFactor.
ParamsResult<DisplayRegion> DisplayRegion::from_params(const Json& params) {
  DisplayRegion r;
  ASSIGN_OR_RETURN(r.rect, CaptureRect::from_params(params));
  RETURN_IF_ERROR(read_table(params, r));
  return r;
}

// Adds a third layer to DisplayRegion's two: with both width and path missing, the message is
// about the width.
ParamsResult<CaptureAreaRequest> CaptureAreaRequest::from_params(const Json& params) {
  CaptureAreaRequest r;
  ASSIGN_OR_RETURN(r.region, DisplayRegion::from_params(params));
  RETURN_IF_ERROR(read_table(params, r));
  return r;
}

// Layered like CaptureAreaRequest, so region faults come before those in autoScrollSpeed or
// maxHeight.
ParamsResult<ScrollCaptureStartRequest> ScrollCaptureStartRequest::from_params(const Json& params) {
  ScrollCaptureStartRequest r;
  ASSIGN_OR_RETURN(r.region, DisplayRegion::from_params(params));
  RETURN_IF_ERROR(read_table(params, r));
  return r;
}

ParamsResult<CaptureWindowRequest> CaptureWindowRequest::from_params(const Json& params) {
  return read_record<CaptureWindowRequest>(params);
}
ParamsResult<ScrollCaptureAutoScrollRequest> ScrollCaptureAutoScrollRequest::from_params(const Json& params) {
  return read_record<ScrollCaptureAutoScrollRequest>(params);
}
ParamsResult<ScrollCaptureFinishRequest> ScrollCaptureFinishRequest::from_params(const Json& params) {
  return read_record<ScrollCaptureFinishRequest>(params);
}
ParamsResult<OcrRecognizeRequest> OcrRecognizeRequest::from_params(const Json& params) {
  return read_record<OcrRecognizeRequest>(params);
}
ParamsResult<QrDetectRequest> QrDetectRequest::from_params(const Json& params) {
  return read_record<QrDetectRequest>(params);
}
ParamsResult<PrintImageRequest> PrintImageRequest::from_params(const Json& params) {
  return read_record<PrintImageRequest>(params);
}
ParamsResult<TimerShowRequest> TimerShowRequest::from_params(const Json& params) {
  return read_record<TimerShowRequest>(params);
}
ParamsResult<MediaDeviceListRequest> MediaDeviceListRequest::from_params(const Json& params) {
  return read_record<MediaDeviceListRequest>(params);
}
ParamsResult<MicrophoneTestRequest> MicrophoneTestRequest::from_params(const Json& params) {
  return read_record<MicrophoneTestRequest>(params);
}
ParamsResult<CameraPreviewRequest> CameraPreviewRequest::from_params(const Json& params) {
  return read_record<CameraPreviewRequest>(params);
}
ParamsResult<ContentProtectionRequest> ContentProtectionRequest::from_params(const Json& params) {
  return read_record<ContentProtectionRequest>(params);
}
ParamsResult<RecordingOverlayShowWindowRequest> RecordingOverlayShowWindowRequest::from_params(
    const Json& params) {
  return read_record<RecordingOverlayShowWindowRequest>(params);
}
// Takes x without y, or a negative width, as they come; validate() is what refuses them.
ParamsResult<ScreenRecorderStartRequest> ScreenRecorderStartRequest::from_params(const Json& params) {
  return read_record<ScreenRecorderStartRequest>(params);
}
ParamsResult<ScreenRecorderMicrophoneRequest> ScreenRecorderMicrophoneRequest::from_params(
    const Json& params) {
  return read_record<ScreenRecorderMicrophoneRequest>(params);
}
ParamsResult<ScreenRecorderToggleRequest> ScreenRecorderToggleRequest::from_params(const Json& params) {
  return read_record<ScreenRecorderToggleRequest>(params);
}

// ---- Validation ----

std::optional<std::string> CaptureAreaRequest::validate() const {
  if (path.empty()) return "A destination path is required";
  // The test for an empty path has to be separate, because path_problem lets one through.
  if (auto problem = path_problem("path", path)) return problem;
  if (!positive_and_in_range(region.rect)) {
    return "Capture area must have positive dimensions and non-overflowing bounds";
  }
  return std::nullopt;
}

std::optional<std::string> CaptureWindowRequest::validate() const {
  if (path.empty()) return "A destination path is required";
  return path_problem("path", path);
}

std::optional<std::string> ScrollCaptureFinishRequest::validate() const {
  return path_problem("outputPath", output_path);
}
std::optional<std::string> OcrRecognizeRequest::validate() const {
  return path_problem("imagePath", image_path);
}
std::optional<std::string> QrDetectRequest::validate() const {
  return path_problem("imagePath", image_path);
}

// Checks the rectangle before the scale, so a request with both wrong hears about the rectangle.
std::optional<std::string> ScrollCaptureStartRequest::validate() const {
  if (!positive_and_in_range(region.rect)) return "capture requires valid x, y, width, height";
  const double s = region.scale_factor;
  // The finite test is needed for NaN, which compares false with both limits and would get
  // through. The limits 0.25 and 8 themselves are allowed.
  if (!std::isfinite(s) || s < 0.25 || s > 8.0) return "scaleFactor must be between 0.25 and 8";
  return std::nullopt;
}

std::optional<std::string> TimerShowRequest::validate() const {
  // normalize_hex_color serves only as a test here. Its result is dropped, and the record keeps
  // the colours as they were sent.
  if (!normalize_hex_color(color) || !normalize_hex_color(foreground_color))
    return "show requires theme colors";
  return std::nullopt;
}

std::optional<std::string> ScreenRecorderStartRequest::validate() const {
  // Counts the fields that are set: none or all four pass, and a request with just x, y and width
  // counts 3 and is refused.
  const int given =
      int{x.has_value()} + int{y.has_value()} + int{width.has_value()} + int{height.has_value()};
  if (given != 0 && given != 4) return "x, y, width, and height must be provided together";
  // Each size is looked at only when it is set, so a request without a rectangle passes this line.
  if ((width && *width <= 0) || (height && *height <= 0)) return "width and height must be positive";
  // Both ends are allowed, so 1 and 240 pass while 0 and 241 do not.
  if (frame_rate < 1 || frame_rate > 240) return "frameRate must be between 1 and 240";
  return path_problem("outputPath", output_path);
}

// ---- Writing ----

Json serialize_display_region(const DisplayRegion& region) {
  Json j = Json::object();
  j["x"] = region.rect.x;
  j["y"] = region.rect.y;
  j["width"] = region.rect.width;
  j["height"] = region.rect.height;
  j["scaleFactor"] = region.scale_factor;
  j["displayOriginX"] = region.display_origin_x;
  j["displayOriginY"] = region.display_origin_y;
  put_if_set(j, "displayId", region.display_id);
  return j;
}

Json CaptureAreaRequest::to_params() const {
  Json j = serialize_display_region(region);
  j["path"] = path;
  j["cached"] = cached;
  put_if_set(j, "windowId", window_id);
  // An empty list is left out, which loses nothing: the reader starts from an empty list and takes
  // null as one too.
  if (!excluded_window_ids.empty()) j["excludedWindowIds"] = excluded_window_ids;
  return j;
}

// Starts from the region's flat object and adds its own keys. The speed is written as the word
// that auto_scroll_speed_from_text turns back into the same value.
Json ScrollCaptureStartRequest::to_params() const {
  Json j = serialize_display_region(region);
  j["autoScrollSpeed"] = std::string(auto_scroll_speed_text(auto_scroll_speed));
  j["maxHeight"] = max_height;
  put_if_set(j, "nativeControls", native_controls);
  put_if_set(j, "boundaryOnly", boundary_only);
  return j;
}

Json PrintImageRequest::to_params() const {
  Json j = Json::object();
  j["imageBase64"] = image_base64;
  return j;
}

// The list is written even when it is empty, as "kinds": []. Each kind goes out under the name
// that deserialize_media_device_kind accepts.
Json MediaDeviceListRequest::to_params() const {
  Json list = Json::array();
  for (MediaDeviceKind kind : kinds) list.push_back(std::string(media_device_kind_name(kind)));
  Json j = Json::object();
  j["kinds"] = std::move(list);
  return j;
}

// All fields are optional, so a request with nothing set gives {}, which reads back without error.
// The result must start as an object, or that case would give null.
Json CameraPreviewRequest::to_params() const {
  Json j = Json::object();
  put_if_set(j, "deviceId", device_id);
  put_if_set(j, "deviceName", device_name);
  put_if_set(j, "resolution", resolution);
  put_if_set(j, "flipped", flipped);
  put_if_set(j, "x", x);
  put_if_set(j, "y", y);
  return j;
}

Json RecordingOverlayShowWindowRequest::to_params() const {
  Json j = Json::object();
  j["windowId"] = window_id;
  put_if_set(j, "color", color);
  put_if_set(j, "belowWindowId", below_window_id);
  return j;
}

// The flags, the frame rate and the output path are written even at their defaults; the optionals
// only when set. A field added to the record needs a line here as well as in its table, or it is
// lost between sender and receiver.
Json ScreenRecorderStartRequest::to_params() const {
  Json j = Json::object();
  put_if_set(j, "x", x);
  put_if_set(j, "y", y);
  put_if_set(j, "width", width);
  put_if_set(j, "height", height);
  put_if_set(j, "displayId", display_id);
  put_if_set(j, "windowId", window_id);
  if (!excluded_window_ids.empty()) j["excludedWindowIds"] = excluded_window_ids;
  j["includeAudio"] = include_audio;
  j["micEnabled"] = mic_enabled;
  put_if_set(j, "micDeviceId", mic_device_id);
  put_if_set(j, "micDeviceName", mic_device_name);
  j["cameraEnabled"] = camera_enabled;
  put_if_set(j, "cameraDeviceId", camera_device_id);
  put_if_set(j, "cameraDeviceName", camera_device_name);
  j["keyboardEnabled"] = keyboard_enabled;
  j["frameRate"] = frame_rate;
  j["outputPath"] = output_path;
  put_if_set(j, "iosDeviceId", ios_device_id);
  put_if_set(j, "iosDeviceName", ios_device_name);
  return j;
}

Json ScreenRecorderToggleRequest::to_params() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  return j;
}

// ---- Colour and geometry ----

std::optional<std::string> normalize_hex_color(std::string_view text) {
  const auto first = text.find_first_not_of('#');
  // For an empty text or one made of '#' alone the search finds nothing, and substr would throw at
  // that position. The empty view fails the length test instead.
  const std::string_view digits = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  // The ranges are spelled out because isxdigit depends on the locale and is undefined for a
  // negative char.
  const auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (digits.size() != 6 || !std::ranges::all_of(digits, is_hex)) return std::nullopt;
  return "#" + std::string(digits);
}

// Scales the source, keeping its proportions, to the largest size that fits the target, and
// centres it. 1920x1080 into 400x400 has the ratios 0.208 and 0.370; the smaller gives 400x225 at
// (0, 87.5). A small source is enlarged: 100x50 becomes 400x200 at (0, 100).
RectF aspect_fit_rect(std::int32_t source_width, std::int32_t source_height, std::uint32_t target_width,
                      std::uint32_t target_height) {
  // A zero on any side gives an empty rectangle, which also keeps the divisions below away from
  // zero.
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) return {};
  // The sizes become doubles first, since a division of integers would cut the ratios to whole
  // numbers.
  const double sw = source_width;
  const double sh = source_height;
  const double tw = target_width;
  const double th = target_height;
  const double by_width = tw / sw;
  const double by_height = th / sh;
  const double scale = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  RectF r;
  r.width = sw * scale;
  r.height = sh * scale;
  // Half of what is left over goes on each side; on the axis that decided the scale, nothing is
  // left.
  r.x = (tw - r.width) / 2;
  r.y = (th - r.height) / 2;
  return r;
}

// ---- Handler side ----

const Json& params_or_empty(const Request& request) {
  // Static, so that the returned reference stays valid for a request without parameters. Otherwise
  // the reference leads into the request and must not outlive it. Absent parameters thus read like
  // {}, and fail only where a key is required.
  static const Json kEmpty = Json::object();
  return request.params ? *request.params : kEmpty;
}

// Reads the rectangle and checks its size in one call. The reader's message is replaced by a fixed
// one, so the sender is told what show needs but not which key was wrong.
std::expected<CaptureRect, HandlerError> read_overlay_show_params(const Request& request) {
  auto rect = CaptureRect::from_params(params_or_empty(request));
  if (!rect) return std::unexpected(invalid_params("show requires x, y, width, height"));
  if (rect->width <= 0 || rect->height <= 0) {
    return std::unexpected(invalid_params("show requires positive width and height"));
  }
  return *rect;
}

// Replaces the reader's message in the same way. The fixed text names windowId, the only required
// key, even when another key had the wrong type.
std::expected<RecordingOverlayShowWindowRequest, HandlerError> read_overlay_show_window_params(
    const Request& request) {
  auto record = RecordingOverlayShowWindowRequest::from_params(params_or_empty(request));
  if (!record) return std::unexpected(invalid_params("showWindow requires windowId"));
  // The record is moved out of the local result, which is not used again, to spare a copy of its
  // strings.
  return std::move(*record);
}

}  // namespace kestrova
