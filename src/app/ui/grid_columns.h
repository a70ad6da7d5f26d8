#pragma once
// The history grid's columns: two when each can be at least 60 px wide, else one across the whole width.
// Lengths are logical pixels, snapped to whole device pixels at `scale` so that both columns and the
// 12 px gaps land on pixel edges. Pure; any thread.

namespace kestrova {

struct GridColumns {
  int count = 1;
  float width = 0;  // of one column, never below 0
  friend bool operator==(const GridColumns&, const GridColumns&) = default;
};

[[nodiscard]] GridColumns history_grid_columns(float available_width, float scale);

}  // namespace kestrova
