// The size the OCR engine sees and the choice of its language from the user's locale.

#include <gtest/gtest.h>

#include "daemon/modules/ocr.h"

namespace kestrova {
namespace {

TEST(OcrSizing, LongerSideDoubledUpToTheMaximum) {
  struct Case {
    std::uint32_t w, h, max;
    OcrSize expected;
  };
  const std::vector<Case> cases = {
      {300, 40, 2600, {600, 80}},       {4000, 1000, 2600, {2600, 650}},
      {1500, 1500, 2600, {2600, 2600}}, {40, 300, 2600, {80, 600}},
      {1920, 1080, 2600, {2600, 1462}}, {5000, 1, 2600, {2600, 1}},
      {0, 50, 2600, {0, 50}},           {50, 50, 0, {50, 50}},
      {1u << 31, 2, 2600, {2600, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.max);
    EXPECT_EQ(ocr_target_size(c.w, c.h, c.max), c.expected);
  }
}

TEST(OcrLanguage, LocaleTagsToTesseractCodes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"en_US.UTF-8", "eng"},  {"de-CH", "deu"},     {"fr_FR@euro", "fra"}, {"zh_CN.UTF-8", "chi_sim"},
      {"zh-Hant", "chi_tra"},  {"zh_TW", "chi_tra"}, {"pt_BR", "por"},      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [tag, code] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(tesseract_language_for_tag(tag), code);
  }
}

TEST(OcrLanguage, AttemptOrder) {
  const std::vector<std::string> installed = {"deu", "eng", "fra"};
  // Input language first, then the first preferred language with data, then everything installed.
  auto choice = choose_ocr_languages({"fr_FR.UTF-8", {"it", "de_DE", "en"}}, installed);
  EXPECT_EQ(choice.candidates, (std::vector<std::string>{"fra", "deu", "eng"}));
  // Nothing of the user's is installed: every installed language is still tried, and the preference
  // list's failure is what a total failure reports.
  choice = choose_ocr_languages({"C", {"it", "ja"}}, installed);
  EXPECT_EQ(choice.candidates, installed);
  EXPECT_EQ(choice.profile_error, "No recognition language is installed for the user's languages (it, ja)");
  choice = choose_ocr_languages({std::nullopt, {}}, {});
  EXPECT_TRUE(choice.candidates.empty());
  EXPECT_FALSE(choice.profile_error.empty());
}

}  // namespace
}  // namespace kestrova
