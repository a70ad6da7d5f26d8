#include "platform/ocr/tesseract_engine.h"

#include <limits>
#include <string_view>
#include <vector>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace kestrova::platform {
namespace {

// Screen captures reach the engine at about twice their 96 dpi; saying so spares the engine its guess.
constexpr int kSourceDpi = 192;

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};

class TesseractBackend final : public OcrBackend {
 public:
  explicit TesseractBackend(std::unique_ptr<tesseract::TessBaseAPI> api) : api_(std::move(api)) {}
  ~TesseractBackend() override { api_->End(); }
  TesseractBackend(const TesseractBackend&) = delete;
  TesseractBackend& operator=(const TesseractBackend&) = delete;

  std::expected<std::vector<std::string>, std::string> recognize_lines(const RgbaImage& image) override;

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace

const std::vector<std::string>& tesseract_languages() {
  static const std::vector<std::string> languages = [] {
    // Tesseract lists its data folder only after a start; English comes with the library's package.
    tesseract::TessBaseAPI api;
    api.Init(nullptr, "eng");
    std::vector<std::string> all;
    api.GetAvailableLanguagesAsVector(&all);
    api.End();
    std::vector<std::string> kept;
    for (auto& language : all) {
      if (language != "osd" && language != "equ") kept.push_back(std::move(language));
    }
    return kept;
  }();
  return languages;
}

std::expected<std::unique_ptr<OcrBackend>, std::string> create_tesseract_backend(
    const std::string& language) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(nullptr, language.c_str(), tesseract::OEM_DEFAULT) != 0) {
    return std::unexpected("Tesseract could not load the language '" + language + "'");
  }
  return std::make_unique<TesseractBackend>(std::move(api));
}

std::expected<std::vector<std::string>, std::string> TesseractBackend::recognize_lines(
    const RgbaImage& image) {
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return std::unexpected(std::string("The image has no usable size"));
  }
  const int width = static_cast<int>(image.width);
  // The engine reads grey: handed colour, it thresholds each channel on its own and converts again for
  // the recogniser, a good part of its time on a large picture.
  std::vector<std::uint8_t> grey(std::size_t{image.width} * image.height);
  const std::uint8_t* rgba = image.pixels.data();
  for (std::size_t i = 0; i < grey.size(); ++i, rgba += 4) {
    // Rec. 601 luma in fixed point (weights sum to 1024), as Leptonica converts.
    grey[i] = static_cast<std::uint8_t>((306u * rgba[0] + 601u * rgba[1] + 117u * rgba[2] + 512u) >> 10);
  }
  api_->SetImage(grey.data(), width, static_cast<int>(image.height), 1, width);
  api_->SetSourceResolution(kSourceDpi);
  // The page's layout found as the command line finds it. The library's own default reads the whole
  // picture as one block of text, so a scroll bar's stipple beside the text came out as "_" and words
  // next to it were misread.
  api_->SetPageSegMode(tesseract::PSM_AUTO);
  // Tesseract's OpenMP workers spin while they wait: beside a recording or any other busy core they made a
  // full-HD capture take four times as long as one thread does. Its loops name their own thread counts,
  // which only dynamic adjustment bounds; both settings are this thread's own.
  omp_set_dynamic(1);
  omp_set_num_threads(1);
  if (api_->Recognize(nullptr) != 0)
    return std::unexpected(std::string("Tesseract could not recognise the image"));

  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      std::string_view line(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      if (line.find_first_not_of(" \t") != std::string_view::npos) lines.emplace_back(line);
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api_->Clear();
  return lines;
}

}  // namespace kestrova::platform
