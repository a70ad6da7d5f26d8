#pragma once
// Images the editor canvas keeps between frames: copies of large pictures at the size they are shown, and
// box shadows. UI thread only, each owned by one canvas.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QRect>

#include "app/render/canvas.h"
#include "app/render/decoration.h"
#include "app/render/images.h"

namespace kestrova {

// A box shadow rendered once per size and sub-pixel place through the raster pipeline (nine slices for long
// edges), then drawn as premultiplied images at whole device pixels; the last one is kept, since a frame's
// boxes rarely change between paints. When what lies inside the box is covered (`Cover::Inside`), the
// shadow of a small box with the same corners is rendered and drawn as bands along the edges, its middle
// repeated: a 4K picture's box is otherwise a full-window image to make when the editor opens, and again
// at every zoom step or slider step.
class BoxShadowImage {
 public:
  enum class Cover : std::uint8_t { None, Inside };
  void paint(QPainter& painter, const QRectF& box, float radius, const render::CanvasShadow& shadow,
             double device_scale, Cover cover = Cover::None);

 private:
  // The pixels `part` of the shadow image, premultiplied: the shadow of `box` (device pixels, relative to
  // the image's origin) drawn on a canvas the size of the part.
  static std::optional<QImage> render_part(const QRect& part, const render::RectF& box, float radius,
                                           const render::CanvasShadow& shadow);

  // Qt hands a draw of 96 spans or more (a row gives one per clip rectangle it crosses) to its thread pool
  // and waits for it: on a machine busy with a raster job that wait is most of a frame, for a few thousand
  // pixels of shadow. Pieces are drawn in runs of rows well below that.
  static constexpr int kRowsPerDraw = 24;
  struct Key {
    std::uint32_t w = 0, h = 0, band = 0;
    float radius = 0, blur = 0, ox = 0, oy = 0, alpha = 0;
    double scale = 0, phase_x = 0, phase_y = 0, box_w = 0, box_h = 0;
    bool operator==(const Key&) const = default;
  };
  Key key_;
  struct Piece {
    QPoint at;  // in the whole shadow image's pixels
    QImage image;
  };
  std::vector<Piece> pieces_;
};

// Copies of large pictures at the size and place the canvas shows them, in device pixels. Drawing a 4K
// picture scaled down costs tens of milliseconds a frame (a bilinear fetch of every shown pixel from a
// straight-alpha image); its copy, made once per picture, zoom and position, is then drawn 1:1. A copy is
// the picture drawn as the canvas would draw it, onto transparent pixels, so drawing it over the canvas
// gives the same frame. Copies not drawn in a frame or the one before go; a released picture's at once.
class ScaledCopies {
 public:
  enum class Alpha : std::uint8_t { Any, Opaque };  // `Opaque`: every pixel of the picture has alpha 255
  struct Copy {
    std::uint64_t id = 0;
    QRectF target, source;
    double dpr = 1;
    QPoint at;  // device pixels
    QImage pixels;
    std::uint64_t frame = 0;  // the last frame that drew it
    QPainter::RenderHints hints;
    ScaledCopies::Alpha alpha = ScaledCopies::Alpha::Any;
    int band = 0;  // the rows of each band it was drawn in
  };
  // The copy `draw` makes for these arguments on a painter with `hints` and no transform, on any thread:
  // a picture's first frame then finds it made while the picture was still on its way. None where `draw`
  // draws the picture itself (shown at half its pixels or more) or no copy can be allocated.
  [[nodiscard]] static std::optional<Copy> make(const render::DisplayImage& image, const QRectF& target,
                                                const QRectF& source, double dpr, QPainter::RenderHints hints,
                                                Alpha alpha);
  // Keeps a copy made by `make` for the frames that draw its picture at its place.
  void adopt(Copy copy);
  // Draws `source` of `image` into `target` (logical pixels) on `painter`, whose device has `dpr` pixels to
  // a logical one; through a copy when the picture is shown at less than half its pixels. The copy is made
  // on the render workers, which read `image` meanwhile.
  void draw(QPainter& painter, const render::DisplayImage& image, const QRectF& target, const QRectF& source,
            double dpr, Alpha alpha = Alpha::Any);
  // While the zoom settles, a picture without a copy at its new size is drawn from its copy at a nearby
  // size (at most twice as large or small), scaled: a frame then costs a scaled draw of the shown pixels
  // instead of a new copy of the whole picture. The copies at the settled size are made once it ends.
  void set_settling(bool settling) { settling_ = settling; }
  // Picture `before` became `after`, changed only within `changed` (its pixels; same size): its copies are
  // kept for `after` with only the rows the change reaches drawn again, instead of a whole new copy.
  void update(std::uint64_t before, const render::DisplayImage& after, const QRect& changed);
  // The copies kept for picture `id`, to be redrawn elsewhere (their pixels are shared until written).
  [[nodiscard]] std::vector<Copy> copies_of(std::uint64_t id) const;
  // `copy` with the rows a change within `changed` of `after` reaches drawn again, for `after`; on any
  // thread. A fresh image, so the copy the canvas holds meanwhile is not written. None when it cannot be
  // allocated.
  [[nodiscard]] static std::optional<Copy> redrawn(const Copy& copy, const render::DisplayImage& after,
                                                   const QRect& changed);
  // Picture `before` became `redrawn`'s: each copy of `before` at a redrawn one's place and size is that
  // one from now on. The rest stay for `update`.
  void replace(std::uint64_t before, std::vector<Copy> redrawn);
  // The picture's copies go (it is no longer painted).
  void release(std::uint64_t id);
  // Ends a frame: copies not drawn in it or the one before go.
  void end_frame();

 private:
  // Qt scales straight alpha through a slow generic path: an opaque picture is read as it is (its bytes
  // are already premultiplied), any other converted first.
  static QImage premultiplied(const QImage& image, Alpha alpha);
  // Draws `source` of `image` into `target` on `pixels` (transparent first), whose pixel (0, 0) lies at `at`
  // device pixels, in row bands on the render workers: Qt's bilinear scaling costs about 4 ns a pixel made,
  // a zoom step's new 4K copy several milliseconds on one core.
  // Bands of `band` rows (0: one per worker), only those holding rows [first, last) when given. Returns
  // the band height, which rows of the same copy drawn again must keep.
  static int draw_in_bands(QImage& pixels, QPoint at, double dpr, QPainter::RenderHints hints,
                           const QImage& image, const QRectF& target, const QRectF& source, int band = 0,
                           int first = 0, int last = -1);
  // Draws again the rows of `c` that a change within `changed` of `after` reaches.
  static void redraw_rows(Copy& c, const render::DisplayImage& after, const QRect& changed);
  static constexpr double kNearbyScale = 2;
  // The copy of picture `id` whose size is nearest `target`'s, within kNearbyScale; null when none is.
  Copy* nearest_copy(std::uint64_t id, const QRectF& target, const QRectF& source, double dpr);
  std::vector<Copy> copies_;
  std::uint64_t frame_ = 0;
  bool settling_ = false;
};

}  // namespace kestrova
