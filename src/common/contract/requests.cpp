#include "common/contract/requests.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/expected.h"

namespace kestrova {

using json_read::optional;
using json_read::required;
using json_read::with_default;

namespace {

ParamsResult<void> require_object(const Json& params) {
  if (!params.is_object()) return std::unexpected(json_read::invalid_type(params, "a map"));
  return {};
}

// Like `optional`, for lists whose absence (or null) means empty.
template <class T>
ParamsResult<std::vector<T>> optional_list(const Json& params, std::string_view key) {
  ASSIGN_OR_RETURN(auto list, optional<std::vector<T>>(params, key));
  return list ? std::move(*list) : std::vector<T>{};
}

bool end_fits_i32(std::int32_t start, std::int32_t length) {
  const std::int64_t end = std::int64_t{start} + length;
  return end >= std::numeric_limits<std::int32_t>::min() && end <= std::numeric_limits<std::int32_t>::max();
}

bool positive_and_in_range(const CaptureRect& r) {
  return r.width > 0 && r.height > 0 && end_fits_i32(r.x, r.width) && end_fits_i32(r.y, r.height);
}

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

// The records made of one required text.
template <class Record>
ParamsResult<Record> read_text_record(const Json& params, std::string Record::*field, std::string_view key) {
  RETURN_IF_ERROR(require_object(params));
  Record r;
  ASSIGN_OR_RETURN(r.*field, required<std::string>(params, key));
  return r;
}

// A NUL cannot be part of a Linux file name: the text would name a different file than it says.
std::optional<std::string> path_problem(std::string_view key, const std::string& path) {
  if (path.find('\0') != std::string::npos) return fmt::format("{} must not contain a NUL character", key);
  return std::nullopt;
}

template <class T>
void put_if_set(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

AutoScrollSpeed auto_scroll_speed_from_text(std::string_view text) {
  if (text == "slow") return AutoScrollSpeed::Slow;
  if (text == "fast") return AutoScrollSpeed::Fast;
  return AutoScrollSpeed::Medium;
}

json_read::Result<MediaDeviceKind> deserialize_media_device_kind(const Json& value) {
  if (!value.is_string()) return std::unexpected(json_read::invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "microphone") return MediaDeviceKind::Microphone;
  if (text == "camera") return MediaDeviceKind::Camera;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `microphone` or `camera`", text));
}

std::string_view media_device_kind_name(MediaDeviceKind kind) {
  return kind == MediaDeviceKind::Camera ? "camera" : "microphone";
}

}  // namespace kestrova

namespace kestrova::json_read {
Result<AutoScrollSpeed> Reader<AutoScrollSpeed>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return auto_scroll_speed_from_text(v.get_ref<const std::string&>());
}
}  // namespace kestrova::json_read

namespace kestrova {

// ---- Reading ----

ParamsResult<CaptureRect> CaptureRect::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  CaptureRect r;
  ASSIGN_OR_RETURN(r.x, required<std::int32_t>(params, "x"));
  ASSIGN_OR_RETURN(r.y, required<std::int32_t>(params, "y"));
  ASSIGN_OR_RETURN(r.width, required<std::int32_t>(params, "width"));
  ASSIGN_OR_RETURN(r.height, required<std::int32_t>(params, "height"));
  return r;
}

ParamsResult<DisplayRegion> DisplayRegion::from_params(const Json& params) {
  DisplayRegion r;
  ASSIGN_OR_RETURN(r.rect, CaptureRect::from_params(params));
  ASSIGN_OR_RETURN(r.scale_factor, with_default<double>(params, "scaleFactor", 1.0));
  ASSIGN_OR_RETURN(r.display_origin_x, with_default<std::int32_t>(params, "displayOriginX", 0));
  ASSIGN_OR_RETURN(r.display_origin_y, with_default<std::int32_t>(params, "displayOriginY", 0));
  ASSIGN_OR_RETURN(r.display_id, optional<std::uint32_t>(params, "displayId"));
  return r;
}

ParamsResult<CaptureAreaRequest> CaptureAreaRequest::from_params(const Json& params) {
  CaptureAreaRequest r;
  ASSIGN_OR_RETURN(r.region, DisplayRegion::from_params(params));
  ASSIGN_OR_RETURN(r.path, required<std::string>(params, "path"));
  ASSIGN_OR_RETURN(r.cached, with_default<bool>(params, "cached", false));
  ASSIGN_OR_RETURN(r.window_id, optional<std::uint64_t>(params, "windowId"));
  ASSIGN_OR_RETURN(r.excluded_window_ids, optional_list<std::uint64_t>(params, "excludedWindowIds"));
  return r;
}

ParamsResult<CaptureWindowRequest> CaptureWindowRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  CaptureWindowRequest r;
  ASSIGN_OR_RETURN(r.window_id, required<std::uint64_t>(params, "windowId"));
  ASSIGN_OR_RETURN(r.path, required<std::string>(params, "path"));
  return r;
}

