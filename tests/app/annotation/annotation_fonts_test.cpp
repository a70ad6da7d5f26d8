/*
 * Checks text measuring and font lookup against real font files. Text boxes are compared with
 * metrics that a Python fontTools process reads from the same files, so an error in the measuring
 * code cannot hide in its own expectation. Lookup runs on a small hand-made table with broken
 * entries, and its fallback order is read off the family and weight that come back. The last two
 * tests use eight threads each, one for building the lazy font set and one for measuring a shared
 * annotation.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/annotation/annotation.h"
#include "app/annotation/annotation_fonts.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// fontTools reads the same file independently: the sum of the characters' advances (the missing-glyph box
// for a character the font lacks), units per em, and the horizontal header's ascender and descender.
struct Oracle {
  // The zero defaults matter: if the script prints nothing, extraction leaves them as they are,
  // and the caller's check on units_per_em stops the case before it divides by zero.
  double advance_sum = 0, units_per_em = 0, ascender = 0, descender = 0;
};

Oracle font_tools(const std::string& file, const std::string& text) {
  // With `-c`, Python puts the first extra argument in sys.argv[1], so the file and the text
  // arrive as plain arguments and need no quoting inside the script.
  const char* script = R"(
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
cmap = font.getBestCmap()
hmtx = font['hmtx']
total = sum(hmtx[cmap.get(ord(c), '.notdef')][0] for c in sys.argv[2])
print(total, font['head'].unitsPerEm, font['hhea'].ascent, font['hhea'].descent)
)";
  test::Subprocess py({"/usr/bin/python3", "-c", script, file, text});
  std::istringstream out(py.read_rest());
  Oracle o;
  out >> o.advance_sum >> o.units_per_em >> o.ascender >> o.descender;
  EXPECT_EQ(py.wait(), 0) << py.stderr_text();
  return o;
}

TEST(AnnotationFonts, TextBoxMeasuresWithTheFontFiles) {
  struct Case {
    const char* family;
    const char* file;
    const char* text;
    double size;
  };
  // The "comic" row expects the metrics of DejaVuSans.ttf, the sans file. The four escaped bytes
  // in the last row are one UTF-8 character, so the oracle adds one missing-glyph advance for it,
  // not four.
  for (Case c : {Case{"sans", "DejaVuSans.ttf", "Hello, Wörld", 20},
                 Case{"serif", "DejaVuSerif.ttf", "Ünïcode ≠ ascii", 13.5},
                 Case{"mono", "DejaVuSansMono.ttf", "mono 123", 40},
                 Case{"comic", "DejaVuSans.ttf", "comic falls back", 16},
                 Case{"sans", "DejaVuSans.ttf", "missing \xF0\x9F\x98\x80 glyph", 24}}) {
    SCOPED_TRACE(c.text);
    Oracle o = font_tools(kDejaVu + c.file, c.text);
    ASSERT_GT(o.units_per_em, 0);
    Annotation text = Annotation::Text{"t", 10, 20, c.text, c.size, "red", c.family, {}, {}, {}, {}, {}};
    auto box = text.text_box();
    ASSERT_TRUE(box);
    // Font units become pixels by size / units per em: with 2048 units per em, an advance sum of
    // 10240 at size 20 gives 100. Rounding each advance to whole pixels could exceed the
    // tolerance.
    EXPECT_NEAR(box->width, o.advance_sum * c.size / o.units_per_em, 1e-3);
    EXPECT_NEAR(box->height, (o.ascender - o.descender) * c.size / o.units_per_em, 1e-3);
    EXPECT_EQ(box->left, 10);
  }
}

TEST(AnnotationFonts, LookupFallsBackByWeightThenFamilyThenSans) {
  test::TempDir dir;
  std::string not_a_font = (dir.path() / "junk.ttf").string();
  std::ofstream(not_a_font) << "not a font";
  const std::vector<FontTableEntry> table = {
      {"sans", false, {{not_a_font, 0}, {kDejaVu + "DejaVuSans.ttf", 0}}},
      {"sans", true, {{kDejaVu + "DejaVuSans-Bold.ttf", 0}}},
      {"serif", false, {{kDejaVu + "DejaVuSerif.ttf", 0}}},
      {"serif", true, {{(dir.path() / "missing.ttf").string(), 0}}},
      {"comic", false, {}},
  };
  AnnotationFontSet set = build_annotation_font_set(table);
  // Five rows yield three fonts: regular sans loads from its second candidate after the junk file
  // is passed over, while bold serif (missing file) and comic (no candidates) add nothing.
  ASSERT_EQ(set.size(), 3u);
  auto found = [&](std::string_view family, bool bold) {
    const LoadedFont* f = annotation_font(set, family, bold);
    return f ? f->family + (f->bold ? " bold" : " regular") : std::string("none");
  };
  // The family wins over the weight: serif has no bold here, so its regular face is chosen ahead
  // of bold sans. An unknown family goes to sans and keeps the weight asked for.
  EXPECT_EQ(found("serif", true), "serif regular");
  EXPECT_EQ(found("cursive", true), "sans bold");
  EXPECT_EQ(found("cursive", false), "sans regular");
  EXPECT_EQ(found("comic", true), "sans bold");
  EXPECT_EQ(found("Sans", false), "sans regular");

  // Row 2 alone is regular serif, so with neither mono nor sans loaded the lookup still returns a
  // font. Rows 3 and 4 load nothing, which is the case where it returns null.
  AnnotationFontSet serif_only = build_annotation_font_set(std::span(table).subspan(2, 1));
  EXPECT_EQ(annotation_font(serif_only, "mono", true)->family, "serif");
  AnnotationFontSet empty = build_annotation_font_set(std::span(table).subspan(3));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(annotation_font(empty, "sans", false), nullptr);
}

TEST(AnnotationFonts, RacingFirstCallsBuildOnce) {
  std::atomic<int> builds{0};
  LazyFontSet lazy([&] {
    ++builds;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow build, so first calls race it
    return build_annotation_font_set(annotation_font_candidates());
  });
  std::vector<const AnnotationFontSet*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that is already full size, so the writes need
  // no lock, and the joins come before the reads.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &lazy.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds, 1);
  for (const AnnotationFontSet* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->size(), 6u);  // the DejaVu files; "comic" has none here
}

// Each thread measures with its own FreeType face; the results agree.
TEST(AnnotationFonts, ThreadsMeasureAlike) {
  Annotation text = Annotation::Text{"t", 0, 0, "Concurrent measuring", 18, "red", {}, {}, {}, {}, {}, {}};
  double expected = text.text_box()->width;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Exact comparison of doubles is intended: the same text and size must give the same bits in
      // all 1600 measurements, not merely close values.
      for (int k = 0; k < 200; ++k)
        if (text.text_box()->width != expected) ++mismatches;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kestrova
