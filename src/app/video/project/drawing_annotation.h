#pragma once
// The annotations of a drawing segment. Each is kept as its JSON object (a "type" naming one of the
// nine kinds beside the kind's members) and written back as it was read.

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/json/json_read.h"

namespace kestrova {

using DrawingAnnotation = Json;

inline Json serialize_drawing_annotation(const DrawingAnnotation& annotation) {
  return annotation;
}

inline std::expected<std::vector<DrawingAnnotation>, std::string> deserialize_drawing_annotations(
    const Json& value) {
  static constexpr std::array<std::string_view, 9> kKinds = {
      "pen", "highlight", "rectangle", "circle", "line", "arrow", "text", "number", "redact"};
  if (!value.is_array()) return std::unexpected(json_read::invalid_type(value, "a sequence"));
  for (const Json& item : value) {
    if (!item.is_object())
      return std::unexpected(json_read::invalid_type(item, "internally tagged enum Annotation"));
    auto type = item.find("type");
    if (type == item.end()) return std::unexpected(json_read::fmt_missing("type"));
    const std::string* kind = type->get_ptr<const std::string*>();
    if (!kind || std::find(kKinds.begin(), kKinds.end(), *kind) == kKinds.end()) {
      return std::unexpected(
          fmt::format("unknown variant {}, expected one of the annotation kinds", type->dump()));
    }
  }
  return value.get<std::vector<Json>>();
}

}  // namespace kestrova
