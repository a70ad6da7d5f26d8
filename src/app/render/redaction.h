#pragma once
// Redactions hide the pixels under a rectangle for good: blurred, pixelated or covered in black, drawn on a
// canvas. Coordinates are canvas units mapped through the canvas transform (its scale and translation only).
// A rectangle with a negative side is normalised first. Same thread rules as the canvas.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "app/render/canvas.h"

namespace kestrova::render {

// A redaction rectangle in pixmap pixels and, the same region, in canvas units.
struct RedactionRegion {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  float local_x = 0, local_y = 0, local_width = 0, local_height = 0;
  float scale_x = 1, scale_y = 1;
};

// (pixelation cell size, blur radius) for an intensity 1..10 (rounded half away from zero and clamped);
// a non-number gives (8, 20).
[[nodiscard]] std::pair<double, double> redaction_strength(double intensity);

// None when the rectangle is empty or falls outside `bounds`.
[[nodiscard]] std::optional<RedactionRegion> redaction_region(const Canvas& canvas, double x, double y,
                                                              double w, double h, IntRect bounds);
[[nodiscard]] std::optional<RedactionRegion> redaction_region(const Canvas& canvas, double x, double y,
                                                              double w, double h);

// How a blur redaction is computed. `Exact`: the box blur at full size. `Reduced`: from sigma 16 on, on a
// reduced copy enlarged back (`blur_reduction`), within a level or two of the exact pixels for a quarter
// of the work or less; below that, exact.
enum class BlurRoad : std::uint8_t { Exact, Reduced };

// The last few blur redactions a caller made, by the pixels they blurred: a caller that draws the same
// redaction over the same pixels again (a paused preview, a repeated frame) has its result put back instead
// of blurring anew. Owned by that caller (a frame composer); one thread at a time.
class BlurRedactionMemo {
 public:
  struct Entry {
    Pixmap source, result;
    float sigma = 0;
    bool within_visible = false;
    BlurRoad road = BlurRoad::Exact;
  };
  // Results put back since the memo was made (hits).
  [[nodiscard]] std::uint64_t reused() const { return reused_; }
  void clear() { entries_.clear(); }

 private:
  friend void draw_blur_redaction(Canvas&, double, double, double, double, double, bool, BlurRoad,
                                  BlurRedactionMemo*);
  std::deque<Entry> entries_;  // newest first
  std::uint64_t reused_ = 0;
};

// Blurs the rectangle with a margin of twice the radius around it; `within_visible` keeps to the canvas's
// visible rectangle and stops edges cut by it from fading. `memo`: see `BlurRedactionMemo`.
void draw_blur_redaction(Canvas& canvas, double x, double y, double w, double h, double radius,
                         bool within_visible, BlurRoad road = BlurRoad::Exact,
                         BlurRedactionMemo* memo = nullptr);
void draw_pixelate_redaction(Canvas& canvas, double x, double y, double w, double h, double cell_size);
void draw_blackout_redaction(Canvas& canvas, double x, double y, double w, double h);

}  // namespace kestrova::render
