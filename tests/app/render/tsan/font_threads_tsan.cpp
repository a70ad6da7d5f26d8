// Built with ThreadSanitizer alone (the rest of the suite runs under AddressSanitizer): eight threads take
// the annotation font set on first use at once, then measure and rasterise label glyphs from the shared
// fonts, each through its own FreeType faces. Any race is reported by the sanitizer and fails the run; every
// thread must also see the same advances and coverage.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/annotation/annotation_fonts.h"

namespace {

// A checksum of what one thread measures and rasterises.
double work() {
  double sum = 0;
  for (const char* family : {"sans", "serif", "mono", "comic"}) {
    for (bool bold : {false, true}) {
      const kestrova::LoadedFont* font = kestrova::annotation_font(family, bold);
      if (!font) return -1;
      sum += font->font->advance_sum("Thread-safe glyphs 0123");
      for (char32_t c : std::u32string(U"Wg8é")) {
        auto glyph = font->font->rasterize_glyph(c, 17.5f);
        if (!glyph || !glyph->coverage) return -1;
        for (std::uint8_t v : *glyph->coverage) sum += v;
        sum += glyph->box.advance;
      }
    }
  }
  return sum;
}

}  // namespace

int main() {
  std::vector<double> sums(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sums.size(); ++i) threads.emplace_back([&sums, i] { sums[i] = work(); });
  for (auto& t : threads) t.join();
  for (double s : sums) {
    if (s <= 0 || s != sums[0]) {
      std::fprintf(stderr, "threads disagree: %f against %f\n", s, sums[0]);
      return 1;
    }
  }
  return 0;
}
