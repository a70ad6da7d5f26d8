#include "app/annotation/annotation_json.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace record_codec {

using A = Annotation;
constexpr Presence kOptional = Presence::Optional;

template <>
struct RecordDef<A::Pen> {
  static constexpr std::string_view expecting = "struct variant Annotation::Pen";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Pen::id), field("points", &A::Pen::points),
                           field("stroke", &A::Pen::stroke), field("strokeWidth", &A::Pen::stroke_width));
  }
};

template <>
struct RecordDef<A::Highlight> {
  static constexpr std::string_view expecting = "struct variant Annotation::Highlight";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Highlight::id), field("points", &A::Highlight::points),
                           field("fill", &A::Highlight::fill), field("opacity", &A::Highlight::opacity),
                           field("strokeWidth", &A::Highlight::stroke_width));
  }
};

template <>
struct RecordDef<A::Rectangle> {
  static constexpr std::string_view expecting = "struct variant Annotation::Rectangle";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Rectangle::id), field("x", &A::Rectangle::x),
                           field("y", &A::Rectangle::y), field("width", &A::Rectangle::width),
                           field("height", &A::Rectangle::height), field("stroke", &A::Rectangle::stroke),
                           field("strokeWidth", &A::Rectangle::stroke_width),
                           field("fill", &A::Rectangle::fill, kOptional));
  }
};

template <>
struct RecordDef<A::Circle> {
  static constexpr std::string_view expecting = "struct variant Annotation::Circle";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Circle::id), field("x", &A::Circle::x), field("y", &A::Circle::y),
                           field("radius", &A::Circle::radius), field("stroke", &A::Circle::stroke),
                           field("strokeWidth", &A::Circle::stroke_width),
                           field("fill", &A::Circle::fill, kOptional));
  }
};

template <>
struct RecordDef<A::Line> {
  static constexpr std::string_view expecting = "struct variant Annotation::Line";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Line::id), field("points", &A::Line::points),
                           field("stroke", &A::Line::stroke), field("strokeWidth", &A::Line::stroke_width));
  }
};

template <>
struct RecordDef<A::Arrow> {
  static constexpr std::string_view expecting = "struct variant Annotation::Arrow";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Arrow::id), field("points", &A::Arrow::points),
                           field("stroke", &A::Arrow::stroke), field("strokeWidth", &A::Arrow::stroke_width),
                           field("arrowStyle", &A::Arrow::arrow_style, kOptional),
                           field("bendOffset", &A::Arrow::bend_offset, kOptional));
  }
};

template <>
struct RecordDef<A::Text> {
  static constexpr std::string_view expecting = "struct variant Annotation::Text";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Text::id), field("x", &A::Text::x), field("y", &A::Text::y),
                           field("text", &A::Text::text), field("fontSize", &A::Text::font_size),
                           field("fill", &A::Text::fill),
                           field("fontFamily", &A::Text::font_family, kOptional),
                           field("backgroundColor", &A::Text::background_color, kOptional),
                           field("backgroundOpacity", &A::Text::background_opacity, kOptional),
                           field("backgroundPadding", &A::Text::background_padding, kOptional),
                           field("backgroundRadius", &A::Text::background_radius, kOptional),
                           field("rotation", &A::Text::rotation, kOptional));
  }
};

template <>
struct RecordDef<A::Number> {
  static constexpr std::string_view expecting = "struct variant Annotation::Number";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Number::id), field("x", &A::Number::x), field("y", &A::Number::y),
                           field("value", &A::Number::value),
                           field("displayValue", &A::Number::display_value), field("fill", &A::Number::fill),
                           field("size", &A::Number::size));
  }
};

template <>
struct RecordDef<A::Redact> {
  static constexpr std::string_view expecting = "struct variant Annotation::Redact";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &A::Redact::id), field("x", &A::Redact::x), field("y", &A::Redact::y),
                           field("width", &A::Redact::width), field("height", &A::Redact::height),
                           field("style", &A::Redact::style), field("intensity", &A::Redact::intensity));
  }
};

