#pragma once
// Draws annotation marks onto a raster canvas: every still export, the editor's preview and the video
// compositor draw a document's marks through `render_annotation`, in list order, after setting the canvas
// transform so that image pixels land where they belong. Nothing fails visibly: a step whose path, pixmap
// or font cannot be made is skipped and the rest of the mark still draws. Same thread rules as the canvas.

#include <cstdint>
#include <span>
#include <string>

#include "app/annotation/annotation.h"
#include "app/render/canvas.h"

namespace kestrova::render {

void render_annotation(Canvas& canvas, const Annotation& annotation);

// An open "V" head at the tip pointing along `angle` (radians), stroked with the arrow's settings.
void draw_arrow_head(Canvas& canvas, double tip_x, double tip_y, double angle, double length, Color color,
                     const Stroke& stroke);

// A redaction on an existing canvas, as the editor preview and the still export apply it: blackout snapped to
// whole document pixels, pixelation on a grid anchored at the visible rectangle, blur kept within it. `scale`
// multiplies the strengths. Any other mark, or redaction style, is drawn by `render_annotation`.
void apply_redaction_effect(Canvas& canvas, const Annotation& annotation, double scale);

// `fill_only`: the redaction's rectangle in opaque black with corners of radius 2 (a placeholder while
// the effect is being computed; other marks draw nothing); else `apply_redaction_effect`.
void fill_blackout_entry(Canvas& canvas, bool fill_only, const Annotation& annotation, double scale);

// A still export's marks in list order, in one pass: each through `fill_blackout_entry`, a blackout
// followed by its rounded fill, so the exported picture is the one the preview shows.
void draw_export_annotations(Canvas& canvas, std::span<const Annotation> annotations, double scale);

}  // namespace kestrova::render
