/*
 * Turns an image file into text on a thread of its own and sends the reply from there. A request
 * is checked and handed to a detached thread, which reads the image size, decodes the picture at a
 * size chosen for the engine, picks a language and joins the recognised lines. Language choice is
 * split in three: the environment gives locale tags, a table turns tags into Tesseract codes, and
 * the codes are ordered against the installed ones. The functions share no mutable state; what
 * they need travels in arguments and results.
 */
#include "daemon/modules/ocr.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "common/text/utf8.h"
#include "common/wire/wire.h"
#include "daemon/modules/image_file_request.h"
#include "platform/image/image_decode.h"
#include "platform/ocr/tesseract_engine.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

constexpr std::string_view kOcrFailed = "OCR_FAILED";

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char holding a non-ASCII byte can be.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A variable set to the empty string counts as unset, so callers fall through to the next name.
// The value is copied because getenv's pointer may not survive later changes to the environment.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

HandlerOutcome OcrModule::handle_ocr_request(const Request& request) {
  if (request.method != "recognize") return unknown_method_error(request.method);
  auto params = read_image_file_request<OcrRecognizeRequest>(request);
  if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
  // The thread outlives this call, so the lambda owns its path and id instead of referring to the
  // request.
  auto started = platform::start_detached_thread(
      "ocr-recognition", [path = std::move(params->image_path), id = request.id]() mutable {
        run_ocr_worker(std::move(path), std::move(id));
      });
  // The worker never ran in this case, so returning the error here is still the single answer.
  if (!started)
    return HandlerOutcome::error(std::string(kOcrFailed), "Failed to start OCR: " + started.error());
  return HandlerOutcome::deferred();
}

void run_ocr_worker(std::string path, std::string id) {
  auto text = recognize_image_text(path);
  if (text) {
    Responder::send_success(id, Json{{"text", std::move(*text)}});
  } else {
    Responder::send_error(id, kOcrFailed, "OCR failed: " + text.error());
  }
}

// Checks run from cheap to costly: the declared size is tested before decoding, and decoding comes
// before an engine is created. The first failure ends the work with its own message.
std::expected<std::string, std::string> recognize_image_text(const std::string& path) {
  auto size = platform::read_image_size(path);
  if (!size) return std::unexpected(std::move(size).error());
  // Widening to 64 bits before multiplying keeps a huge declared size from wrapping round to a
  // small product that would pass the limit.
  if (std::uint64_t{size->width} * size->height > kOcrMaxPixels)
    return std::unexpected(std::string("Image dimensions exceed the OCR limit"));
  const OcrSize target = ocr_target_size(size->width, size->height, platform::kOcrMaxImageDimension);
  // A zero side passes the pixel limit and comes back from ocr_target_size unchanged, so it is
  // caught here, before decoding.
  if (target.width == 0 || target.height == 0) return std::unexpected(std::string("The image has no pixels"));
  // Linear, the platform transform's own default; bicubic read screenshots of real programs no better.
  auto image = platform::decode_rgba_image_scaled(path, target.width, target.height, {},
                                                  platform::ScaleFilter::Linear);
  if (!image) return std::unexpected(std::move(image).error());

  if (auto ocr = platform::ocr_functions(); !ocr)
    return std::unexpected("cannot load the OCR module: " + ocr.error());
  const OcrLanguageChoice choice =
      choose_ocr_languages(locale_languages_from_environment(), platform::installed_ocr_languages());
  std::optional<platform::OcrEngine> engine;
  // A language whose engine cannot be created is skipped and its error dropped; the first that
  // works does the whole recognition.
  for (const std::string& language : choice.candidates) {
    if (auto created = platform::OcrEngine::create(language)) {
      engine.emplace(std::move(*created));
      break;
    }
  }
  if (!engine) return std::unexpected(choice.profile_error);

  auto lines = engine->recognize_lines(*image);
  if (!lines) return std::unexpected(std::move(lines).error());
  std::string joined;
  for (const std::string& line : *lines) {
    // Testing the text so far, not the line index, means empty lines at the start add no
    // separator.
    if (!joined.empty()) joined += '\n';
    joined += replace_invalid_utf8(line);  // a broken sequence must not reach the wire
  }
  return std::string(trim_unicode_whitespace(joined));
}

// With a maximum of 10000, 1000 × 500 becomes 2000 × 1000, while 20000 × 5000 shrinks to 10000 ×
// 2500.
OcrSize ocr_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
  if (width == 0 || height == 0 || max_dimension == 0) return {width, height};
  const std::uint64_t longer = std::max(width, height);
  std::uint64_t target = std::min<std::uint64_t>(2 * longer, max_dimension);
  if (longer >= (std::uint64_t{1} << 31)) target = max_dimension;
  auto scaled = [&](std::uint32_t side, std::uint32_t along) {
    // Two 32-bit factors fit in 64 bits, so multiplying before dividing is exact until the final
    // rounding down. A 3000 × 1 image with a maximum of 1000 gives 1 * 1000 / 3000 = 0, which the
    // next line raises to 1.
    const std::uint64_t v = std::uint64_t{side} * target / along;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 1));
  };
  if (width >= height) return {static_cast<std::uint32_t>(target), scaled(height, width)};
  return {scaled(width, height), static_cast<std::uint32_t>(target)};
}

