/*
 * Describes each annotation kind as a table of JSON names and member pointers, and runs reading,
 * writing and the finite-number check from those tables. Reading finds the tag, turns it into an
 * index and calls the reader built for that variant alternative; writing goes back from the
 * variant's index to the tag. The tag list, the variant and `AnnotationKind` must therefore keep
 * the same order. A member left out of its table is neither stored nor checked.
 */
#include "app/annotation/annotation_json.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace json_record {

using A = Annotation;

// Field order is part of the format, because the array form has no names: `["pen", "a", [0, 0, 5,
// 5], "red", 2]` gives id "a", two points, stroke "red" and width 2. Reordering or inserting
// fields changes what such arrays mean. The same holds for the tables below.
template <>
struct Table<A::Pen> {
  static constexpr std::string_view expecting = "struct variant Annotation::Pen";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Pen::id, Required),
      field("points", &A::Pen::points, Required),
      field("stroke", &A::Pen::stroke, Required),
      field("strokeWidth", &A::Pen::stroke_width, Required),
  };
};

template <>
struct Table<A::Highlight> {
  static constexpr std::string_view expecting = "struct variant Annotation::Highlight";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Highlight::id, Required),
      field("points", &A::Highlight::points, Required),
      field("fill", &A::Highlight::fill, Required),
      field("opacity", &A::Highlight::opacity, Required),
      field("strokeWidth", &A::Highlight::stroke_width, Required),
  };
};

template <>
struct Table<A::Rectangle> {
  static constexpr std::string_view expecting = "struct variant Annotation::Rectangle";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Rectangle::id, Required),
      field("x", &A::Rectangle::x, Required),
      field("y", &A::Rectangle::y, Required),
      field("width", &A::Rectangle::width, Required),
      field("height", &A::Rectangle::height, Required),
      field("stroke", &A::Rectangle::stroke, Required),
      field("strokeWidth", &A::Rectangle::stroke_width, Required),
      field("fill", &A::Rectangle::fill, OmitEmpty),
  };
};

template <>
struct Table<A::Circle> {
  static constexpr std::string_view expecting = "struct variant Annotation::Circle";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Circle::id, Required),         field("x", &A::Circle::x, Required),
      field("y", &A::Circle::y, Required),           field("radius", &A::Circle::radius, Required),
      field("stroke", &A::Circle::stroke, Required), field("strokeWidth", &A::Circle::stroke_width, Required),
      field("fill", &A::Circle::fill, OmitEmpty),
  };
};

// `points` is a fixed array of four numbers here and in `Arrow`, while `Pen` and `Highlight` hold
// a vector of any length.
template <>
struct Table<A::Line> {
  static constexpr std::string_view expecting = "struct variant Annotation::Line";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Line::id, Required),
      field("points", &A::Line::points, Required),
      field("stroke", &A::Line::stroke, Required),
      field("strokeWidth", &A::Line::stroke_width, Required),
  };
};

// `bendOffset` is a nested record, described by the `Offset` table in the header.
template <>
struct Table<A::Arrow> {
  static constexpr std::string_view expecting = "struct variant Annotation::Arrow";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Arrow::id, Required),
      field("points", &A::Arrow::points, Required),
      field("stroke", &A::Arrow::stroke, Required),
      field("strokeWidth", &A::Arrow::stroke_width, Required),
      field("arrowStyle", &A::Arrow::arrow_style, OmitEmpty),
      field("bendOffset", &A::Arrow::bend_offset, OmitEmpty),
  };
};

template <>
struct Table<A::Text> {
  static constexpr std::string_view expecting = "struct variant Annotation::Text";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Text::id, Required),
      field("x", &A::Text::x, Required),
      field("y", &A::Text::y, Required),
      field("text", &A::Text::text, Required),
      field("fontSize", &A::Text::font_size, Required),
      field("fill", &A::Text::fill, Required),
      field("fontFamily", &A::Text::font_family, OmitEmpty),
      field("backgroundColor", &A::Text::background_color, OmitEmpty),
      field("backgroundOpacity", &A::Text::background_opacity, OmitEmpty),
      field("backgroundPadding", &A::Text::background_padding, OmitEmpty),
      field("backgroundRadius", &A::Text::background_radius, OmitEmpty),
      field("rotation", &A::Text::rotation, OmitEmpty),
  };
};

// `value` and `displayValue` are stored independently; nothing here derives the shown text from
// the number or checks that they agree.
template <>
struct Table<A::Number> {
  static constexpr std::string_view expecting = "struct variant Annotation::Number";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Number::id, Required),
      field("x", &A::Number::x, Required),
      field("y", &A::Number::y, Required),
      field("value", &A::Number::value, Required),
      field("displayValue", &A::Number::display_value, Required),
      field("fill", &A::Number::fill, Required),
      field("size", &A::Number::size, Required),
  };
};

template <>
struct Table<A::Redact> {
  static constexpr std::string_view expecting = "struct variant Annotation::Redact";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &A::Redact::id, Required),
      field("x", &A::Redact::x, Required),
      field("y", &A::Redact::y, Required),
      field("width", &A::Redact::width, Required),
      field("height", &A::Redact::height, Required),
      field("style", &A::Redact::style, Required),
      field("intensity", &A::Redact::intensity, Required),
  };
};

