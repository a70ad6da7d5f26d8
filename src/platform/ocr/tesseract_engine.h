#pragma once
// Text recognition with Tesseract. One `OcrEngine` per thread: an engine is not shared between threads.
// The list of installed languages is read once per process and shared. Tesseract and the image libraries
// it pulls in live in a module of their own, "kestrova-ocr.so", loaded at the first list or engine asked
// for (any thread), so a daemon that recognises nothing never maps them.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/image_decode.h"

namespace kestrova::platform {

// The longest image side we hand the engine; larger images are scaled down first.
inline constexpr std::uint32_t kOcrMaxImageDimension = 2600;

// Tesseract codes ("eng", "deu", "chi_sim") with trained data installed, in Tesseract's order; the
// script and orientation data ("osd", "equ") are not recognition languages and are left out. None when
// the module does not load (`ocr_functions` says why).
[[nodiscard]] const std::vector<std::string>& installed_ocr_languages();

// One recognition engine of the module.
class OcrBackend {
 public:
  virtual ~OcrBackend() = default;
  [[nodiscard]] virtual std::expected<std::vector<std::string>, std::string> recognize_lines(
      const RgbaImage& image) = 0;
};

class OcrEngine {
 public:
  // Loads one installed language. Fails with Tesseract's reason when it cannot, or with the loader's when
  // the module does not load.
  [[nodiscard]] static std::expected<OcrEngine, std::string> create(const std::string& language);

  // The recognised lines, top to bottom, each without its line end; lines with no text are left out.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> recognize_lines(const RgbaImage& image);

  OcrEngine(OcrEngine&&) noexcept;
  OcrEngine& operator=(OcrEngine&&) noexcept;
  ~OcrEngine();

 private:
  explicit OcrEngine(std::unique_ptr<OcrBackend> backend);
  std::unique_ptr<OcrBackend> backend_;
};

// The module's side.
[[nodiscard]] std::expected<std::unique_ptr<OcrBackend>, std::string> create_tesseract_backend(
    const std::string& language);
[[nodiscard]] const std::vector<std::string>& tesseract_languages();

struct OcrFunctions {
  decltype(&create_tesseract_backend) create_backend;
  decltype(&tesseract_languages) languages;
};

// The module's functions, loaded on the first call (any thread). The error is the loader's text, the same
// on every later call.
[[nodiscard]] std::expected<const OcrFunctions*, std::string> ocr_functions();

}  // namespace kestrova::platform
