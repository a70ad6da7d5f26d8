/*
 * Loads the fonts named in a table and picks one of them for a family and weight. Table order
 * carries through: entries load in sequence, and the first font that loaded is what a lookup falls
 * back to when nothing closer matches. Lookups that name no set share one lazily built set, so the
 * first of them does the file reading for the whole process.
 */
#include "app/annotation/annotation_fonts.h"

#include <algorithm>

#include "platform/fs/read_regular_file.h"

namespace kestrova {

namespace {

// Font files are a few MiB at most; anything larger is not one of them.
constexpr std::uint64_t kMaxFontFileBytes = 64ull << 20;

}  // namespace

// The table and the fonts are never destroyed: render jobs run on detached threads and may still measure
// or draw text while the process exits.
std::span<const FontTableEntry> annotation_font_candidates() {
  static const auto* const table = new std::vector<FontTableEntry>{
      {"sans", false, {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0}}},
      {"sans", true, {{"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0}}},
      {"serif", false, {{"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 0}}},
      {"serif", true, {{"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", 0}}},
      {"mono", false, {{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0}}},
      {"mono", true, {{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", 0}}},
      {"comic", false, {}},
      {"comic", true, {}},
  };
  return *table;
}

AnnotationFontSet build_annotation_font_set(std::span<const FontTableEntry> table) {
  AnnotationFontSet set;
  for (const FontTableEntry& entry : table) {
    for (const FontCandidate& candidate : entry.candidates) {
      auto bytes = platform::read_regular_file(candidate.path, kMaxFontFileBytes);
      // A file that cannot be read or parsed is passed over without a report, and the entry's next
      // candidate is tried.
      if (!bytes) continue;
      auto font = platform::FontFile::load(std::move(*bytes), candidate.face_index);
      if (!font) continue;
      set.push_back(LoadedFont{std::move(*font), entry.family, entry.bold});
      break;
    }
  }
  return set;
}

const AnnotationFontSet& LazyFontSet::get() const {
  // If `build_` throws, `std::call_once` leaves the flag unset and the next caller runs the build
  // again.
  std::call_once(once_, [this] { set_ = build_(); });
  return set_;
}

const AnnotationFontSet& annotation_font_set() {
  static const auto* const set =
      new LazyFontSet([] { return build_annotation_font_set(annotation_font_candidates()); });
  return set->get();
}

// The result points into `set`, so it stays valid only while that vector lives and is not
// modified.
const LoadedFont* annotation_font(const AnnotationFontSet& set, std::string_view family, bool bold) {
  auto find = [&](std::string_view f, bool b) -> const LoadedFont* {
    auto it = std::find_if(set.begin(), set.end(),
                           [&](const LoadedFont& l) { return l.family == f && l.bold == b; });
    return it == set.end() ? nullptr : &*it;
  };
  // With the default table, bold "comic" misses twice and ends at bold "sans", provided that file
  // loaded.
  for (const LoadedFont* font :
       {find(family, bold), find(family, false), find("sans", bold), find("sans", false)}) {
    if (font) return font;
  }
  return set.empty() ? nullptr : &set.front();
}

const LoadedFont* annotation_font(std::string_view family, bool bold) {
  return annotation_font(annotation_font_set(), family, bold);
}

}  // namespace kestrova
