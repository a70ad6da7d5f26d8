#include "daemon/modules/print.h"

#include <condition_variable>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QBuffer>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPointer>

#include "common/contract/requests.h"
#include "common/sync/thread_check.h"
#include "daemon/print/print_dialog.h"
#include "daemon/print/print_layout.h"
#include "daemon/ui/ui_thread.h"
#include "platform/crypto/primitives.h"
#include "platform/image/image_decode.h"
#include "platform/process/shared_module.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {
namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr const char* kDocumentName = "Kestrova Screenshot";
constexpr const char* kThreadName = "kestrova-print";
constexpr const char* kInvalidImage = "INVALID_IMAGE";
constexpr const char* kInvalidImageMessage = "Failed to decode image data";

// Clears the busy flag when dropped; moves with the job.
class BusyRelease {
 public:
  explicit BusyRelease(std::atomic<bool>* flag) : flag_(flag) {}
  BusyRelease(BusyRelease&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyRelease& operator=(BusyRelease&&) = delete;
  ~BusyRelease() {
    if (flag_) flag_->store(false);
  }

 private:
  std::atomic<bool>* flag_;
};

struct PrintJob {
  std::string request_id;
  std::vector<std::uint8_t> png;
  BusyRelease busy;
};

// The dialog open on the daemon UI thread, if any. UI thread only.
QPointer<QDialog>& open_dialog() {
  KESTROVA_CHECK_UI_THREAD();
  static QPointer<QDialog> dialog;
  return dialog;
}

// Qt Print Support, loaded at the first print (any thread).
std::expected<const PrintFunctions*, std::string> print_functions() {
  static const auto loaded =
      platform::module_table<PrintFunctions>("kestrova-print.so", "kestrova_print_functions");
  return loaded;
}

// The user's choice, handed from the UI thread to the print thread. The printer is set only when the
// user chose to print.
class DialogChoice {
 public:
  void give(std::shared_ptr<QPrinter> printer) {
    std::lock_guard g(lock_);
    if (done_) return;
    printer_ = std::move(printer);
    done_ = true;
    cv_.notify_all();
  }
  std::shared_ptr<QPrinter> wait() {
    std::unique_lock g(lock_);
    cv_.wait(g, [&] { return done_; });
    return std::move(printer_);
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;                  // guarded by lock_
  std::shared_ptr<QPrinter> printer_;  // guarded by lock_
};

// Held by whatever on the UI thread may still answer; when the last holder is dropped without an
// answer (the task never ran, the dialog went away), the print thread hears "not printing".
class ChoiceAnswer {
 public:
  explicit ChoiceAnswer(std::shared_ptr<DialogChoice> choice) : choice_(std::move(choice)) {}
  ChoiceAnswer(const ChoiceAnswer&) = delete;
  ChoiceAnswer& operator=(const ChoiceAnswer&) = delete;
  ~ChoiceAnswer() { choice_->give(nullptr); }
  void give(std::shared_ptr<QPrinter> printer) { choice_->give(std::move(printer)); }

 private:
  std::shared_ptr<DialogChoice> choice_;
};

// UI thread: opens the print dialog without blocking the thread's other tasks.
void open_print_dialog(std::shared_ptr<ChoiceAnswer> answer, const std::atomic<bool>& closing) {
  KESTROVA_CHECK_UI_THREAD();
  // Off screen nobody could ever answer the dialog.
  if (closing.load() || QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  auto print = print_functions();
  if (!print) return;  // the print thread hears "not printing" from the dropped answer
  open_dialog() = (*print)->open_dialog(
      kDocumentName, [answer](std::shared_ptr<QPrinter> printer) { answer->give(std::move(printer)); });
}

struct DecodedImage {
  QImage pixels;  // ARGB32: BGRA bytes, opaque
  double dpi_x = kDefaultImageDpi;
  double dpi_y = kDefaultImageDpi;
};

std::optional<DecodedImage> decode_png(const std::vector<std::uint8_t>& png) {
  QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  platform::raise_image_allocation_limit();  // a tall scroll capture is far above Qt's default
  QImageReader reader(&buffer, "png");
  QSize size = reader.size();
  if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
  const std::uint64_t stride = std::uint64_t{static_cast<std::uint32_t>(size.width())} * 4;
  if (stride * static_cast<std::uint32_t>(size.height()) > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  DecodedImage out;
  out.pixels = image.convertToFormat(QImage::Format_ARGB32);
  if (out.pixels.isNull()) return std::nullopt;
  flatten_onto_white({out.pixels.bits(), static_cast<std::size_t>(out.pixels.sizeInBytes())});
  if (auto dpi = png_resolution_dpi(png)) std::tie(out.dpi_x, out.dpi_y) = *dpi;
  out.dpi_x = usable_dpi(out.dpi_x);
  out.dpi_y = usable_dpi(out.dpi_y);
  return out;
}

void run_print_worker(PrintJob job, DaemonUiThread& ui, const std::atomic<bool>& closing) {
  auto image = decode_png(job.png);
  if (!image) {
    Responder::send_error(job.request_id, kInvalidImage, kInvalidImageMessage);
    return;
  }
  if (auto print = print_functions(); !print) {
    Responder::send_error(job.request_id, "PRINT_FAILED", "cannot load the print module: " + print.error());
    return;
  }
  job.png = {};  // the pixels are all that is needed from here on
  Responder::send_success(job.request_id, Json{{"success", true}});

  auto choice = std::make_shared<DialogChoice>();
  ui.post([answer = std::make_shared<ChoiceAnswer>(choice), &closing]() mutable {
    open_print_dialog(std::move(answer), closing);
  });
  if (auto printer = choice->wait())
    (*print_functions())->print_image(*printer, image->pixels, image->dpi_x, image->dpi_y);
}

}  // namespace

PrintModule::~PrintModule() {
  closing_.store(true);
  if (busy_.load()) {
    ui_->post([] {
      if (auto& dialog = open_dialog()) dialog->reject();
    });
  }
  worker_.join();
}

HandlerOutcome PrintModule::handle(const Request& request) {
  KESTROVA_CHECK_THREAD(request_loop_);
  if (request.method != "image") return unknown_method_error(request.method);
  auto params = read_request_params<PrintImageRequest>(request);
  if (!params)
    return HandlerOutcome::error(std::move(params.error().code), std::move(params.error().message));
  auto png = platform::base64_decode(params->image_base64);
  if (!png || png->size() < sizeof kPngSignature ||
      std::memcmp(png->data(), kPngSignature, sizeof kPngSignature) != 0 ||
      png->size() > std::numeric_limits<std::uint32_t>::max()) {
    return HandlerOutcome::error(kInvalidImage, kInvalidImageMessage);
  }
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) {
    return HandlerOutcome::error("PRINT_IN_PROGRESS", "Another print dialog is already open");
  }
  worker_.join();  // the last job has ended: its thread is at its very end
  auto started = platform::start_joinable_thread(
      kThreadName, [job = PrintJob{request.id, std::move(*png), BusyRelease(&busy_)}, this]() mutable {
        run_print_worker(std::move(job), *ui_, closing_);
      });
  if (!started) {
    return HandlerOutcome::error("PRINT_FAILED",
                                 "Failed to start printing");  // the dropped job cleared busy_
  }
  worker_ = std::move(*started);
  return HandlerOutcome::deferred();
}

}  // namespace kestrova