ParamsResult<ScrollCaptureStartRequest> ScrollCaptureStartRequest::from_params(const Json& params) {
  ScrollCaptureStartRequest r;
  ASSIGN_OR_RETURN(r.region, DisplayRegion::from_params(params));
  ASSIGN_OR_RETURN(r.auto_scroll_speed,
                   with_default<AutoScrollSpeed>(params, "autoScrollSpeed", AutoScrollSpeed::Medium));
  ASSIGN_OR_RETURN(r.max_height, with_default<std::int32_t>(params, "maxHeight", 20000));
  ASSIGN_OR_RETURN(r.native_controls, optional<bool>(params, "nativeControls"));
  ASSIGN_OR_RETURN(r.boundary_only, optional<bool>(params, "boundaryOnly"));
  return r;
}

ParamsResult<ScrollCaptureAutoScrollRequest> ScrollCaptureAutoScrollRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  ScrollCaptureAutoScrollRequest r;
  ASSIGN_OR_RETURN(r.speed, optional<AutoScrollSpeed>(params, "speed"));
  return r;
}

ParamsResult<ScrollCaptureFinishRequest> ScrollCaptureFinishRequest::from_params(const Json& params) {
  return read_text_record(params, &ScrollCaptureFinishRequest::output_path, "outputPath");
}
ParamsResult<OcrRecognizeRequest> OcrRecognizeRequest::from_params(const Json& params) {
  return read_text_record(params, &OcrRecognizeRequest::image_path, "imagePath");
}
ParamsResult<QrDetectRequest> QrDetectRequest::from_params(const Json& params) {
  return read_text_record(params, &QrDetectRequest::image_path, "imagePath");
}
ParamsResult<PrintImageRequest> PrintImageRequest::from_params(const Json& params) {
  return read_text_record(params, &PrintImageRequest::image_base64, "imageBase64");
}

ParamsResult<TimerShowRequest> TimerShowRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  TimerShowRequest r;
  ASSIGN_OR_RETURN(r.x, required<std::int32_t>(params, "x"));
  ASSIGN_OR_RETURN(r.y, required<std::int32_t>(params, "y"));
  ASSIGN_OR_RETURN(r.duration, required<std::int32_t>(params, "duration"));
  ASSIGN_OR_RETURN(r.color, required<std::string>(params, "color"));
  ASSIGN_OR_RETURN(r.foreground_color, required<std::string>(params, "foregroundColor"));
  return r;
}

ParamsResult<MediaDeviceListRequest> MediaDeviceListRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  MediaDeviceListRequest r;
  ASSIGN_OR_RETURN(r.kinds, with_default<std::vector<MediaDeviceKind>>(params, "kinds", {}));
  return r;
}

ParamsResult<MicrophoneTestRequest> MicrophoneTestRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  MicrophoneTestRequest r;
  ASSIGN_OR_RETURN(r.device_id, optional<std::string>(params, "deviceId"));
  ASSIGN_OR_RETURN(r.device_name, optional<std::string>(params, "deviceName"));
  return r;
}

ParamsResult<CameraPreviewRequest> CameraPreviewRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  CameraPreviewRequest r;
  ASSIGN_OR_RETURN(r.device_id, optional<std::string>(params, "deviceId"));
  ASSIGN_OR_RETURN(r.device_name, optional<std::string>(params, "deviceName"));
  ASSIGN_OR_RETURN(r.resolution, optional<std::string>(params, "resolution"));
  ASSIGN_OR_RETURN(r.flipped, optional<bool>(params, "flipped"));
  ASSIGN_OR_RETURN(r.x, optional<std::int32_t>(params, "x"));
  ASSIGN_OR_RETURN(r.y, optional<std::int32_t>(params, "y"));
  return r;
}

ParamsResult<ContentProtectionRequest> ContentProtectionRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  ContentProtectionRequest r;
  ASSIGN_OR_RETURN(r.enabled, required<bool>(params, "enabled"));
  return r;
}

ParamsResult<RecordingOverlayShowWindowRequest> RecordingOverlayShowWindowRequest::from_params(
    const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  RecordingOverlayShowWindowRequest r;
  ASSIGN_OR_RETURN(r.window_id, required<std::uint64_t>(params, "windowId"));
  ASSIGN_OR_RETURN(r.color, optional<std::string>(params, "color"));
  ASSIGN_OR_RETURN(r.below_window_id, optional<std::uint64_t>(params, "belowWindowId"));
  return r;
}

