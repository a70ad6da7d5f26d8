// libFuzzer target: any bytes as one request line, read the way the daemon reads it (UTF-8 check, line
// end and white space trimmed, the request record), then the params handed to every params reader and
// its validation. Besides the sanitizers' checks: a request that was read is written back and read again
// to the same record, and a record that was read validates without crashing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/contract/requests.h"
#include "common/text/utf8.h"
#include "common/wire/wire.h"

namespace {

using namespace kestrova;

template <class R>
void read_as(const Request& request) {
  (void)read_request_params<R>(request);
}

void read_every_record(const Request& request) {
  read_as<CaptureAreaRequest>(request);
  read_as<CaptureWindowRequest>(request);
  read_as<ScrollCaptureStartRequest>(request);
  read_as<ScrollCaptureAutoScrollRequest>(request);
  read_as<ScrollCaptureFinishRequest>(request);
  read_as<OcrRecognizeRequest>(request);
  read_as<QrDetectRequest>(request);
  read_as<PrintImageRequest>(request);
  read_as<TimerShowRequest>(request);
  read_as<MediaDeviceListRequest>(request);
  read_as<MicrophoneTestRequest>(request);
  read_as<CameraPreviewRequest>(request);
  read_as<ContentProtectionRequest>(request);
  read_as<ScreenRecorderStartRequest>(request);
  read_as<ScreenRecorderMicrophoneRequest>(request);
  read_as<ScreenRecorderToggleRequest>(request);
  (void)read_overlay_show_params(request);
  (void)read_overlay_show_window_params(request);
  // The records the application writes must read back as themselves.
  if (auto area = CaptureAreaRequest::from_params(params_or_empty(request))) {
    auto again = CaptureAreaRequest::from_params(area->to_params());
    if (!again || !(*again == *area)) std::abort();
  }
  if (auto start = ScrollCaptureStartRequest::from_params(params_or_empty(request))) {
    auto again = ScrollCaptureStartRequest::from_params(start->to_params());
    if (!again || !(*again == *start)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(line)) return 0;  // the daemon ends its loop on such a line
  const std::string_view text = trim_unicode_whitespace(strip_line_ending(line));
  if (text.empty()) return 0;
  auto request = parse_request(text);
  if (!request) return 0;
  read_every_record(*request);
  // Written back as the application would, it reads as the same request.
  Json written{{"id", request->id}, {"module", request->module}, {"method", request->method}};
  if (request->params) written["params"] = *request->params;
  auto text_again = to_compact_json(written);
  if (!text_again) std::abort();
  auto again = parse_request(*text_again);
  if (!again || again->id != request->id || again->method != request->method ||
      again->params != request->params)
    std::abort();
  return 0;
}
