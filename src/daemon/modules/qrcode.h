#pragma once
// "qrcode": finds a QR code in an image file. One detection at a time: the module's busy flag is set by
// a request that passes its checks and cleared by its "qr-detection" worker just before the answer, so
// a client that asks again as soon as it reads an answer is never refused.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/router/router.h"

namespace kestrova {

// Images above this many pixels are refused before any pixel is converted (8192 × 8192 is accepted).
inline constexpr std::uint64_t kQrMaxPixels = 0x4000000;

class QrCodeModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "qrcode"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  // Shared with the running worker, which may outlive a request; set and cleared with compare-and-set
  // and a plain store, no lock.
  std::shared_ptr<std::atomic<bool>> detection_running_ = std::make_shared<std::atomic<bool>>(false);
};

// Thread body: loads the grey image, detects, clears `busy`, then answers `id`.
void run_qr_detection_worker(std::string path, std::string id, std::shared_ptr<std::atomic<bool>> busy);

}  // namespace kestrova
