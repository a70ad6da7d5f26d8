/*
 * Runs QR detection away from the caller. A "detect" request claims a shared busy flag, then hands
 * the image path and request id to a detached thread, which decodes the picture to grey, runs the
 * detector from a loaded module and sends the deferred answer. The flag travels as a shared
 * pointer, so it stays valid even if the module is destroyed first. Failures up to the thread's
 * start are returned directly; later ones are sent by the worker.
 */
#include "daemon/modules/qrcode.h"

#include <utility>

#include <fmt/format.h>

#include "common/qrcode/qr_detect.h"
#include "common/wire/wire.h"
#include "daemon/modules/image_file_request.h"
#include "platform/image/image_decode.h"
#include "platform/process/shared_module.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

constexpr std::string_view kDetectionFailed = "QR_DETECTION_FAILED";

// Clears the busy flag once, on whichever path lets go of the detection first.
class BusyGuard {
 public:
  explicit BusyGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  BusyGuard(BusyGuard&& other) noexcept = default;
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard() { release(); }
  // Dropping the pointer makes a second call, such as the destructor's after an explicit release,
  // do nothing. Without that it could clear a flag a newer request has just set.
  void release() {
    if (flag_) flag_->store(false);
    flag_.reset();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace

HandlerOutcome QrCodeModule::handle(const Request& request) {
  if (request.method != "detect") return unknown_method_error(request.method);
  auto params = read_image_file_request<QrDetectRequest>(request);
  if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
  bool expected = false;
  // Test and set are one atomic step, so of two simultaneous requests one gets past and the other
  // is told BUSY.
  if (!detection_running_->compare_exchange_strong(expected, true)) {
    return HandlerOutcome::error("BUSY", "QR code detection is already in progress");
  }
  auto started = platform::start_detached_thread(
      "qr-detection",
      [path = std::move(params->image_path), id = request.id, busy = detection_running_]() mutable {
        run_qr_detection_worker(std::move(path), std::move(id), std::move(busy));
      });
  if (!started) {
    // No worker exists to clear the flag; left set, it would turn every later detect into BUSY.
    detection_running_->store(false);
    return HandlerOutcome::error(std::string(kDetectionFailed),
                                 "Failed to start QR code detection: " + started.error());
  }
  return HandlerOutcome::deferred();
}

void run_qr_detection_worker(std::string path, std::string id, std::shared_ptr<std::atomic<bool>> busy) {
  BusyGuard guard(std::move(busy));
  auto grey = platform::decode_grey_image(path, kQrMaxPixels);
  Response response = [&] {
    if (!grey) {
      const char* reason = "Failed to decode image data";
      if (grey.error() == platform::ImageDecodeFailure::TooLarge) {
        reason = "Image dimensions exceed the QR detection limit";
      } else if (grey.error() == platform::ImageDecodeFailure::NotRegularFile) {
        reason = "The image is not a regular file of at most 256 MiB";
      }
      return Response::error_of(id, std::string(kDetectionFailed),
                                fmt::format("QR code detection failed: {}", reason));
    }
    // Initialised once, by the first image that decodes; the outcome, a failure included, is kept
    // for the rest of the process.
    static const auto qr = platform::module_table<QrFunctions>("kestrova-qr.so", "kestrova_qr_functions");
    if (!qr) {
      return Response::error_of(
          id, std::string(kDetectionFailed),
          fmt::format("QR code detection failed: cannot load the QR module: {}", qr.error()));
    }
    std::string payload =
        (*qr)->detect_payload(grey->pixels.data(), grey->pixels.size(), grey->width, grey->height);
    return Response::success(id, Json{{"payload", std::move(payload)}});
  }();
  grey = std::unexpected(platform::ImageDecodeFailure::Unreadable);  // the pixels go before the answer
  guard.release();
  response.send();
}

}  // namespace kestrova
