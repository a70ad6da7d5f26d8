#pragma once
// One mark drawn over a screenshot: the annotation record, its JSON form and the pure operations the
// editors perform on it (drawing, moving, measuring, restyling).
//
// Plain values: copied freely (undo snapshots, copy and paste, preview tasks), no shared state, any thread.
// Reading reports the first problem as a message and leaves nothing behind; writing never fails.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/annotation/annotation_fonts.h"
#include "app/annotation/annotation_kind.h"
#include "app/annotation/annotation_style.h"
#include "common/json/json.h"

namespace kestrova {

// A pair of numbers: a bend offset, a padding.
struct Offset {
  double x = 0;
  double y = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// The measured box of a text mark, in image pixels; `rotation` in degrees.
struct TextBox {
  double left = 0, top = 0, width = 0, height = 0, center_x = 0, center_y = 0, rotation = 0;
};

enum class HandleKind : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight, Start, End, Bend, Rotate };

// A point in image pixels where the user can grab a mark.
struct Handle {
  double x = 0;
  HandleKind kind = HandleKind::TopLeft;
  double y = 0;
  friend bool operator==(const Handle&, const Handle&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// (min x, min y, max x, max y).
struct Bounds {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Annotation {
  // Flat x0, y0, x1, y1, ...; an odd last number is ignored.
  struct Pen {
    std::string id;
    std::vector<double> points;
    std::string stroke;
    double stroke_width = 0;
    friend bool operator==(const Pen&, const Pen&) = default;
  };
  struct Highlight {
    std::string id;
    std::vector<double> points;
    std::string fill;
    double opacity = 0;
    double stroke_width = 0;
    friend bool operator==(const Highlight&, const Highlight&) = default;
  };
  // Spans (x, y) to (x + width, y + height); sizes may be negative.
  struct Rectangle {
    std::string id;
    double x = 0, y = 0, width = 0, height = 0;
    std::string stroke;
    double stroke_width = 0;
    std::optional<std::string> fill;
    friend bool operator==(const Rectangle&, const Rectangle&) = default;
  };
  struct Circle {
    std::string id;
    double x = 0, y = 0, radius = 0;
    std::string stroke;
    double stroke_width = 0;
    std::optional<std::string> fill;
    friend bool operator==(const Circle&, const Circle&) = default;
  };
  struct Line {
    std::string id;
    std::array<double, 4> points{};
    std::string stroke;
    double stroke_width = 0;
    friend bool operator==(const Line&, const Line&) = default;
  };
  struct Arrow {
    std::string id;
    std::array<double, 4> points{};
    std::string stroke;
    double stroke_width = 0;
    std::optional<std::string> arrow_style;
    std::optional<Offset> bend_offset;  // from the midpoint of the two points
    friend bool operator==(const Arrow&, const Arrow&) = default;
  };
  // (x, y) is the top-left corner of the text itself; a background box reaches beyond it by the padding.
  struct Text {
    std::string id;
    double x = 0, y = 0;
    std::string text;
    double font_size = 0;
    std::string fill;
    std::optional<std::string> font_family;
    std::optional<std::string> background_color;
    std::optional<double> background_opacity;
    std::optional<Offset> background_padding;
    std::optional<double> background_radius;
    std::optional<double> rotation;  // degrees, clockwise on screen, about the box centre
    friend bool operator==(const Text&, const Text&) = default;
  };
  // (x, y) is the badge's centre.
  struct Number {
    std::string id;
    double x = 0, y = 0;
    double value = 0;
    std::string display_value;
    std::string fill;
    std::string size;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Redact {
    std::string id;
    double x = 0, y = 0, width = 0, height = 0;
    std::string style;
    double intensity = 0;
    friend bool operator==(const Redact&, const Redact&) = default;
  };

  using Variant = std::variant<Pen, Highlight, Rectangle, Circle, Line, Arrow, Text, Number, Redact>;
  Variant value;

  Annotation() : value(Pen{}) {}
  template <class K>
  requires std::is_constructible_v<Variant, K&&> Annotation(K&& kind)
      : value(std::forward<K>(kind)) {}  // NOLINT: a kind is an annotation

  friend bool operator==(const Annotation&, const Annotation&) = default;

  [[nodiscard]] AnnotationKind kind() const { return static_cast<AnnotationKind>(value.index()); }
  template <class K>
  [[nodiscard]] K* as() {
    return std::get_if<K>(&value);
  }
  template <class K>
  [[nodiscard]] const K* as() const {
    return std::get_if<K>(&value);
  }

  // --- editing (none of these fails; a non-finite number in the input changes nothing) ---

  // Appends (x, y) to a pen or highlight unless it repeats the last point; whether a point was added.
  bool push_point(float x, float y);
  // Straightens a pen or highlight stroke from its first point along the dominant axis towards (x, y).
  void constrain_to_axis(float x, float y);
  void translate(double dx, double dy);
  // Makes this mark `origin` moved by (dx, dy), rewriting only the position when the shapes match.
  void move_from(const Annotation& origin, double dx, double dy);
  // Writes one style setting; true when this kind has it (even when the value was already equal).
  bool apply_style(const AnnotationStyleChange& change);

  // --- measuring ---

  [[nodiscard]] std::string_view id() const;
  [[nodiscard]] Point anchor() const;
  [[nodiscard]] Bounds bounds() const;
  // Text marks only; measured with the annotation font set (a size estimate without fonts).
  [[nodiscard]] std::optional<TextBox> text_box() const;
  [[nodiscard]] std::optional<TextBox> text_box(const AnnotationFontSet& fonts) const;
  [[nodiscard]] std::vector<Handle> handles() const;
};

// The largest number of points `constrain_to_axis` makes; past it the points lie further than 5 px apart.
inline constexpr std::uint32_t kMaxAxisStrokePoints = 1u << 16;

// 14 for "small", 24 for "large", 18 for any other text.
[[nodiscard]] double badge_radius(std::string_view size);

// The tag written under "type": "pen", "highlight", ...
[[nodiscard]] std::string_view annotation_tag(AnnotationKind kind);

// --- JSON ---

[[nodiscard]] std::expected<Annotation, std::string> read_annotation(const Json& value);
[[nodiscard]] std::expected<std::vector<Annotation>, std::string> deserialize_annotation_list(
    const Json& value);
[[nodiscard]] Json serialize_annotation(const Annotation& annotation);
[[nodiscard]] Json serialize_annotation_list(const std::vector<Annotation>& annotations);

// Whether any number of the mark is NaN or infinite. Such a number is written as null, which the reader
// refuses for a required number and reads as "no value" for an optional one, so a document holding one is
// never stored (see `find_non_finite`).
[[nodiscard]] bool contains_non_finite(const Annotation& annotation);

}  // namespace kestrova