LocaleLanguages locale_languages_from_environment() {
  LocaleLanguages out;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    // The assignment is also the test: the first non-empty variable wins, and the field stays
    // empty if none is set.
    if ((out.input_language = non_empty_env(name))) break;
  }
  if (auto list = non_empty_env("LANGUAGE")) {
    std::string_view rest(*list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Empty entries are skipped: "de::en" yields "de" and "en". For the last entry colon is
      // npos, and substr then takes all that remains.
      if (colon != 0) out.profile_languages.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // This locale is appended even when LANGUAGE gave entries, so it ranks as the last preference.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = non_empty_env(name)) {
      out.profile_languages.push_back(std::move(*value));
      break;
    }
  }
  return out;
}

std::optional<std::string> tesseract_language_for_tag(std::string_view tag) {
  // "de_CH.UTF-8@euro" and "de-CH" both name German; the region or script only matters for Chinese.
  const std::string lowered = lower_ascii(tag.substr(0, tag.find_first_of(".@")));
  const std::string_view full(lowered);
  // Without a separator the whole tag is the language, so "de" and "de_ch" both give "de". Tags
  // such as "C" match no table entry and end as nullopt.
  const std::string_view language = full.substr(0, full.find_first_of("_-"));
  if (language == "zh") {
    // "zh_TW.UTF-8" arrives here as "zh_tw" and gives chi_tra; a bare "zh" gives chi_sim.
    const bool traditional = full.find("hant") != std::string_view::npos || full.ends_with("tw") ||
                             full.ends_with("hk") || full.ends_with("mo");
    return std::string(traditional ? "chi_tra" : "chi_sim");
  }
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"af", "afr"}, {"ar", "ara"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"},
      {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"},
      {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"},
      {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"},
      {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ka", "kat"}, {"kk", "kaz"}, {"ko", "kor"}, {"lt", "lit"},
      {"lv", "lav"}, {"mk", "mkd"}, {"ms", "msa"}, {"mt", "mlt"}, {"nb", "nor"}, {"nl", "nld"}, {"nn", "nor"},
      {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"},
      {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"th", "tha"}, {"tr", "tur"},
      {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"}};
  for (const auto& [iso, code] : kCodes) {
    if (iso == language) return std::string(code);
  }
  return std::nullopt;
}

// With deu, eng and fra installed, input "en_US.UTF-8" and preferences "fr", "de", the candidates
// are eng, fra, deu.
OcrLanguageChoice choose_ocr_languages(const LocaleLanguages& locale,
                                       const std::vector<std::string>& installed) {
  OcrLanguageChoice choice;
  auto is_installed = [&](const std::string& code) {
    return std::find(installed.begin(), installed.end(), code) != installed.end();
  };
  auto add = [&](const std::string& code) {
    if (std::find(choice.candidates.begin(), choice.candidates.end(), code) == choice.candidates.end()) {
      choice.candidates.push_back(code);
    }
  };
  if (locale.input_language) {
    if (auto code = tesseract_language_for_tag(*locale.input_language); code && is_installed(*code))
      add(*code);
  }
  // Tracks the preference list alone: a match on the input language does not set it, so
  // profile_error can be filled while candidates exist. The caller reads that message only when no
  // engine could be created.
  bool profile_found = false;
  for (const std::string& tag : locale.profile_languages) {
    if (auto code = tesseract_language_for_tag(tag); code && is_installed(*code)) {
      add(*code);
      profile_found = true;
      // Later preferences get no priority; if installed, they follow in the order of the installed
      // list.
      break;
    }
  }
  if (!profile_found) {
    std::string names;
    for (const std::string& tag : locale.profile_languages) names += (names.empty() ? "" : ", ") + tag;
    choice.profile_error =
        locale.profile_languages.empty()
            ? std::string("No recognition language is installed for the user's languages")
            : fmt::format("No recognition language is installed for the user's languages ({})", names);
  }
  // Adding the rest lets recognition go ahead in another language when the preferred ones are
  // missing or fail to load; add drops the repeats.
  for (const std::string& code : installed) add(code);
  // A preferred language was installed here, so running out of candidates means that loading
  // failed, not that data was missing.
  if (profile_found) choice.profile_error = "No recognition language could be loaded";
  return choice;
}

}  // namespace kestrova
