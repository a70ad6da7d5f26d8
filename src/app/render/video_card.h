#pragma once
// The recording drawn as a frame's card straight into the canvas's pixels: a bilinear scale of the part of
// the picture that shows, read in either byte order, with the rounded corners and fractional edges mixed
// in by the share of each pixel they cover. What the 2D painter gives through a clip of the rounded
// rectangle, without the canvas-sized clip mask, the painter's byte-order conversions of the canvas, or
// the rows of the picture that fall outside it (a zoomed card).
//
// Caller's thread; rows fan out to scoped workers and give the same bytes on any number of them.

#include "app/render/canvas.h"
#include "app/render/decoration.h"

namespace kestrova::render {

// Draws the opaque `image` scaled into `rect` (canvas units) with corners of `radius`: pixels the card
// covers wholly take its colour, pixels it covers in part are mixed by their coverage. False, drawing
// nothing, where the painter's road is needed: a transform that rotates, skews or mirrors, a clip mask,
// an opacity below 1, a shadow to cast, an empty picture, or a card of no finite size.
[[nodiscard]] bool draw_opaque_card(Canvas& canvas, PixmapView image, RectF rect, float radius);

}  // namespace kestrova::render
