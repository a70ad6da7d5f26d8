#pragma once
// One style setting applied to marks: the annotation editor's style events and the video editor's drawing
// style changes both become one of these before `Annotation::apply_style` takes them.

#include <string>
#include <variant>

namespace kestrova::style_change {

struct SetColor {
  std::string color;
};
struct SetStrokeWidth {
  double width = 0;
};
struct SetArrowStyle {
  std::string style;
};
struct SetHighlightOpacity {
  double opacity = 0;
};
struct SetHighlightColor {
  std::string color;
};
struct SetNumberStyle {
  std::string style;
};
struct SetNumberSize {
  std::string size;
};
struct SetNumberStartValue {
  double value = 0;
};
struct SetTextBackground {
  bool on = false;
};
struct SetTextFontSize {
  double size = 0;
};
struct SetTextFontFamily {
  std::string family;
};
struct SetRedactStyle {
  std::string style;
};
struct SetRedactIntensity {
  double intensity = 0;
};
// "filled" fills with the stroke colour; any other mode removes the fill.
struct SetShapeFillMode {
  std::string mode;
};

}  // namespace kestrova::style_change

namespace kestrova {

// The video editor's `Color`, `FillColor`, `Width`, `FillMode`, `NumberSize` and `RedactIntensity` are
// `SetColor`, `SetHighlightColor`, `SetStrokeWidth`, `SetShapeFillMode`, `SetNumberSize` and
// `SetRedactIntensity`.
using AnnotationStyleChange =
    std::variant<style_change::SetColor, style_change::SetStrokeWidth, style_change::SetArrowStyle,
                 style_change::SetHighlightOpacity, style_change::SetHighlightColor,
                 style_change::SetNumberStyle, style_change::SetNumberSize, style_change::SetNumberStartValue,
                 style_change::SetTextBackground, style_change::SetTextFontSize,
                 style_change::SetTextFontFamily, style_change::SetRedactStyle,
                 style_change::SetRedactIntensity, style_change::SetShapeFillMode>;

}  // namespace kestrova
