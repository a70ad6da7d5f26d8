#pragma once
// The editor benchmarks' busy document: 200 marks (rectangles, pen strokes, arrows) spread over a 4K capture.

#include <string>
#include <vector>

#include "app/annotation/annotation.h"

namespace kestrova::bench {

inline std::vector<Annotation> two_hundred_marks() {
  std::vector<Annotation> marks;
  for (int i = 0; i < 200; ++i) {
    const double x = (i * 181) % 3700, y = (i * 97) % 2050;
    if (i % 3 == 0)
      marks.push_back(Annotation::Rectangle{std::to_string(i), x, y, 120, 80, "#FF3B30", 4, {}});
    else if (i % 3 == 1)
      marks.push_back(
          Annotation::Pen{std::to_string(i), {x, y, x + 40, y + 30, x + 90, y + 10}, "#1E88E5", 5});
    else
      marks.push_back(Annotation::Arrow{std::to_string(i), {x, y, x + 150, y + 60}, "#43A047", 4, {}, {}});
  }
  return marks;
}

}  // namespace kestrova::bench
