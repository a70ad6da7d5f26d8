/*
 * Compares two lists of image layers position by position and stops at the first difference, so
 * the same layers in another order count as changed.
 */
#include "app/annotation/image_layers.h"

namespace kestrova {

bool image_layers_equal(std::span<const ImageLayer> a, std::span<const ImageLayer> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ImageLayer& x = a[i];
    const ImageLayer& y = b[i];
    if (!(x.natural_width == y.natural_width) || !(x.natural_height == y.natural_height)) return false;
    if (x.id != y.id || x.image_url != y.image_url || x.edge != y.edge) return false;
  }
  return true;
}

}  // namespace kestrova
