#include "platform/ocr/tesseract_engine.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace kestrova::platform {
namespace {

// Screen captures reach the engine at about twice their 96 dpi; saying so spares the engine its guess.
constexpr int kSourceDpi = 192;

// Text far taller than the engine's line model reads worse, not better: an enlarged capture's "4711" came
// back "4/11" where the same line at a tenth of the size read right. A page whose lines are taller than
// this is read again with its lines brought to the second height.
constexpr int kTallestLineHeight = 80;
constexpr int kRereadLineHeight = 56;

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};

// `image` shrunk by `factor` (0 < factor < 1): each pixel the mean of the source pixels it covers.
RgbaImage shrink(const RgbaImage& image, double factor) {
  RgbaImage out;
  out.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image.width * factor + 0.5));
  out.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image.height * factor + 0.5));
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  const auto edge = [](std::uint32_t i, std::uint32_t from, std::uint32_t to) {
    return static_cast<std::uint32_t>(std::uint64_t{i} * from / to);
  };
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint32_t y0 = edge(y, image.height, out.height);
    const std::uint32_t y1 = std::max(edge(y + 1, image.height, out.height), y0 + 1);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t x0 = edge(x, image.width, out.width);
      const std::uint32_t x1 = std::max(edge(x + 1, image.width, out.width), x0 + 1);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = image.pixels.data() + (std::size_t{sy} * image.width + x0) * 4;
        for (std::uint32_t sx = x0; sx < x1; ++sx, row += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += row[c];
        }
      }
      const std::uint64_t count = std::uint64_t{y1 - y0} * (x1 - x0);
      std::uint8_t* to = out.pixels.data() + (std::size_t{y} * out.width + x) * 4;
      for (int c = 0; c < 4; ++c) to[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

}  // namespace

const std::vector<std::string>& installed_ocr_languages() {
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

OcrEngine::OcrEngine(std::unique_ptr<tesseract::TessBaseAPI> api) : api_(std::move(api)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() {
  if (api_) api_->End();
}

std::expected<OcrEngine, std::string> OcrEngine::create(const std::string& language) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(nullptr, language.c_str(), tesseract::OEM_DEFAULT) != 0) {
    return std::unexpected("Tesseract could not load the language '" + language + "'");
  }
  return OcrEngine(std::move(api));
}

std::expected<std::vector<std::string>, std::string> OcrEngine::recognize_lines(const RgbaImage& image) {
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return std::unexpected(std::string("The image has no usable size"));
  }
  std::vector<int> heights;
  auto lines = recognize(image, heights);
  if (!lines || heights.empty()) return lines;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const int median = heights[heights.size() / 2];
  if (median <= kTallestLineHeight) return lines;
  heights.clear();
  return recognize(shrink(image, static_cast<double>(kRereadLineHeight) / median), heights);
}

std::expected<std::vector<std::string>, std::string> OcrEngine::recognize(const RgbaImage& image,
                                                                          std::vector<int>& heights) {
  const int width = static_cast<int>(image.width);
  api_->SetImage(image.pixels.data(), width, static_cast<int>(image.height), 4, width * 4);
  api_->SetSourceResolution(kSourceDpi);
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
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      lines.emplace_back(line);
      int left = 0, top = 0, right = 0, bottom = 0;
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
        heights.push_back(bottom - top);
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api_->Clear();
  return lines;
}

}  // namespace kestrova::platform
