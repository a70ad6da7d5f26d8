#pragma once
// The annotation font set: the font files that text and number marks are measured and drawn with, read
// from the system's font files (not through the UI's text system), once per process.
//
// The set is built on the first call to `annotation_font_set` (concurrent first calls wait for that one
// build) and never changes afterwards, so it is read without locks from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/font/font_file.h"

namespace kestrova {

struct FontCandidate {
  std::string path;
  int face_index = 0;
};

// One family and weight, with its files in order of preference.
struct FontTableEntry {
  std::string family;
  bool bold = false;
  std::vector<FontCandidate> candidates;
};

struct LoadedFont {
  std::shared_ptr<const platform::FontFile> font;
  std::string family;
  bool bold = false;
};

using AnnotationFontSet = std::vector<LoadedFont>;

// This platform's candidate table: "sans", "serif" and "mono", regular and bold, from the DejaVu files;
// "comic" has no file here and falls back to "sans".
[[nodiscard]] std::span<const FontTableEntry> annotation_font_candidates();

// For each entry in order, the first candidate that reads and parses; an entry with none is left out.
[[nodiscard]] AnnotationFontSet build_annotation_font_set(std::span<const FontTableEntry> table);

// A set built by `build` on the first `get`; concurrent first calls wait for that one build.
class LazyFontSet {
 public:
  explicit LazyFontSet(std::function<AnnotationFontSet()> build) : build_(std::move(build)) {}
  [[nodiscard]] const AnnotationFontSet& get() const;

 private:
  std::function<AnnotationFontSet()> build_;
  mutable std::once_flag once_;
  mutable AnnotationFontSet set_;  // written once under `once_`, read-only afterwards
};

// The process's set, built from `annotation_font_candidates` on first use.
[[nodiscard]] const AnnotationFontSet& annotation_font_set();

// The font for `family` and weight: that family in that weight, else in regular, else "sans" in that
// weight, else "sans" regular, else the first font of the set; null for an empty set.
[[nodiscard]] const LoadedFont* annotation_font(const AnnotationFontSet& set, std::string_view family,
                                                bool bold);
[[nodiscard]] const LoadedFont* annotation_font(std::string_view family, bool bold);

}  // namespace kestrova
