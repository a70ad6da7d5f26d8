/*
 * Loads a font from memory and measures or rasterizes its glyphs with FreeType. Loading opens the
 * face once to validate it and read its metrics, then keeps only the bytes and a serial number.
 * The glyph methods look that serial up in a per-thread cache, which opens the thread's own face
 * over the shared bytes on first use. Threads thus share the font data but no FreeType object, so
 * the methods need no lock.
 */
#include "platform/font/font_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "common/text/code_points.h"

namespace kestrova::platform {

// FT_New_Memory_Face does not copy its input, so these bytes must stay unchanged and outlive every
// face opened on them.
struct FontFile::Shared {
  std::string bytes;
  int face_index = 0;
};

namespace {

// Owns a FreeType library; null if it could not start, which `open_face` answers with an empty
// face.
struct LibraryPtr {
  FT_Library library = nullptr;
  LibraryPtr() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~LibraryPtr() {
    if (library) FT_Done_FreeType(library);
  }
  LibraryPtr(const LibraryPtr&) = delete;
  LibraryPtr& operator=(const LibraryPtr&) = delete;
};

struct FacePtr {
  FT_Face face = nullptr;
  FacePtr() = default;
  explicit FacePtr(FT_Face f) : face(f) {}
  FacePtr(FacePtr&& o) noexcept : face(std::exchange(o.face, nullptr)) {}
  // Swapping hands the old face to `o`, whose destructor then frees it.
  FacePtr& operator=(FacePtr&& o) noexcept {
    std::swap(face, o.face);
    return *this;
  }
  ~FacePtr() {
    if (face) FT_Done_Face(face);
  }
};

FacePtr open_face(FT_Library library, const std::string& bytes, int face_index) {
  if (!library) return {};
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                         static_cast<FT_Long>(bytes.size()), face_index, &face) != 0) {
    return {};
  }
  return FacePtr(face);
}

// One thread's FreeType library and its faces, by font serial. Declared so that the faces go before the
// library when the thread ends; each entry keeps the bytes its face reads.
struct ThreadFaces {
  struct Entry {
    // Declared before `face` so that it is destroyed after it: closing the face may still need the
    // bytes.
    std::shared_ptr<const void> keep;
    FacePtr face;
    FT_F26Dot6 char_size = 0;  // the size last set on `face`; 0 before any
  };
  LibraryPtr library;
  std::unordered_map<std::uint64_t, Entry> faces;

  // Returns this thread's entry for the font, opening its face on a miss, or null if that fails.
  // Entries of dead fonts are swept only on a miss, so their bytes can linger until this thread
  // meets another new font. The pointer stays good until a later miss erases that entry.
  Entry* get(std::uint64_t serial, const std::string& bytes, int face_index,
             std::shared_ptr<const void> keep) {
    auto it = faces.find(serial);
    if (it != faces.end()) return &it->second;
    // Fonts that are gone are held only here now.
    std::erase_if(faces, [](const auto& e) { return e.second.keep.use_count() == 1; });
    FacePtr face = open_face(library.library, bytes, face_index);
    if (!face.face) return nullptr;
    return &faces.emplace(serial, Entry{std::move(keep), std::move(face)}).first->second;
  }
};

// Serials are not reused, so a new font can never match the cached face of a dead one, as it might
// if the key were an address.
std::atomic<std::uint64_t> g_next_serial{1};

}  // namespace

FontFile::FontFile(std::shared_ptr<const Shared> shared)
    : shared_(std::move(shared)), serial_(g_next_serial.fetch_add(1)) {}

FontFile::~FontFile() = default;

std::expected<std::shared_ptr<const FontFile>, std::string> FontFile::load(std::string bytes,
                                                                           int face_index) {
  auto shared = std::make_shared<Shared>(Shared{std::move(bytes), face_index});
  // Used for this check only. It is declared before `face`, so the face is closed before its
  // library.
  LibraryPtr library;
  if (!library.library) return std::unexpected("FreeType could not start");
  FacePtr face = open_face(library.library, shared->bytes, face_index);
  if (!face.face) return std::unexpected("not a font file, or no such face in it");
  std::shared_ptr<FontFile> font(new FontFile(shared));
  // The table belongs to the face and is valid only while it is open. Its values are preferred
  // because FreeType may take the face's own ascender and descender from another table.
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face.face, FT_SFNT_HHEA));
  if (face.face->units_per_EM > 0 && FT_HAS_HORIZONTAL(face.face)) {
    font->metrics_.units_per_em = face.face->units_per_EM;
    font->metrics_.ascender = hhea ? hhea->Ascender : face.face->ascender;
    font->metrics_.descender = hhea ? hhea->Descender : face.face->descender;
    font->has_metrics_ = true;
  }
  return font;
}

