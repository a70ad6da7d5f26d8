#pragma once
// A font file parsed once (FreeType): its bytes, line metrics and glyph advances.
//
// A `FontFile` is immutable after `load` and may be shared by any number of threads. FreeType objects are
// not thread-safe, so each thread that measures gets its own FreeType face over the shared bytes, made on
// its first call and kept until the thread ends.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Horizontal line metrics in font units (the "hhea" table).
struct FontLineMetrics {
  int units_per_em = 0;
  int ascender = 0;
  int descender = 0;  // negative below the baseline
};

class FontFile {
 public:
  // Parses `bytes` as a TrueType or OpenType font, or face `face_index` of a collection.
  [[nodiscard]] static std::expected<std::shared_ptr<const FontFile>, std::string> load(std::string bytes,
                                                                                        int face_index);
  ~FontFile();
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;

  // Null when the font has no horizontal metrics (or no units per em).
  [[nodiscard]] const FontLineMetrics* line_metrics() const { return has_metrics_ ? &metrics_ : nullptr; }

  // The sum of the advance widths, in font units, of the characters of the UTF-8 `text` (one glyph per
  // character, no kerning; a character the font lacks counts with the advance of its missing-glyph box;
  // an invalid byte counts as U+FFFD).
  [[nodiscard]] double advance_sum(std::string_view text) const;

 private:
  struct Shared;
  explicit FontFile(std::shared_ptr<const Shared> shared);

  std::shared_ptr<const Shared> shared_;  // bytes and face index; the per-thread faces hold it too
  std::uint64_t serial_ = 0;              // keys this font's faces in each thread's cache
  FontLineMetrics metrics_;
  bool has_metrics_ = false;
};

}  // namespace kestrova::platform
