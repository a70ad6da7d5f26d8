// The editor's open of a 4K capture, in its two halves: the background half (the decoded picture made ready
// for display, and the document read beside a 20 MB history.json) and the UI thread's half (the view built,
// fitted and its snapshot made); and one zoom step at 4K (the snapshot refreshed and the image repainted at
// the new zoom into a window-sized raster). Aims: open to first paint 150 ms or less, the UI thread never
// busy 16 ms at a time, a zoom step 16 ms or less.
// Build with the release preset; run build/release/bench/editor_open_bench.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <QImage>
#include <QPainter>

#include "app/editor/editor_open.h"
#include "app/editor/editor_view.h"
#include "app/history/history_store.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

render::DecodedImage capture_4k() {
  render::DecodedImage d;
  d.width = 3840, d.height = 2160;
  d.data.resize(std::size_t{d.width} * d.height * 4);
  for (std::size_t i = 0; i < d.data.size(); ++i)
    d.data[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 31 / 7);
  return d;
}

void BM_MakeEditorImage4k(benchmark::State& bench) {
  const render::DecodedImage decoded = capture_4k();
  for (auto _ : bench) benchmark::DoNotOptimize(make_editor_image(decoded).display.image.get());
}
BENCHMARK(BM_MakeEditorImage4k)->Unit(benchmark::kMillisecond);

void BM_OpenViewOnTheUiThread4k(benchmark::State& bench) {
  const EditorImage image = make_editor_image(capture_4k());
  for (auto _ : bench) {
    EditorOpenState state;
    state.source_path = "/shots/4k.png";
    state.image = image;
    EditorView view(std::move(state), {});
    view.update_for_render(1840, 920, 1);
    benchmark::DoNotOptimize(view.canvas_snapshot().version);
  }
}
BENCHMARK(BM_OpenViewOnTheUiThread4k)->Unit(benchmark::kMillisecond);

void BM_ZoomStepRepaint4k(benchmark::State& bench) {
  EditorOpenState state;
  state.image = make_editor_image(capture_4k());
  EditorView view(std::move(state), {});
  view.update_for_render(1840, 920, 1);
  QImage window(1840, 920, QImage::Format_ARGB32_Premultiplied);
  float step = 0.1F;
  for (auto _ : bench) {
    if (!view.set_editor_zoom(view.zoom() + step)) step = -step, view.set_editor_zoom(view.zoom() + step);
    view.refresh_canvas();
    const auto& s = view.canvas_snapshot();
    QPainter painter(&window);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(0, 0, s.render.image_width * s.render.zoom, s.render.image_height * s.render.zoom),
        *s.display_image.image);
  }
}
BENCHMARK(BM_ZoomStepRepaint4k)->Unit(benchmark::kMillisecond);

void BM_DocumentBeside20MbHistory(benchmark::State& bench) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kestrova-editor-bench-{}", ::getpid());
  fs::create_directories(dir);
  std::vector<HistoryItem> items;
  const std::string marks =
      R"({"annotations": [{"type": "rectangle", "id": "ann-1", "x": 1, "y": 2, "width": 3, "height": 4, "stroke": "#FF3B30", "strokeWidth": 3}]})";
  for (int i = 0; i < 40000; ++i) {
    HistoryItem item;
    item.id = fmt::format("id-{}", i);
    item.original_path = fmt::format("/home/user/Pictures/Kestrova/Screenshot {:06}.png", i);
    item.editor_state = Json::parse(marks);
    items.push_back(std::move(item));
  }
  (void)write_history_items(history_json_path(dir), items);
  bench.counters["history MB"] = static_cast<double>(fs::file_size(history_json_path(dir))) / 1e6;
  for (auto _ : bench) {
    auto doc = load_persisted_editor_state(dir, "/home/user/Pictures/Kestrova/Screenshot 039999.png");
    benchmark::DoNotOptimize(doc.annotations.size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_DocumentBeside20MbHistory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
