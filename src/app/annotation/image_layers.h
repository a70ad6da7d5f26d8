#pragma once
// Comparing the image layers of two editor states (whether an edit changed them). Pure; any thread.

#include <span>

#include "app/annotation/editor_document.h"

namespace kestrova {

// Equal lengths and, pair by pair in list order, equal sizes (a size that is not a number equals nothing,
// so such a list is unequal even to itself), texts and edge.
[[nodiscard]] bool image_layers_equal(std::span<const ImageLayer> a, std::span<const ImageLayer> b);

}  // namespace kestrova
