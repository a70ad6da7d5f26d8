#pragma once
// Small text formatters and sizes shared by several windows. Pure; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/annotation/annotation_kind.h"

namespace kestrova {

struct ThumbnailFit {
  std::uint32_t width = 0, height = 0;
  bool within_minimum = false;  // neither side had to be raised to its minimum
  friend bool operator==(const ThumbnailFit&, const ThumbnailFit&) = default;
};

// Fits a w x h source into a box of at most 200 x 140 px without enlarging it, then raises each side to at
// least 48 px (or the box side when that is smaller).
[[nodiscard]] ThumbnailFit fit_within_thumbnail_box(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t box_width, std::uint32_t box_height);

// "1:05" for 65.4 s; negative counts as 0.
[[nodiscard]] std::string format_duration_clock(double seconds);
// "12.3s" below a minute (to the tenth, shortest form), else "2m5s".
[[nodiscard]] std::string format_duration_short(double seconds);

// The serialised `type` name of an annotation kind ("pen", "highlight", ..., "redact").
[[nodiscard]] std::string_view annotation_kind_name(AnnotationKind kind);
// The name of a drawing segment: its first annotation's kind, "pen" when it has none.
[[nodiscard]] std::string_view kind_name_text(std::span<const AnnotationKind> annotations);

// Defaults of absent fields in the recording project's records.
[[nodiscard]] std::string_view default_music_folder_text();  // a music track's `source`
[[nodiscard]] std::string_view default_cursor_text();        // the editor's `sidebarTab`

}  // namespace kestrova
