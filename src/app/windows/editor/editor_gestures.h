#pragma once
// What a press, a drag and a release on the editor canvas do to the document for each tool: new marks,
// handle resizes and rotations, selection moves, the marquee and the crop rectangle. Points are image
// pixels. Pointer moves are queued and applied at most once a frame; every gesture ends as at most one
// undo step.
//
// Main thread only. The window maps pointer positions, asks for a frame when `queue_pointer_move` says so,
// and refreshes the canvas after the calls that end a gesture (they refresh the view's snapshot).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/annotation/number_label.h"
#include "app/windows/editor/editor_view.h"

namespace kestrova {

// The first label of a style, for the toolbar.
[[nodiscard]] std::string number_style_sample(std::string_view style);
// Every x multiplied by `sx` and every y by `sy` of a flat x, y list.
[[nodiscard]] std::vector<double> scale_xy_coords(const std::vector<double>& flat, double sx, double sy);

// Starts the active tool's gesture at `p`; a double click on a text opens it for editing.
void press_canvas(EditorView& view, Point p, int clicks, bool shift);
// Queues the newest position (freehand strokes keep every point); true when an apply must be asked for
// the next frame.
[[nodiscard]] bool queue_pointer_move(EditorView& view, Point p, bool shift);
void apply_pending_pointer_move(EditorView& view);
// What the next apply changes when it only extends a freehand stroke: the stroke's last point and the
// queued ones, grown by half the stroke's width (image pixels). None when it may change more: Shift
// turns the stroke into an axis line, and other gestures move anything.
[[nodiscard]] std::optional<Bounds> pending_stroke_extent(const EditorView& view);
// What committing the freehand stroke being drawn changes: the whole stroke with its queued points, grown
// as far as its mark is drawn (image pixels). None when it may change more (as above).
[[nodiscard]] std::optional<Bounds> stroke_commit_extent(const EditorView& view);
// The release: keeps a mark that is big enough, ends a drag as one undo step, selects by marquee.
void finish_gesture(EditorView& view);
// Makes a half-done move, handle drag or crop drag final; run before every editor command.
void flush_pending_edits(EditorView& view);
// Flushes, then pushes `list` onto the undo history.
void push_undo_step(EditorView& view, AnnotationList list);
// Ends the inline text edit: a text that is blank after trimming is dropped (or its mark removed).
void commit_text_edit(EditorView& view);
// Crops the screenshot to the pending rectangle and moves the marks with it, dropping those left outside;
// one undo brings the image and the marks back. False when there was nothing to crop.
bool apply_crop(EditorView& view);

// The crop overlay in the covered box's pixels: dims clamped to the box, frame and handles where the
// rectangle is, and the label's box (none under 2 image pixels either way).
struct CropOverlayLayout {
  std::array<QRectF, 4> dims;  // left, right, top, bottom
  QRectF frame;
  std::array<QRectF, 4> handles;        // top-left, top-right, bottom-left, bottom-right
  std::optional<QPointF> label_anchor;  // centre x and top y of the label
};
inline constexpr double kCropLabelWidth = 136, kCropLabelHeight = 28;
[[nodiscard]] CropOverlayLayout crop_overlay_layout(const CropRect& crop, QPointF origin, QSizeF box,
                                                    double zoom);

// The pointer over the crop overlay: resizing over a corner handle (top-left and bottom-right on the
// north-west/south-east diagonal, the other two on the north-east/south-west one), moving over the frame,
// none elsewhere. A handle drawn later lies over an earlier one. Coordinates of the covered box.
enum class CropPointer : std::uint8_t { None, Move, ResizeNwSe, ResizeNeSw };
[[nodiscard]] CropPointer crop_overlay_pointer(const CropOverlayLayout& overlay, QPointF at);

// Opens the text mark `id` in the inline text box; it stays in the list while it is edited.
void edit_text_annotation(EditorView& view, std::string_view id);

}  // namespace kestrova
