#pragma once

#include <cstdint>

namespace kestrova {

// The nine kinds of annotation, in the order of the annotation record's variants.
enum class AnnotationKind : std::uint8_t {
  Pen,
  Highlight,
  Rectangle,
  Circle,
  Line,
  Arrow,
  Text,
  Number,
  Redact
};

}  // namespace kestrova