namespace {

constexpr std::array<std::string_view, 9> kTags = {"pen",   "highlight", "rectangle", "circle", "line",
                                                   "arrow", "text",      "number",    "redact"};

template <std::size_t I>
Result<Annotation> read_kind(const Json& v, std::size_t leading) {
  std::variant_alternative_t<I, Annotation::Variant> kind{};
  if (auto r = read_fields(v, kind, leading); !r) return std::unexpected(std::move(r).error());
  return Annotation(std::move(kind));
}

template <std::size_t... I>
constexpr auto make_kind_readers(std::index_sequence<I...>) {
  return std::array<Result<Annotation> (*)(const Json&, std::size_t), sizeof...(I)>{&read_kind<I>...};
}

constexpr auto kKindReaders =
    make_kind_readers(std::make_index_sequence<std::variant_size_v<Annotation::Variant>>{});

std::string expected_tags() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kTags.size(); ++i) out += fmt::format("{}`{}`", i == 0 ? "" : ", ", kTags[i]);
  return out;
}

}  // namespace

Result<Annotation> Codec<Annotation>::read(const Json& v) {
  const Json* tag = nullptr;
  std::size_t leading = 0;
  if (v.is_object()) {
    auto it = v.find("type");
    if (it == v.end()) return std::unexpected(json_read::fmt_missing("type"));
    tag = &*it;
  } else if (v.is_array()) {
    if (v.empty()) {
      return std::unexpected("invalid length 0, expected internally tagged enum Annotation");
    }
    tag = &v[0];
    leading = 1;
  } else {
    return std::unexpected(json_read::invalid_type(v, "internally tagged enum Annotation"));
  }
  if (!tag->is_string()) return std::unexpected(json_read::invalid_type(*tag, "variant identifier"));
  const auto& name = tag->get_ref<const std::string&>();
  auto found = std::find(kTags.begin(), kTags.end(), name);
  if (found == kTags.end()) {
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, expected_tags()));
  }
  return kKindReaders[static_cast<std::size_t>(found - kTags.begin())](v, leading);
}

Json Codec<Annotation>::write(const Annotation& a) {
  Json out = Json::object();
  out.emplace("type", std::string(kTags[a.value.index()]));
  std::visit([&](const auto& kind) { write_fields(kind, out); }, a.value);
  return out;
}

}  // namespace record_codec

std::string_view annotation_tag(AnnotationKind kind) {
  return record_codec::kTags[static_cast<std::size_t>(kind)];
}

std::expected<Annotation, std::string> read_annotation(const Json& value) {
  return record_codec::Codec<Annotation>::read(value);
}

std::expected<std::vector<Annotation>, std::string> deserialize_annotation_list(const Json& value) {
  return record_codec::Codec<std::vector<Annotation>>::read(value);
}

Json serialize_annotation(const Annotation& annotation) {
  return record_codec::Codec<Annotation>::write(annotation);
}

Json serialize_annotation_list(const std::vector<Annotation>& annotations) {
  return record_codec::Codec<std::vector<Annotation>>::write(annotations);
}

namespace {

bool finite(double d) {
  return std::isfinite(d);
}
bool finite(const std::optional<double>& d) {
  return !d || std::isfinite(*d);
}
bool finite(const Offset& o) {
  return std::isfinite(o.x) && std::isfinite(o.y);
}
bool finite(const std::optional<Offset>& o) {
  return !o || finite(*o);
}
template <class Range>
requires std::is_same_v<typename Range::value_type, double>
bool finite(const Range& r) {
  return std::all_of(r.begin(), r.end(), [](double d) { return std::isfinite(d); });
}

}  // namespace

bool contains_non_finite(const Annotation& annotation) {
  bool ok = true;
  std::visit(
      [&](const auto& kind) {
        record_codec::detail::for_each_field(record_codec::RecordDef<std::decay_t<decltype(kind)>>::fields(),
                                             [&](const auto& f, auto) {
                                               const auto& value = kind.*f.member;
                                               if constexpr (requires { finite(value); })
                                                 ok = ok && finite(value);
                                             });
      },
      annotation.value);
  return !ok;
}

}  // namespace kestrova
