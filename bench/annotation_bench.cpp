// The editor document at history size, text measuring, the curve hit test's worst case and a click's hit
// test over 200 long strokes.
#include <chrono>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "app/annotation/annotation.h"
#include "app/annotation/editor_document.h"
#include "app/render/hit_geometry.h"
#include "common/json/json.h"

namespace kestrova {
namespace {

// 2,000 marks, 100 of them pen strokes of 5,000 points: about 8 MB of JSON. Pointer positions come in
// device pixels, so coordinates are quarter pixels (a 125 % or 150 % scale), not 17-digit randoms.
PersistedEditorState history_sized_document() {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> quarter_pixels(0, 16000);
  auto coordinate = [&](std::mt19937_64& r) { return quarter_pixels(r) / 4.0; };
  PersistedEditorState doc;
  for (int i = 0; i < 2000; ++i) {
    std::string id = "ann-" + std::to_string(i + 1);
    if (i % 20 == 0) {
      std::vector<double> points(10000);
      for (double& d : points) d = coordinate(rng);
      doc.annotations.push_back(Annotation::Pen{id, std::move(points), "#FF3B30", 4});
    } else if (i % 3 == 0) {
      doc.annotations.push_back(Annotation::Text{id,
                                                 coordinate(rng),
                                                 coordinate(rng),
                                                 "A label of some length",
                                                 24,
                                                 "#FFFFFF",
                                                 "sans",
                                                 "rgba(0, 0, 0, 0.75)",
                                                 {},
                                                 Offset{8, 4},
                                                 4.0,
                                                 {}});
    } else {
      doc.annotations.push_back(Annotation::Rectangle{
          id, coordinate(rng), coordinate(rng), coordinate(rng), coordinate(rng), "#FF3B30", 4, {}});
    }
  }
  return doc;
}

void BM_ReadHistorySizedDocument(benchmark::State& state) {
  std::string text = to_compact_json(write_editor_state(history_sized_document())).value();
  for (auto _ : state) {
    auto parsed = parse_json(text);
    auto doc = read_editor_state(parsed->value);
    benchmark::DoNotOptimize(doc);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadHistorySizedDocument)->Unit(benchmark::kMillisecond);

void BM_WriteHistorySizedDocument(benchmark::State& state) {
  PersistedEditorState doc = history_sized_document();
  for (auto _ : state) {
    std::string text = to_compact_json(write_editor_state(doc)).value();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteHistorySizedDocument)->Unit(benchmark::kMillisecond);

void BM_TextBoxThousandLabels(benchmark::State& state) {
  std::vector<Annotation> labels;
  for (int i = 0; i < 1000; ++i) {
    labels.push_back(Annotation::Text{"t",
                                      0,
                                      0,
                                      "Label number " + std::to_string(i),
                                      20,
                                      "#fff",
                                      i % 3 == 0 ? "serif" : "sans",
                                      {},
                                      {},
                                      {},
                                      {},
                                      {}});
  }
  (void)labels[0].text_box();  // the font set is loaded once per process
  for (auto _ : state) {
    double sum = 0;
    for (const Annotation& a : labels) sum += a.text_box()->width;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_TextBoxThousandLabels)->Unit(benchmark::kMillisecond);

// Repeated curve tests share one budget until it runs out.
void BM_CurveTestExhaustingItsBudget(benchmark::State& state) {
  for (auto _ : state) {
    std::uint32_t budget = 0;
    int winding = 0;
    CurveHit last = CurveHit::Miss;
    while (last == CurveHit::Miss) {
      last = curve_hit_with_winding(-5, 50, {0, 0}, {5000, 100000}, {10000, 0}, 0.1, 1, 16, budget, winding);
    }
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_CurveTestExhaustingItsBudget)->Unit(benchmark::kMillisecond);

std::vector<std::shared_ptr<const Annotation>> two_hundred_long_strokes() {
  std::vector<std::shared_ptr<const Annotation>> marks;
  for (int s = 0; s < 200; ++s) {
    Annotation::Pen pen{"p" + std::to_string(s), {}, "#000000", 3};
    for (int i = 0; i < 10000; ++i) {
      pen.points.push_back(10 + (i % 100) * 1.5);
      pen.points.push_back(10 + s * 0.5 + (i / 100) * 0.01);
    }
    marks.push_back(std::make_shared<const Annotation>(std::move(pen)));
  }
  return marks;
}

// 200 pen strokes of 10,000 points under a rectangle. Range 0: a click off every stroke's box (the
// rectangle's border answers); 1: inside the boxes, where the point budgets run out.
void BM_AnnotationAt200LongStrokes(benchmark::State& state) {
  std::vector<std::shared_ptr<const Annotation>> marks = two_hundred_long_strokes();
  marks.push_back(
      std::make_shared<const Annotation>(Annotation::Rectangle{"r", 0, 0, 300, 300, "#FF3B30", 4, {}}));
  const Point at = state.range(0) == 0 ? Point{0, 150} : Point{60, 60};
  // The editor measures the strokes as the document changes (off the click) and keeps their boxes.
  StrokeBoxCache boxes;
  const auto first = std::chrono::steady_clock::now();
  boxes.measure(marks);
  state.counters["measure_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
  for (auto _ : state) benchmark::DoNotOptimize(annotation_at(at, marks, 1, &boxes));
}
BENCHMARK(BM_AnnotationAt200LongStrokes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same without kept boxes: every click scans each stroke it meets.
void BM_AnnotationAt200LongStrokesUncached(benchmark::State& state) {
  std::vector<std::shared_ptr<const Annotation>> marks = two_hundred_long_strokes();
  for (auto _ : state) benchmark::DoNotOptimize(annotation_at({60, 60}, marks, 1));
}
BENCHMARK(BM_AnnotationAt200LongStrokesUncached)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
