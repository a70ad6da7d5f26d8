#include "app/ui/grid_columns.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
namespace {

// Whole device pixels, halves towards zero, back in logical pixels.
float snap(float length, float scale) {
  const float device = length * scale;
  return std::copysign(std::ceil(std::fabs(device) - 0.5f), device) / scale;
}

}  // namespace

GridColumns history_grid_columns(float available_width, float scale) {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  if (!std::isfinite(available_width)) available_width = 0;
  const float width = snap(available_width, scale);
  const float gap = snap(12, scale);
  const float inner = width - 2 * gap;
  const float half = std::floor(std::round((inner - gap) * scale) * 0.5f);
  float column = std::max(half / scale, 0.0f);
  // Two snapped columns must still fit beside the gap.
  if (2 * snap(column, scale) > inner - gap) column = std::max(half - 1, 0.0f) / scale;
  if (column < 60) return {1, std::max(inner, 0.0f)};
  return {2, column};
}

}  // namespace kestrova
