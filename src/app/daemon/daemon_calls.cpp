// The typed calls of the daemon client: one daemon module method each, with its parameters written and
// its result read.

#include <fmt/format.h>

#include "app/daemon/daemon_client.h"
#include "common/expected.h"

namespace kestrova {
namespace {

// Counted by request_parsed from after the request line is written, so the time a daemon start
// takes comes on top.
constexpr std::uint64_t kCallTimeoutSecs = 30;

}  // namespace

// Runs a call whose reply matters only as success or failure. StartFirst::No skips ensure_running,
// yet send_request still starts a daemon when no stdin pipe is held. The difference shows during
// shutdown, where Yes is refused before anything is written.
std::expected<void, DaemonError> DaemonClient::call_discarding_result(StartFirst start,
                                                                      std::string_view module,
                                                                      std::string_view method,
                                                                      std::optional<Json> params) {
  if (start == StartFirst::Yes) RETURN_IF_ERROR(ensure_running());
  RETURN_IF_ERROR(request_parsed(module, method, std::move(params), kCallTimeoutSecs));
  return {};
}

// Starts the daemon if needed, sends the request and hands the whole ParsedJson to read, which
// thus gets the list of repeated keys too. read must return an expected-like type: its value_type
// becomes the result here, and its error is turned into a message error.
template <class Reader>
auto DaemonClient::call_reading(std::string_view module, std::string_view method, std::optional<Json> params,
                                Reader read)
    -> std::expected<typename std::invoke_result_t<Reader, const ParsedJson&>::value_type, DaemonError> {
  RETURN_IF_ERROR(ensure_running());
  ASSIGN_OR_RETURN(ParsedJson result, request_parsed(module, method, std::move(params), kCallTimeoutSecs));
  auto value = read(result);
  if (!value) return std::unexpected(DaemonError::message(std::move(value).error()));
  return std::move(*value);
}

std::expected<void, DaemonError> DaemonClient::capture_area(const CaptureAreaRequest& request) {
  RETURN_IF_ERROR(ensure_running());
  auto reply = request_parsed("screenshot", "capture-area", request.to_params(), kCallTimeoutSecs);
  if (!reply) {
    // Formatted before the error is moved into the context below. A failed start has already
    // returned above, without this prefix.
    std::string text = fmt::format("capture-area failed: {}", reply.error());
    return std::unexpected(DaemonError::context(std::move(text), std::move(reply).error()));
  }
  return {};
}

std::vector<WindowInfo> DaemonClient::list_windows() {
  // The lambda gathers the failures of starting, asking and reading into one result, so that they
  // are logged in one place. The caller gets an empty list for each of them and cannot tell it
  // from a desktop without windows.
  auto windows = [&]() -> std::expected<std::vector<WindowInfo>, DaemonError> {
    RETURN_IF_ERROR(ensure_running());
    ASSIGN_OR_RETURN(ParsedJson result,
                     request_parsed("window-selector", "list", std::nullopt, kCallTimeoutSecs));
    auto list = read_window_list(result);
    if (!list) return std::unexpected(DaemonError::message(std::move(list).error()));
    return std::move(*list);
  }();
  if (!windows) {
    fmt::print(stderr, "[window-selector] list failed: {}\n", windows.error());
    return {};
  }
  return std::move(*windows);
}

std::expected<MediaDeviceLists, DaemonError> DaemonClient::list_media_devices(
    const std::vector<MediaDeviceKind>& kinds) {
  return call_reading("media-devices", "list", MediaDeviceListRequest{kinds}.to_params(),
                      read_media_device_lists);
}

std::expected<void, DaemonError> DaemonClient::camera_preview_show(const CameraPreviewRequest& request) {
  return call_discarding_result(StartFirst::Yes, "camera-preview", "show", request.to_params());
}

std::expected<void, DaemonError> DaemonClient::camera_preview_hide() {
  return call_discarding_result(StartFirst::Yes, "camera-preview", "hide", std::nullopt);
}

std::expected<void, DaemonError> DaemonClient::camera_preview_call(std::string_view method,
                                                                   std::optional<Json> params) {
  return call_discarding_result(StartFirst::No, "camera-preview", method, std::move(params));
}

std::expected<void, DaemonError> DaemonClient::desktop_helper_call(bool visible) {
  // One flag picks between two daemon methods without parameters: true sends "show", false sends
  // "hide".
  return call_discarding_result(StartFirst::Yes, "desktop-helper", visible ? "show" : "hide", std::nullopt);
}

std::expected<DesktopWallpaperResult, DaemonError> DaemonClient::desktop_wallpaper() {
  return call_reading("desktop-wallpaper", "get", std::nullopt, read_desktop_wallpaper_result);
}

std::expected<void, DaemonError> DaemonClient::print_image(const PrintImageRequest& request) {
  return call_discarding_result(StartFirst::Yes, "print", "image", request.to_params());
}

std::expected<void, DaemonError> DaemonClient::screen_recorder_call(std::string_view method,
                                                                    std::optional<Json> params) {
  return call_discarding_result(StartFirst::No, "screen-recorder", method, std::move(params));
}

std::expected<void, DaemonError> DaemonClient::recorder_toggle(std::string_view method, bool enabled) {
  // Unlike in desktop_helper_call, the flag travels in the parameters and the method stays the
  // caller's choice.
  return call_discarding_result(StartFirst::No, "screen-recorder", method,
                                ScreenRecorderToggleRequest{enabled}.to_params());
}

}  // namespace kestrova