ParamsResult<ScreenRecorderStartRequest> ScreenRecorderStartRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  ScreenRecorderStartRequest r;
  ASSIGN_OR_RETURN(r.x, optional<std::int32_t>(params, "x"));
  ASSIGN_OR_RETURN(r.y, optional<std::int32_t>(params, "y"));
  ASSIGN_OR_RETURN(r.width, optional<std::int32_t>(params, "width"));
  ASSIGN_OR_RETURN(r.height, optional<std::int32_t>(params, "height"));
  ASSIGN_OR_RETURN(r.display_id, optional<std::uint32_t>(params, "displayId"));
  ASSIGN_OR_RETURN(r.window_id, optional<std::uint64_t>(params, "windowId"));
  ASSIGN_OR_RETURN(r.excluded_window_ids, optional_list<std::uint64_t>(params, "excludedWindowIds"));
  ASSIGN_OR_RETURN(r.include_audio, with_default<bool>(params, "includeAudio", true));
  ASSIGN_OR_RETURN(r.mic_enabled, with_default<bool>(params, "micEnabled", false));
  ASSIGN_OR_RETURN(r.mic_device_id, optional<std::string>(params, "micDeviceId"));
  ASSIGN_OR_RETURN(r.mic_device_name, optional<std::string>(params, "micDeviceName"));
  ASSIGN_OR_RETURN(r.camera_enabled, with_default<bool>(params, "cameraEnabled", false));
  ASSIGN_OR_RETURN(r.camera_device_id, optional<std::string>(params, "cameraDeviceId"));
  ASSIGN_OR_RETURN(r.camera_device_name, optional<std::string>(params, "cameraDeviceName"));
  ASSIGN_OR_RETURN(r.keyboard_enabled, with_default<bool>(params, "keyboardEnabled", false));
  ASSIGN_OR_RETURN(r.frame_rate, with_default<std::uint32_t>(params, "frameRate", 60));
  ASSIGN_OR_RETURN(r.output_path, required<std::string>(params, "outputPath"));
  ASSIGN_OR_RETURN(r.ios_device_id, optional<std::string>(params, "iosDeviceId"));
  ASSIGN_OR_RETURN(r.ios_device_name, optional<std::string>(params, "iosDeviceName"));
  return r;
}

ParamsResult<ScreenRecorderMicrophoneRequest> ScreenRecorderMicrophoneRequest::from_params(
    const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  ScreenRecorderMicrophoneRequest r;
  ASSIGN_OR_RETURN(r.enabled, required<bool>(params, "enabled"));
  ASSIGN_OR_RETURN(r.device_id, optional<std::string>(params, "deviceId"));
  ASSIGN_OR_RETURN(r.device_name, optional<std::string>(params, "deviceName"));
  return r;
}

ParamsResult<ScreenRecorderToggleRequest> ScreenRecorderToggleRequest::from_params(const Json& params) {
  RETURN_IF_ERROR(require_object(params));
  ScreenRecorderToggleRequest r;
  ASSIGN_OR_RETURN(r.enabled, required<bool>(params, "enabled"));
  return r;
}

// ---- Validation ----

std::optional<std::string> CaptureAreaRequest::validate() const {
  if (path.empty()) return "A destination path is required";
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

std::optional<std::string> ScrollCaptureStartRequest::validate() const {
  if (!positive_and_in_range(region.rect)) return "capture requires valid x, y, width, height";
  const double s = region.scale_factor;
  if (!std::isfinite(s) || s < 0.25 || s > 8.0) return "scaleFactor must be between 0.25 and 8";
  return std::nullopt;
}

std::optional<std::string> TimerShowRequest::validate() const {
  if (!normalize_hex_color(color) || !normalize_hex_color(foreground_color))
    return "show requires theme colors";
  return std::nullopt;
}

std::optional<std::string> ScreenRecorderStartRequest::validate() const {
  const int given =
      int{x.has_value()} + int{y.has_value()} + int{width.has_value()} + int{height.has_value()};
  if (given != 0 && given != 4) return "x, y, width, and height must be provided together";
  if ((width && *width <= 0) || (height && *height <= 0)) return "width and height must be positive";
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
  if (!excluded_window_ids.empty()) j["excludedWindowIds"] = excluded_window_ids;
  return j;
}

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

Json MediaDeviceListRequest::to_params() const {
  Json list = Json::array();
  for (MediaDeviceKind kind : kinds) list.push_back(std::string(media_device_kind_name(kind)));
  Json j = Json::object();
  j["kinds"] = std::move(list);
  return j;
}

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
  const std::string_view digits = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  const auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (digits.size() != 6 || !std::ranges::all_of(digits, is_hex)) return std::nullopt;
  return "#" + std::string(digits);
}

RectF aspect_fit_rect(std::int32_t source_width, std::int32_t source_height, std::uint32_t target_width,
                      std::uint32_t target_height) {
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) return {};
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
  r.x = (tw - r.width) / 2;
  r.y = (th - r.height) / 2;
  return r;
}

// ---- Handler side ----

const Json& params_or_empty(const Request& request) {
  static const Json kEmpty = Json::object();
  return request.params ? *request.params : kEmpty;
}

std::expected<CaptureRect, HandlerError> read_overlay_show_params(const Request& request) {
  auto rect = CaptureRect::from_params(params_or_empty(request));
  if (!rect) return std::unexpected(invalid_params("show requires x, y, width, height"));
  if (rect->width <= 0 || rect->height <= 0) {
    return std::unexpected(invalid_params("show requires positive width and height"));
  }
  return *rect;
}

std::expected<RecordingOverlayShowWindowRequest, HandlerError> read_overlay_show_window_params(
    const Request& request) {
  auto record = RecordingOverlayShowWindowRequest::from_params(params_or_empty(request));
  if (!record) return std::unexpected(invalid_params("showWindow requires windowId"));
  return std::move(*record);
}

}  // namespace kestrova
