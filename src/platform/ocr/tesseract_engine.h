#pragma once
// Text recognition with Tesseract. One `OcrEngine` per thread: an engine is not shared between threads.
// The list of installed languages is read once per process and shared.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/image_decode.h"

namespace tesseract {
class TessBaseAPI;
}

namespace kestrova::platform {

// The longest image side we hand the engine; larger images are scaled down first.
inline constexpr std::uint32_t kOcrMaxImageDimension = 2600;

// Tesseract codes ("eng", "deu", "chi_sim") with trained data installed, in Tesseract's order; the
// script and orientation data ("osd", "equ") are not recognition languages and are left out.
[[nodiscard]] const std::vector<std::string>& installed_ocr_languages();

class OcrEngine {
 public:
  // Loads one installed language. Fails with Tesseract's reason when it cannot.
  [[nodiscard]] static std::expected<OcrEngine, std::string> create(const std::string& language);

  // The recognised lines, top to bottom, each without its line end; lines with no text are left out. A
  // page of tall lines (an enlarged capture of large text) is read again shrunk to the line height the
  // engine reads best.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> recognize_lines(const RgbaImage& image);

  OcrEngine(OcrEngine&&) noexcept;
  OcrEngine& operator=(OcrEngine&&) noexcept;
  ~OcrEngine();

 private:
  explicit OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api);
  // One pass; the height of each recognised line is added to `heights`.
  std::expected<std::vector<std::string>, std::string> recognize(const RgbaImage& image,
                                                                 std::vector<int>& heights);
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace kestrova::platform
