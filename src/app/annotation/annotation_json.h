#pragma once
// The field tables of the annotation kinds and of `Offset`, for other records that embed them.

#include "app/annotation/annotation.h"
#include "app/annotation/record_codec.h"

namespace kestrova::record_codec {

template <>
struct RecordDef<Offset> {
  static constexpr std::string_view expecting = "struct Offset";
  static constexpr auto fields() { return std::make_tuple(field("x", &Offset::x), field("y", &Offset::y)); }
};

template <>
struct Codec<Annotation> {
  static Result<Annotation> read(const Json& v);
  static Json write(const Annotation& a);
};

}  // namespace kestrova::record_codec