namespace {
// A FreeType library and its faces must not be used by two threads at once, hence one set per
// thread.
thread_local ThreadFaces t_faces;
}  // namespace

// Adds up unscaled advances, so the sum is in font units: with 1000 units per em, 2500 is 2.5 em,
// or 40 pixels at size 16. Kerning is not applied. A character the font lacks counts with the
// advance of glyph 0, and a face that cannot be opened gives 0.
double FontFile::advance_sum(std::string_view text) const {
  ThreadFaces::Entry* entry = t_faces.get(serial_, shared_->bytes, shared_->face_index, shared_);
  if (!entry) return 0;
  FT_Face face = entry->face.face;
  double sum = 0;
  for (char32_t c : decode_utf8_lossy(text)) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE, &advance) == 0) {
      sum += static_cast<double>(advance);
    }
  }
  return sum;
}

bool FontFile::has_glyph(char32_t c) const {
  ThreadFaces::Entry* entry = t_faces.get(serial_, shared_->bytes, shared_->face_index, shared_);
  // FreeType returns index 0 for a character the font does not map.
  return entry && FT_Get_Char_Index(entry->face.face, c) != 0;
}

std::optional<GlyphBitmap> FontFile::rasterize_glyph(
    char32_t c, float pixel_size, const std::function<bool(const GlyphBox&)>& wanted) const {
  // Written as a negated range so that NaN is refused as well.
  if (!(pixel_size > 0 && pixel_size <= 16384)) return std::nullopt;
  ThreadFaces::Entry* entry = t_faces.get(serial_, shared_->bytes, shared_->face_index, shared_);
  if (!entry) return std::nullopt;
  FT_Face face = entry->face.face;
  // FreeType sizes are in 64ths: 12.5 pixels become 800.
  const auto char_size = static_cast<FT_F26Dot6>(std::lround(double{pixel_size} * 64));
  if (entry->char_size != char_size) {
    // At 72 dpi a point is a pixel, so the size is in pixels; the width of 0 means the same as the
    // height. The size is remembered only after success, so a failed one is tried again.
    if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(char_size, 1), 72, 72) != 0) return std::nullopt;
    entry->char_size = char_size;
  }
  // Hinting is off so that shapes are not fitted to the pixel grid, and embedded bitmaps are
  // skipped in favour of outlines. An unmapped character loads glyph 0, so it yields the font's
  // missing-glyph shape rather than nothing.
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return std::nullopt;
  }
  FT_GlyphSlot slot = face->glyph;
  GlyphBitmap glyph;
  // The linear advance is in 16.16 fixed point and keeps its fraction: 98304 is 1.5 pixels.
  glyph.box.advance = static_cast<double>(slot->linearHoriAdvance) / 65536.0;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox cbox;
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    // One pixel wider on every side than the renderer's own box, which rounds these outwards.
    glyph.box.xmin = static_cast<int>(cbox.xMin >> 6) - 1;
    glyph.box.ymin = static_cast<int>(cbox.yMin >> 6) - 1;
    // For xMin 70 and xMax 200 in 64ths, the outline touches pixels 1 to 3. The box gets xmin 1 -
    // 1 = 0 and width 4 - 1 + 2 = 5, so it covers 0 to 4.
    glyph.box.width = static_cast<std::uint32_t>(((cbox.xMax + 63) >> 6) - (cbox.xMin >> 6) + 2);
    glyph.box.height = static_cast<std::uint32_t>(((cbox.yMax + 63) >> 6) - (cbox.yMin >> 6) + 2);
    // Lets the caller turn a glyph down by size before the cost of rendering. The result then has
    // a box but no coverage, unlike a failure, which returns nothing.
    if (wanted && !wanted(glyph.box)) return glyph;
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return std::nullopt;
  // The estimate is replaced by the exact box of the rendered bitmap, so it can differ from the
  // one `wanted` saw.
  glyph.box.xmin = slot->bitmap_left;
  // `bitmap_top` is the height of the top edge above the baseline: 9 with 12 rows gives -3, three
  // pixels below it.
  glyph.box.ymin = slot->bitmap_top - static_cast<int>(bitmap.rows);
  glyph.box.width = bitmap.width;
  glyph.box.height = bitmap.rows;
  // Present even when the bitmap has no pixels, so an empty glyph differs from one that was turned
  // down.
  glyph.coverage.emplace(std::size_t{bitmap.width} * bitmap.rows);
  for (unsigned r = 0; r < bitmap.rows; ++r) {
    // FreeType's rows lie `pitch` bytes apart, which may exceed the width; the copy packs them
    // without gaps.
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch;
    std::memcpy(glyph.coverage->data() + std::size_t{r} * bitmap.width, row, bitmap.width);
  }
  return glyph;
}

}  // namespace kestrova::platform
