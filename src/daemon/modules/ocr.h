#pragma once
// "ocr": recognises the text of an image file. The handler answers at once or defers; each recognition
// runs on its own "ocr-recognition" thread and answers exactly once under the request's id. The module
// keeps no state, so any number of recognitions may run side by side.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/router/router.h"

namespace kestrova {

// Images above this many pixels are refused from their header, before any pixel is decoded (8192 × 8192
// is accepted): recognitions run side by side, and a small file can declare a huge image.
inline constexpr std::uint64_t kOcrMaxPixels = 0x4000000;

class OcrModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "ocr"; }
  HandlerOutcome handle(const Request& request) override { return handle_ocr_request(request); }
  static HandlerOutcome handle_ocr_request(const Request& request);
};

// Thread body: recognises and answers `id` with {"text": ...} or OCR_FAILED "OCR failed: {}".
void run_ocr_worker(std::string path, std::string id);

// The recognised lines joined by "\n" and trimmed, or the reason it failed ("Image dimensions exceed
// the OCR limit" above `kOcrMaxPixels`).
[[nodiscard]] std::expected<std::string, std::string> recognize_image_text(const std::string& path);

struct OcrSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const OcrSize&) const = default;
};

// The size the engine sees for a `width` × `height` image when its longest accepted side is
// `max_dimension`: the longer side doubled but never above the maximum (which also shrinks large
// images), the other side in proportion and at least 1. Any zero keeps the size as it is.
[[nodiscard]] OcrSize ocr_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// The user's language settings as the environment states them.
struct LocaleLanguages {
  std::optional<std::string> input_language;   // the locale text input runs in (LC_ALL, LC_CTYPE, LANG)
  std::vector<std::string> profile_languages;  // the preference list (LANGUAGE, else LC_MESSAGES, LANG)
};
[[nodiscard]] LocaleLanguages locale_languages_from_environment();

// The Tesseract code for a locale or language tag ("en_US.UTF-8", "de-CH", "zh-Hant"), when we know one.
[[nodiscard]] std::optional<std::string> tesseract_language_for_tag(std::string_view tag);

struct OcrLanguageChoice {
  std::vector<std::string> candidates;  // installed codes in the order to try them, no repeats
  std::string profile_error;            // why the preference list gave no language, when it gave none
};

// The engine's language attempts in order: the input language, the first preferred language with
// installed data, then every installed language.
[[nodiscard]] OcrLanguageChoice choose_ocr_languages(const LocaleLanguages& locale,
                                                     const std::vector<std::string>& installed);

}  // namespace kestrova
