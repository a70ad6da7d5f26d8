/*
 * Turns a checked request into a work struct that a detached thread owns, so the handler can
 * return while the capture goes on. Once the thread has started, the handler returns a deferred
 * outcome and the worker owes the one answer for that id, sent through Responder. If the thread
 * cannot start, the handler returns the error itself. Both workers capture, then encode and write,
 * then answer, and they stop at the first step that fails.
 */
#include "daemon/modules/screenshot.h"

#include <optional>

#include <fmt/format.h>

#include "common/contract/requests.h"
#include "daemon/capture/image_files.h"
#include "daemon/capture/live_capture.h"
#include "daemon/trace/trace_log.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

// Also used when the file could not be written or the thread could not start; the message tells
// these cases apart.
constexpr std::string_view kCaptureFailed = "CAPTURE_FAILED";

// Carries its own id, path and shared handles, because the handler returns before the worker is
// done with them.
struct AreaWork {
  ScreenshotCaptures captures;
  std::string id;
  std::string path;
  ScreenRect area;
  bool cached = false;
  // Read only when the image is a FrozenCrop; it then names the window that supplies the
  // transparency.
  std::optional<std::uint64_t> window_id;
};

struct WindowWork {
  ScreenshotCaptures captures;
  std::string id;
  std::string path;
  std::uint64_t window_id = 0;
};

// The success end of both workers. Memory is released after the answer is sent, so the client does
// not wait for it.
void answer_written(const std::string& id, const std::string& path, std::uint32_t width,
                    std::uint32_t height) {
  Json result;
  result["path"] = path;
  result["width"] = width;
  result["height"] = height;
  Responder::send_success(id, std::move(result));
  platform::release_process_memory();
}

void run_area_worker(AreaWork work) {
  trace_log("worker thread started");
  trace_log("capture() entered");
  // The empty error is a placeholder: the frozen branch or the live one replaces it before it is
  // read.
  std::expected<CapturedImage, std::string> image = std::unexpected(std::string());
  bool from_frozen = false;
  if (work.cached) {
    // Three results: an error is final and is answered as it stands, a crop is used, and an empty
    // optional leaves from_frozen false so that the area is captured live.
    auto crop = frozen_crop_for_area(*work.captures.frozen, work.area);
    if (!crop) {
      image = std::unexpected(std::move(crop).error());
      from_frozen = true;
    } else if (*crop) {
      image = CapturedImage(std::move(**crop));
      from_frozen = true;
    }
  }
  if (!from_frozen) {
    auto live = capture_rect(work.area, work.captures.primitives, work.captures.gate);
    image = live ? std::expected<CapturedImage, std::string>(std::move(*live))
                 : std::unexpected(std::move(live).error());
  }
  if (!image) {
    trace_log(fmt::format("capture failed: {}", image.error()));
    Responder::send_error(work.id, kCaptureFailed, image.error());
    return;
  }
  trace_log("frame resolved");
  if (auto* crop = std::get_if<FrozenCrop>(&*image); crop && work.window_id) {
    // The window's transparent pixels (rounded corners, shadows) become the file's; colours stay frozen.
    auto window = capture_window_timed(*work.window_id, work.captures.primitives, work.captures.gate);
    // The sizes must match exactly. A failed window capture, or a window of 810x600 against a crop
    // of 800x600, is no error: the crop is written without the window's transparency.
    if (window && window->width == crop->width && window->height == crop->height) {
      crop->alpha_source = std::move(*window);
    }
  }
  const auto [width, height] = std::visit([](const auto& i) { return std::pair(i.width, i.height); }, *image);
  trace_log("writing image");
  auto written = timed_step("encode", [&] { return write_png(*work.captures.encoders, *image, work.path); });
  if (!written) {
    Responder::send_error(work.id, kCaptureFailed, written.error());
    return;
  }
  answer_written(work.id, work.path, width, height);
}

void run_window_worker(WindowWork work) {
  trace_log("worker thread started");
  auto window = capture_window_timed(work.window_id, work.captures.primitives, work.captures.gate);
  if (!window) {
    trace_log(fmt::format("capture failed: {}", window.error()));
    Responder::send_error(work.id, kCaptureFailed, window.error());
    return;
  }
  trace_log("writing image");
  // Copied out first, because the pixels are moved into write_png's argument before the answer
  // needs the size.
  const std::uint32_t width = window->width;
  const std::uint32_t height = window->height;
  if (auto written = write_png(*work.captures.encoders, CapturedImage(std::move(*window)), work.path);
      !written) {
    Responder::send_error(work.id, kCaptureFailed, written.error());
    return;
  }
  answer_written(work.id, work.path, width, height);
}

// The work is moved into the closure and from there into the body's by-value parameter, so it is
// destroyed when the worker ends. The closure is mutable to allow that second move.
template <class Work>
HandlerOutcome spawn_worker(void (*body)(Work), Work work) {
  trace_log("spawning worker");
  // Unnamed: a per-request worker.
  auto started = platform::start_detached_thread(
      {}, [body, work = std::move(work)]() mutable { body(std::move(work)); });
  // No worker exists to answer in this case, so the error goes back through the handler.
  if (!started) {
    trace_log(fmt::format("worker spawn failed: {}", started.error()));
    return HandlerOutcome::error(std::string(kCaptureFailed),
                                 fmt::format("Failed to start the capture: {}", started.error()));
  }
  trace_log("worker spawned ok");
  return HandlerOutcome::deferred();
}

HandlerOutcome handle_capture_area(const Request& request, const ScreenshotCaptures& captures) {
  auto params = read_request_params<CaptureAreaRequest>(request);
  if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
  // Position and size become left, top, right and bottom: x 100, y 50 and 640 by 480 give {100,
  // 50, 740, 530}.
  const CaptureRect& r = params->region.rect;
  // validate() refused sizes and bounds that overflow 32 bits.
  AreaWork work{
      captures,       request.id,       std::move(params->path), {r.x, r.y, r.x + r.width, r.y + r.height},
      params->cached, params->window_id};
  trace_log(fmt::format("capture-area entered cached={}", work.cached ? "true" : "false"));
  return spawn_worker(&run_area_worker, std::move(work));
}

HandlerOutcome handle_capture_window(const Request& request, const ScreenshotCaptures& captures) {
  auto params = read_request_params<CaptureWindowRequest>(request);
  if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
  return spawn_worker(&run_window_worker,
                      WindowWork{captures, request.id, std::move(params->path), params->window_id});
}

}  // namespace

HandlerOutcome ScreenshotModule::handle(const Request& request) {
  if (request.method == "capture-area") return handle_capture_area(request, captures_);
  if (request.method == "capture-window") return handle_capture_window(request, captures_);
  return unknown_method_error(request.method);
}

}  // namespace kestrova
