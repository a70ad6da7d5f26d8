#include "daemon/modules/print.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

#include "common/contract/requests.h"
#include "common/sync/thread_check.h"
#include "daemon/print/print_layout.h"
#include "daemon/ui/ui_thread.h"
#include "platform/crypto/primitives.h"
#include "platform/image/image_decode.h"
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
QPointer<QPrintDialog>& open_dialog() {
  KESTROVA_CHECK_UI_THREAD();
  static QPointer<QPrintDialog> dialog;
  return dialog;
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
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setDocName(QString::fromLatin1(kDocumentName));
  auto* dialog = new QPrintDialog(printer.get());
  dialog->setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog->setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog->setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The printer goes to the print thread only once the dialog, which also touches it, is gone.
  auto accepted = std::make_shared<bool>(false);
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [accepted](int result) { *accepted = result == QDialog::Accepted; });
  QObject::connect(dialog, &QObject::destroyed,
                   [answer, printer, accepted] { answer->give(*accepted ? printer : nullptr); });
  open_dialog() = dialog;
  dialog->open();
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

PrinterMetrics metrics_of(QPrinter& printer) {
  const int resolution = printer.resolution();
  const QPageLayout layout = printer.pageLayout();
  const QRect printable = layout.paintRectPixels(resolution);
  const QRect paper = layout.fullRectPixels(resolution);
  return {printable.width(), printable.height(), printer.logicalDpiX(), printer.logicalDpiY(),
          paper.width(),     paper.height(),     printable.left(),      printable.top()};
}

// Print thread: the image in page slices, straight from the decoded pixels. Failures end the job quietly.
void print_image(QPrinter& printer, const DecodedImage& image) {
  const QImage& pixels = image.pixels;
  auto placement =
      place_image(metrics_of(printer), pixels.width(), pixels.height(), image.dpi_x, image.dpi_y);
  if (!placement) return;
  QPainter painter;
  if (!painter.begin(&printer)) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (std::int32_t page = 0; page < placement->page_count; ++page) {
    if (page > 0 && !printer.newPage()) {
      printer.abort();
      return;
    }
    PageSlice slice = page_slice(*placement, pixels.height(), page);
    painter.drawImage(QRect(placement->x, placement->area.top, placement->printed_width, slice.height),
                      pixels,
                      QRect(0, static_cast<int>(slice.first_row), pixels.width(),
                            static_cast<int>(slice.end_row - slice.first_row)));
  }
  painter.end();
}

void run_print_worker(PrintJob job, DaemonUiThread& ui, const std::atomic<bool>& closing) {
  auto image = decode_png(job.png);
  if (!image) {
    Responder::send_error(job.request_id, kInvalidImage, kInvalidImageMessage);
    return;
  }
  job.png = {};  // the pixels are all that is needed from here on
  Responder::send_success(job.request_id, Json{{"success", true}});

  auto choice = std::make_shared<DialogChoice>();
  ui.post([answer = std::make_shared<ChoiceAnswer>(choice), &closing]() mutable {
    open_print_dialog(std::move(answer), closing);
  });
  if (auto printer = choice->wait()) print_image(*printer, *image);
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
