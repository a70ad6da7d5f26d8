#pragma once
// The field tables of the annotation kinds and of `Offset`, for other records that embed them. Every record
// of the annotation document also reads from an array of its values in table order (positional).

#include "app/annotation/annotation.h"
#include "common/json/json_record.h"

namespace kestrova::json_record {

template <>
struct Table<Offset> {
  static constexpr std::string_view expecting = "struct Offset";
  static constexpr bool positional = true;
  static constexpr auto fields =
      std::tuple{field("x", &Offset::x, Required), field("y", &Offset::y, Required)};
};

// Internally tagged: an object's "type", or an array's first element, names the kind.
template <>
struct Codec<Annotation> {
  static Read<Annotation> read(const Json& v);
  static Json write(const Annotation& a);
};

}  // namespace kestrova::json_record
