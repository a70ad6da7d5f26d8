/*
 * Connects callers to the OCR module through its function table. The language list and
 * `OcrEngine::create` both go through `ocr_functions`; an engine then owns the backend the module
 * made and hands each picture to it.
 */
#include "platform/ocr/tesseract_engine.h"
#include "platform/process/shared_module.h"

namespace kestrova::platform {

std::expected<const OcrFunctions*, std::string> ocr_functions() {
  static const auto loaded = module_table<OcrFunctions>("kestrova-ocr.so", "kestrova_ocr_functions");
  return loaded;
}

const std::vector<std::string>& installed_ocr_languages() {
  // Static, so the reference returned after a failed load stays valid.
  static const std::vector<std::string> none;
  auto ocr = ocr_functions();
  return ocr ? (*ocr)->languages() : none;
}

OcrEngine::OcrEngine(std::unique_ptr<OcrBackend> backend) : backend_(std::move(backend)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() = default;

std::expected<OcrEngine, std::string> OcrEngine::create(const std::string& language) {
  auto ocr = ocr_functions();
  if (!ocr) return std::unexpected("cannot load the OCR module: " + ocr.error());
  auto backend = (*ocr)->create_backend(language);
  if (!backend) return std::unexpected(std::move(backend).error());
  return OcrEngine(std::move(*backend));
}

// Needs an engine that has not been moved from: the move leaves `backend_` null.
std::expected<std::vector<std::string>, std::string> OcrEngine::recognize_lines(const RgbaImage& image) {
  return backend_->recognize_lines(image);
}

}  // namespace kestrova::platform