namespace {

// Indexed by the variant's index, by the `AnnotationKind` value and by the position that selects a
// reader. A new kind needs its tag at the same position as in the variant and the enum, and the
// array size raised with it; otherwise marks are written under the wrong tag or the lookup runs
// past the end.
constexpr std::array<std::string_view, 9> kTags = {"pen",   "highlight", "rectangle", "circle", "line",
                                                   "arrow", "text",      "number",    "redact"};

// Fills a default-constructed alternative `I` and wraps it only on success, so a failed read never
// hands out a half-filled mark. `leading` is the number of array elements that stand before the
// first field.
template <std::size_t I>
Read<Annotation> read_kind(const Json& v, std::size_t leading) {
  std::variant_alternative_t<I, Annotation::Variant> kind{};
  if (auto r = read_fields(v, kind, leading); !r) return std::unexpected(std::move(r).error());
  return Annotation(std::move(kind));
}

// Bridges the tag index known at run time to the type needed at compile time: entry 5 is
// `read_kind<5>`, which reads an `Arrow`. The list is generated from the variant, so it grows with
// it.
template <std::size_t... I>
constexpr auto make_kind_readers(std::index_sequence<I...>) {
  return std::array<Read<Annotation> (*)(const Json&, std::size_t), sizeof...(I)>{&read_kind<I>...};
}

constexpr auto kKindReaders =
    make_kind_readers(std::make_index_sequence<std::variant_size_v<Annotation::Variant>>{});

std::string expected_tags() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kTags.size(); ++i) out += fmt::format("{}`{}`", i == 0 ? "" : ", ", kTags[i]);
  return out;
}

}  // namespace

Read<Annotation> Codec<Annotation>::read(const Json& v) {
  const Json* tag = nullptr;
  std::size_t leading = 0;
  if (v.is_object()) {
    auto it = v.find("type");
    if (it == v.end()) return std::unexpected(fail(json_read::fmt_missing("type")));
    tag = &*it;
  } else if (v.is_array()) {
    if (v.empty()) {
      return std::unexpected(fail("invalid length 0, expected internally tagged enum Annotation"));
    }
    // In the array form the tag takes element 0, so the fields start at element 1.
    tag = &v[0];
    leading = 1;
  } else {
    return std::unexpected(fail(json_read::invalid_type(v, "internally tagged enum Annotation")));
  }
  // Must come before `get_ref`, which needs the value to be a string.
  if (!tag->is_string()) return std::unexpected(fail(json_read::invalid_type(*tag, "variant identifier")));
  const auto& name = tag->get_ref<const std::string&>();
  // The match is exact and case-sensitive: "Pen" is refused as an unknown variant.
  auto found = std::find(kTags.begin(), kTags.end(), name);
  if (found == kTags.end()) {
    return std::unexpected(fail(fmt::format("unknown variant `{}`, expected {}", name, expected_tags())));
  }
  // The whole value is passed on, tag included. For "text", found at index 6, this calls
  // `read_kind<6>`, with `leading` 1 for an array and 0 for an object.
  return kKindReaders[static_cast<std::size_t>(found - kTags.begin())](v, leading);
}

// Writes the object form only, so a mark that was read from an array is saved as an object. "type"
// must stay unused as a field name in the tables, since it shares the object with the fields.
Json Codec<Annotation>::write(const Annotation& a) {
  Json out = Json::object();
  out.emplace("type", std::string(kTags[a.value.index()]));
  std::visit([&](const auto& kind) { write_fields(kind, out); }, a.value);
  return out;
}

}  // namespace json_record

std::string_view annotation_tag(AnnotationKind kind) {
  return json_record::kTags[static_cast<std::size_t>(kind)];
}

std::expected<Annotation, std::string> read_annotation(const Json& value) {
  auto r = json_record::read_value<Annotation>(value);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

std::expected<std::vector<Annotation>, std::string> deserialize_annotation_list(const Json& value) {
  auto r = json_record::read_value<std::vector<Annotation>>(value);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

Json serialize_annotation(const Annotation& annotation) {
  return json_record::write_value(annotation);
}

Json serialize_annotation_list(const std::vector<Annotation>& annotations) {
  return json_record::write_value(annotations);
}

namespace {

bool finite(double d) {
  return std::isfinite(d);
}
// An empty optional holds no number and so counts as finite.
bool finite(const std::optional<double>& d) {
  return !d || std::isfinite(*d);
}
bool finite(const Offset& o) {
  return std::isfinite(o.x) && std::isfinite(o.y);
}
bool finite(const std::optional<Offset>& o) {
  return !o || finite(*o);
}
// Covers the point containers, both the vector and the fixed array; an empty one passes. The
// constraint keeps `std::string` out, whose elements are characters. `std::optional<double>` also
// has `double` as its `value_type`, but the non-template overload above is preferred for it.
template <class Range>
requires std::is_same_v<typename Range::value_type, double>
bool finite(const Range& r) {
  return std::all_of(r.begin(), r.end(), [](double d) { return std::isfinite(d); });
}

}  // namespace

// Visits the table fields of whichever kind is held. An arrow whose bend offset is (NaN, 0) makes
// `ok` false through the `Offset` overload, and the function returns true.
bool contains_non_finite(const Annotation& annotation) {
  bool ok = true;
  std::visit(
      [&](const auto& kind) {
        json_record::for_each_field<std::decay_t<decltype(kind)>>([&](const auto& f) {
          const auto& value = kind.*f.member;
          // Fields without a matching `finite` overload, such as ids and colours, are skipped at
          // compile time. A field of a new numeric type therefore needs its own overload above, or
          // its numbers go unchecked without any build error.
          if constexpr (requires { finite(value); }) ok = ok && finite(value);
        });
      },
      annotation.value);
  return !ok;
}

}  // namespace kestrova
