// judge_scroll_frame per grab, at the sizes of real displays. The auto-scroll loop grabs at most every
// 20 ms (the fast timer), so one judgement must stay far below that.
//
// Cases: `exact` (the page moved by the expected step: the fast path), `rows_off` (3 rows more than
// expected: the full band search and the exact row search), `unchanged` (the same picture again),
// `footer_rows_off` (a fixed footer and an unexpected distance: the footer search with every pass),
// `text_page` (a mostly white page: rows repeat, so every row comparison runs to its end),
// `text_rows_off` (the same, 3 rows further than expected),
// `no_overlap` (an unrelated picture: every search runs and fails).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/scroll/scroll_stitch.h"

namespace kestrova {
namespace {

using u64 = std::uint64_t;

std::uint32_t mix(u64 v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  return static_cast<std::uint32_t>(v);
}

enum class Kind { Exact, RowsOff, Unchanged, FooterRowsOff, TextPage, NoOverlap, TextRowsOff };

// A page of `rows` rows: noise, or white with a short dark "line of text" every 24 rows.
std::vector<std::uint8_t> page(u64 w, u64 rows, bool text, u64 seed) {
  std::vector<std::uint8_t> p(w * rows * 4, 255);
  for (u64 y = 0; y < rows; ++y) {
    for (u64 x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(y * w + x) * 4];
      if (text) {
        if (y % 24 < 12 && x % 7 < 4 && (mix(y / 24 * 131 + x / 9 + seed) & 3) != 0)
          px[0] = px[1] = px[2] = 20;
      } else {
        const std::uint32_t v = mix(seed * 7919 + y * 100003 + x);
        px[0] = static_cast<std::uint8_t>(v);
        px[1] = static_cast<std::uint8_t>(v >> 8);
        px[2] = static_cast<std::uint8_t>(v >> 16);
      }
    }
  }
  return p;
}

std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& p, u64 w, u64 offset, u64 h, u64 footer) {
  std::vector<std::uint8_t> g(p.begin() + static_cast<std::ptrdiff_t>(offset * w * 4),
                              p.begin() + static_cast<std::ptrdiff_t>((offset + h) * w * 4));
  // The footer: the page's last rows, always at the bottom of the grab.
  for (u64 r = 0; r < footer; ++r)
    std::copy_n(p.end() - static_cast<std::ptrdiff_t>((footer - r) * w * 4), w * 4,
                g.begin() + static_cast<std::ptrdiff_t>((h - footer + r) * w * 4));
  return g;
}

void BM_JudgeScrollFrame(benchmark::State& state) {
  const u64 w = static_cast<u64>(state.range(0));
  const u64 h = static_cast<u64>(state.range(1));
  const auto kind = static_cast<Kind>(state.range(2));
  const u64 step = h * 70 / 100;
  const u64 footer = kind == Kind::FooterRowsOff ? h / 10 : 0;
  const bool text = kind == Kind::TextPage || kind == Kind::TextRowsOff;
  const auto source = page(w, 3 * h, text, 1);
  const u64 moved = kind == Kind::Exact || kind == Kind::TextPage ? step
                    : kind == Kind::Unchanged                     ? 0
                                                                  : step + 3;
  const auto first = cut(source, w, 0, h, footer);
  const auto next = kind == Kind::NoOverlap ? page(w, h, false, 2) : cut(source, w, moved, h, footer);

  ScrollCaptureState judged;
  judged.step_px = step;
  (void)judge_scroll_frame(judged, std::vector<std::uint8_t>(first), w, h);
  ScrollFrameOutcome outcome{};
  // Copies are made, and the last round's buffers freed, while the clock is stopped.
  ScrollCaptureState s;
  std::vector<std::uint8_t> grab;
  for (auto _ : state) {
    state.PauseTiming();
    s = judged;  // one frame, its hash and height
    grab = next;
    state.ResumeTiming();
    outcome = judge_scroll_frame(s, std::move(grab), w, h);
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["outcome"] = static_cast<double>(outcome);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
    for (int kind = 0; kind <= static_cast<int>(Kind::TextRowsOff); ++kind) b->Args({w, h, kind});
  b->ArgNames({"w", "h", "kind"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_JudgeScrollFrame)->Apply(sizes);

}  // namespace
}  // namespace kestrova
