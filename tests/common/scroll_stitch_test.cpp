// The stitching oracle: grabs cut from a known page at known offsets must join back into exactly the
// page's rows, whatever the scroll distance, stripes or fixed footer.

#include "common/scroll/scroll_stitch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/scroll/scroll_png.h"
#include "common/scroll/scroll_steps.h"
#include "scroll_page.h"

namespace kestrova {
namespace {

using test::grab;
using test::make_page;
using test::Page;
using test::stitch;
using O = ScrollFrameOutcome;

const char* name_of(O o) {
  switch (o) {
    case O::Appended:
      return "Appended";
    case O::Unchanged:
      return "Unchanged";
    case O::Duplicate:
      return "Duplicate";
    case O::NoOverlap:
      return "NoOverlap";
  }
  return "?";
}

std::vector<std::string> names(const std::vector<O>& outcomes) {
  std::vector<std::string> out;
  for (O o : outcomes) out.push_back(name_of(o));
  return out;
}

// The rows the stitched image must hold: page rows [0, end) (with the footer painted over the last
// `footer` rows of the last grab, which is where the page shows it).
std::vector<std::uint8_t> expected_rows(const Page& page, std::uint64_t end, const Page* footer) {
  std::vector<std::uint8_t> out(page.row(0), page.row(0) + end * page.width * 4);
  if (footer)
    std::copy(footer->rgba.begin(), footer->rgba.end(),
              out.end() - static_cast<std::ptrdiff_t>(footer->rgba.size()));
  return out;
}

struct OracleCase {
  const char* name;
  std::uint64_t width;
  std::uint64_t grab_height;
  std::uint64_t step_px;                  // what the loop expects one step to scroll
  std::vector<std::uint64_t> offsets;     // where the page really stood at each grab
  std::uint64_t period = 0;               // stripes repeating with this period ...
  std::uint64_t stripes_from = 0;         // ... from this page row
  std::uint64_t stripes_to = UINT64_MAX;  // ... to this one
  std::uint64_t footer_rows = 0;          // a fixed footer over the bottom of every grab
};

class StitchOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(StitchOracle, JoinsBackIntoThePage) {
  const OracleCase& c = GetParam();
  const std::uint64_t last = c.offsets.back();
  const Page page = make_page(c.width, last + c.grab_height, 7, c.period, c.stripes_from, c.stripes_to);
  const Page footer = make_page(c.width, c.footer_rows, 99);
  const Page* footer_ptr = c.footer_rows ? &footer : nullptr;

  ScrollCaptureState state;
  state.step_px = c.step_px;
  std::vector<O> outcomes;
  for (std::uint64_t offset : c.offsets) {
    outcomes.push_back(judge_scroll_frame(state, grab(page, offset, c.grab_height, nullptr, footer_ptr),
                                          c.width, c.grab_height));
  }
  EXPECT_EQ(names(outcomes), names(std::vector<O>(c.offsets.size(), O::Appended)));
  const auto image = stitch(state.frames);
  const auto expected = expected_rows(page, last + c.grab_height, footer_ptr);
  ASSERT_EQ(image.size() / (c.width * 4), expected.size() / (c.width * 4)) << "stitched height";
  EXPECT_TRUE(image == expected) << "stitched rows differ from the page";
  EXPECT_EQ(state.stitched_height, last + c.grab_height);
  auto size = stitched_size(state.frames);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->height, last + c.grab_height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StitchOracle,
    ::testing::Values(
        OracleCase{"exact_steps", 120, 200, 140, {0, 140, 280, 420, 560, 700}},
        OracleCase{"short_last_step", 120, 200, 140, {0, 140, 280, 400}},
        OracleCase{"a_few_rows_off", 120, 200, 140, {0, 137, 280, 423, 560, 691, 836}},
        OracleCase{"wide_grab_strip_in_the_middle", 1000, 120, 80, {0, 80, 163, 240}},
        OracleCase{"stripes_every_6_rows_whole_page", 120, 200, 140, {0, 140, 280, 420}, 6},
        OracleCase{"stripes_every_6_rows_in_a_band", 120, 200, 140, {0, 140, 280, 420, 560}, 6, 250, 520},
        OracleCase{"fixed_footer", 120, 200, 140, {0, 140, 280, 420}, 0, 0, UINT64_MAX, 30},
        OracleCase{"fixed_footer_short_last_step", 120, 200, 140, {0, 140, 280, 390}, 0, 0, UINT64_MAX, 30},
        OracleCase{"fixed_footer_a_few_rows_off", 120, 200, 140, {0, 143, 280, 418}, 0, 0, UINT64_MAX, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// The auto-scroll loop's sizing over pages of text: one measuring notch, then steps of as many notches
// as fit in 70 % of the rectangle, judged against the measured shift. Whatever a notch scrolls, the
// frames join back into the page and the end is "duplicate".
TEST(ScrollSteps, MeasuredNotchJoinsTextPagesForAnyNotchDistance) {
  const std::uint64_t w = 200, h = 300;
  for (std::uint64_t notch : {40u, 48u, 120u}) {
    SCOPED_TRACE("notch " + std::to_string(notch));
    const Page page = test::make_text_page(w, 1517, notch);
    ScrollCaptureState s;
    plan_assumed_steps(s, h);
    s.measuring_notch = true;
    s.wheel_notches_per_step = 1;
    ASSERT_EQ(judge_scroll_frame(s, test::grab(page, 0, h), w, h), ScrollFrameOutcome::Appended);
    std::uint64_t offset = 0;
    ScrollFrameOutcome outcome = ScrollFrameOutcome::Appended;
    for (int step = 0; step < 100 && outcome != ScrollFrameOutcome::Duplicate; ++step) {
      offset = std::min(offset + s.wheel_notches_per_step * notch, page.height - h);
      auto pixels = test::grab(page, offset, h);
      const auto shift = measure_scroll_shift(s.frames.back().pixels, pixels, w, h);
      if (s.measuring_notch) {
        EXPECT_EQ(shift, notch);
        plan_measured_steps(s, shift, h);
      } else {
        expect_exact_shift(s, shift, h);
      }
      outcome = judge_scroll_frame(s, std::move(pixels), w, h);
      note_step_judged(s, outcome == ScrollFrameOutcome::Appended);
      ASSERT_NE(outcome, ScrollFrameOutcome::NoOverlap) << "at offset " << offset;
    }
    EXPECT_EQ(outcome, ScrollFrameOutcome::Duplicate);
    EXPECT_EQ(s.wheel_notches_per_step, std::max<std::uint64_t>(1, 210 / notch));
    EXPECT_TRUE(test::stitch(s.frames) == page.rgba);
  }
  // One notch that moves nothing falls back to steps of 48 pixels.
  ScrollCaptureState s;
  const Page page = test::make_text_page(w, 600, 1);
  EXPECT_EQ(measure_scroll_shift(test::grab(page, 0, h), test::grab(page, 0, h), w, h), std::nullopt);
  plan_measured_steps(s, std::nullopt, h);
  EXPECT_EQ(s.wheel_notches_per_step, 5u);  // ⌈210 / 48⌉
  EXPECT_EQ(s.step_px, 210u);
}

// Two grabs of one step with nothing scrolled between them: a change is the page's own only where no
// plausible scroll explains it. Sides that change alone (an indicator), a blinking caret and the rest of a
// scroll still under way are no change; a line that changed in place, or a jump past the longest step, is.
TEST(ScrollSteps, AChangeNoScrollExplainsIsThePageChanging) {
  const std::uint64_t w = 200, h = 300, max_shift = 254;
  const Page page = test::make_text_page(w, 1200, 9);
  const auto at = [&](std::uint64_t offset) { return test::grab(page, offset, h); };
  auto relined = at(100);
  for (std::uint64_t y = 124; y < 136; ++y)  // one line's ink redrawn in another shade
    for (std::uint64_t x = 20; x < 120; ++x) relined[(y * w + x) * 4 + 1] ^= 0x40;
  auto caret = at(100);
  for (std::uint64_t y = 140; y < 156; ++y)  // a caret blinking in the text: two columns
    for (std::uint64_t x = 60; x < 62; ++x) caret[(y * w + x) * 4] ^= 0xff;
  auto sides = at(100);
  for (std::uint64_t y = 0; y < h; ++y) sides[(y * w + w - 2) * 4] ^= 0x80;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> after;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"the same grab", at(100), false},           {"only a side column", sides, false},
      {"a scroll still settling", at(112), false}, {"a full step", at(100 + 210), false},
      {"a line redrawn in place", relined, true},  {"a jump past the longest step", at(100 + 290), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changed_in_place(at(100), c.after, w, h, max_shift), c.changed);
  }
}

// A join lays the grab's first rows over the last frame's bottom rows; when a line there was redrawn
// meanwhile (a live counter), the join is taken back: NoOverlap, nothing appended, and the step counts a
// change of the page. The same grab untouched joins.
TEST(ScrollSteps, AJoinWhoseRowsChangedIsTakenBack) {
  const std::uint64_t w = 200, h = 300, notch = 44;
  const Page page = test::make_text_page(w, 1200, 3);
  for (const bool redrawn : {false, true}) {
    SCOPED_TRACE(redrawn);
    ScrollCaptureState s;
    plan_assumed_steps(s, h);
    s.measuring_notch = true;
    s.wheel_notches_per_step = 1;
    ASSERT_EQ(judge_scroll_frame(s, test::grab(page, 0, h), w, h), O::Appended);
    auto next = test::grab(page, notch, h);
    if (redrawn)
      for (std::uint64_t y = 100; y < 112; ++y)
        for (std::uint64_t x = 30; x < 150; ++x) next[(y * w + x) * 4 + 2] ^= 0x55;
    EXPECT_EQ(judge_scroll_step(s, std::move(next), w, h), redrawn ? O::NoOverlap : O::Appended);
    EXPECT_EQ(s.frames.size(), redrawn ? 1u : 2u);
    EXPECT_EQ(s.stitched_height, redrawn ? h : h + notch);
    EXPECT_EQ(s.settle_changes, redrawn ? 1u : 0u);
  }
}

// A scroll indicator inside the rectangle (GTK's overlay scrolling, a scroll bar the user took in): a
// slider in the last 6 columns that moves with every step and keeps fading after the page has ended. No
// whole row of two grabs matches, yet the page's rows join back exactly apart from those columns, and
// the end is "duplicate", not a refusal.
TEST(ScrollSteps, AnIndicatorAtTheSideDoesNotHideTheShift) {
  const std::uint64_t w = 200, h = 300, notch = 44, indicator = 6;
  const Page page = test::make_text_page(w, 1105, 5);
  int shade = 0;
  auto grab_with_indicator = [&](std::uint64_t offset) {
    auto pixels = test::grab(page, offset, h);
    const std::uint64_t top = offset * h / page.height, length = h * h / page.height;
    const auto grey = static_cast<std::uint8_t>(90 + 10 * (shade++ % 5));
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = w - indicator; x < w; ++x) {
        std::uint8_t* px = pixels.data() + (y * w + x) * 4;
        const bool slider = y >= top && y < top + length;
        px[0] = px[1] = px[2] = slider ? grey : 235;
      }
    return pixels;
  };
  ScrollCaptureState s;
  plan_assumed_steps(s, h);
  s.measuring_notch = true;
  s.wheel_notches_per_step = 1;
  ASSERT_EQ(judge_scroll_frame(s, grab_with_indicator(0), w, h), O::Appended);
  std::uint64_t offset = 0;
  std::vector<O> ends;
  for (int step = 0; step < 40 && (ends.empty() || ends.back() != O::Duplicate); ++step) {
    offset = std::min(offset + s.wheel_notches_per_step * notch, page.height - h);
    const O outcome = judge_scroll_step(s, grab_with_indicator(offset), w, h);
    ASSERT_NE(outcome, O::NoOverlap) << "at offset " << offset;
    if (outcome != O::Appended) ends.push_back(outcome);
  }
  EXPECT_EQ(names(ends), (std::vector<std::string>{"Unchanged", "Unchanged", "Duplicate"}));
  const auto stitched = test::stitch(s.frames);
  ASSERT_EQ(stitched.size(), page.rgba.size());
  for (std::uint64_t y = 0; y < page.height; ++y)
    ASSERT_EQ(std::memcmp(stitched.data() + y * w * 4, page.row(y), (w - indicator) * 4), 0) << "row " << y;
}

// The auto-scroll loop against a model of an application that scrolls a fixed number of rows a notch,
// stopping at the page's end (the last notch then scrolls less), and that, when busy, has taken only one
// of a step's notches when the step's grab settles and takes the rest with the next step. Pages of all
// different rows, and pages of text lines with blank bands taller than a step, which join at any shift
// across the band. Whatever the page, the loop joins it back row for row and ends by "duplicate".
struct LoopCase {
  const char* name;
  std::uint64_t page_height;
  std::uint64_t notch;
  bool blank_bands;
  std::vector<int> late_steps;  // steps (0: the measuring one) whose grab comes after one notch only
};

class ScrollLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ScrollLoop, JoinsThePageBackWhateverItsEndOrItsBlankBands) {
  const LoopCase& c = GetParam();
  const std::uint64_t w = 200, h = 300;
  Page page = c.blank_bands ? test::make_text_page(w, c.page_height, 4) : make_page(w, c.page_height, 4);
  if (c.blank_bands)  // 230 blank rows after every 150 rows of text
    for (std::uint64_t y = 150; y < page.height; y += 380)
      std::fill(page.rgba.begin() + static_cast<std::ptrdiff_t>(y * w * 4),
                page.rgba.begin() + static_cast<std::ptrdiff_t>(std::min(y + 230, page.height) * w * 4), 255);
  ScrollCaptureState s;
  plan_assumed_steps(s, h);
  s.measuring_notch = true;
  s.wheel_notches_per_step = 1;
  std::uint64_t offset = 0, owed_by_app = 0;
  ASSERT_EQ(judge_scroll_frame(s, grab(page, 0, h), w, h), O::Appended);
  O outcome = O::Appended;
  for (int step = 0; step < 200 && outcome != O::Duplicate; ++step) {
    plan_next_step(s, w, h);
    owed_by_app += std::max<std::uint64_t>(1, s.step_notches);
    const bool late = std::find(c.late_steps.begin(), c.late_steps.end(), step) != c.late_steps.end();
    const std::uint64_t taken = late ? 1 : owed_by_app;
    owed_by_app -= taken;
    offset = std::min(offset + taken * c.notch, page.height - h);
    outcome = judge_scroll_step(s, grab(page, offset, h), w, h);
    ASSERT_NE(outcome, O::NoOverlap) << "step " << step << " at offset " << offset;
  }
  EXPECT_EQ(outcome, O::Duplicate);
  const auto stitched = stitch(s.frames);
  ASSERT_EQ(stitched.size() / (w * 4), page.height) << "stitched height";
  for (std::uint64_t y = 0; y < page.height; ++y)
    ASSERT_EQ(std::memcmp(stitched.data() + y * w * 4, page.row(y), w * 4), 0) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollLoop,
    ::testing::Values(LoopCase{"whole_notches", 1290, 30, false, {}},
                      LoopCase{"part_of_a_notch_at_the_end", 1307, 30, false, {}},
                      LoopCase{"blank_bands_whole_notches", 1290, 30, true, {}},
                      LoopCase{"blank_bands_part_of_a_notch_at_the_end", 1307, 30, true, {}},
                      LoopCase{"blank_bands_gtk_like_notch", 1679, 44, true, {}},
                      LoopCase{"busy_application", 1500, 48, false, {3, 5}},
                      LoopCase{"busy_application_at_the_end", 1307, 30, false, {4, 5, 6}},
                      LoopCase{"busy_application_blank_bands", 1500, 48, true, {2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two grabs whose shared rows lie inside a blank band join at every shift across it: the join uses the
// shift of the notches the loop sent when that is one of them, and is refused when it is not, never
// guessed.
TEST(ScrollSteps, AnAmbiguousJoinTakesTheStepAskedForOrNothing) {
  const std::uint64_t w = 200, h = 300, notch = 30;
  const auto page_blank_from = [&](std::uint64_t first) {  // blank from row `first` to row 479
    Page page = test::make_text_page(w, 1200, 6);
    std::fill(page.rgba.begin() + static_cast<std::ptrdiff_t>(first * w * 4), page.rgba.begin() + 480 * w * 4,
              255);
    return page;
  };
  struct Case {
    const char* name;
    std::uint64_t blank_from, moved;
    O outcome;
  };
  for (const Case& c : {Case{"the step asked for is one of the shifts", 200, 210, O::Appended},
                        Case{"it is not", 220, 230, O::NoOverlap}}) {
    SCOPED_TRACE(c.name);
    const Page page = page_blank_from(c.blank_from);
    ScrollCaptureState s;
    s.notch_px = notch;
    s.wheel_notches_per_step = 7;
    s.step_px = 7 * notch;
    ASSERT_EQ(judge_scroll_frame(s, grab(page, 0, h), w, h), O::Appended);
    ASSERT_GE(exact_middle_shifts(s.frames.back().pixels, grab(page, c.moved, h), w, h, 240).size(), 2u);
    EXPECT_EQ(judge_scroll_step(s, grab(page, c.moved, h), w, h), c.outcome);
    EXPECT_EQ(s.stitched_height, c.outcome == O::Appended ? h + c.moved : h);
  }
  // Asked first, the loop scrolls less so that the grab shares rows outside the band.
  const Page page = page_blank_from(200);
  ScrollCaptureState s;
  s.notch_px = notch;
  s.wheel_notches_per_step = 7;
  s.step_px = 7 * notch;
  ASSERT_EQ(judge_scroll_frame(s, grab(page, 0, h), w, h), O::Appended);
  plan_next_step(s, w, h);
  EXPECT_LT(s.step_notches, 7u);
  EXPECT_EQ(exact_middle_shifts(s.frames.back().pixels, grab(page, s.step_notches * notch, h), w, h, 240),
            std::vector<std::uint64_t>{s.step_notches * notch});
}

TEST(ScrollStitch, IdenticalGrabsGiveUnchangedTwiceThenDuplicate) {
  const Page page = make_page(64, 400, 3);
  ScrollCaptureState state;
  state.step_px = 70;
  std::vector<O> outcomes;
  auto judge = [&](std::uint64_t offset) {
    outcomes.push_back(judge_scroll_frame(state, grab(page, offset, 100), 64, 100));
  };
  judge(0);
  for (int i = 0; i < 4; ++i) judge(0);
  judge(70);  // an append resets the count
  judge(70);
  EXPECT_EQ(names(outcomes), names({O::Appended, O::Unchanged, O::Unchanged, O::Duplicate, O::Duplicate,
                                    O::Appended, O::Unchanged}));
  EXPECT_EQ(state.frames.size(), 2u);
  EXPECT_EQ(state.stitched_height, 170u);
}

TEST(ScrollStitch, TheFirstGrabIsAppendedWhateverItShows) {
  ScrollCaptureState state;
  EXPECT_EQ(judge_scroll_frame(state, std::vector<std::uint8_t>(10 * 5 * 4, 0), 10, 5), O::Appended);
  EXPECT_EQ(state.stitched_height, 5u);
  EXPECT_EQ(state.frames.front().overlap, 0u);
  // Even a buffer of the wrong length: the writer refuses it later, the judgement never fails.
  ScrollCaptureState other;
  EXPECT_EQ(judge_scroll_frame(other, std::vector<std::uint8_t>(3), 10, 5), O::Appended);
  EXPECT_FALSE(stitched_size(other.frames));
}

TEST(ScrollStitch, TwoEquallyGoodOverlapsGiveNoOverlap) {
  // A page that repeats every 24 rows, and a grab with a speck that keeps any overlap from matching
  // exactly: overlaps 24 rows apart score the same, so nothing can be trusted.
  const Page page = make_page(120, 600, 11, 24);
  ScrollCaptureState state;
  state.step_px = 140;
  ASSERT_EQ(judge_scroll_frame(state, grab(page, 0, 200), 120, 200), O::Appended);
  auto next = grab(page, 140, 200);
  for (std::uint64_t y = 0; y < 200; ++y) next[(y * 120 + 60) * 4] ^= 0x40;  // one sampled column, every row
  EXPECT_EQ(judge_scroll_frame(state, std::move(next), 120, 200), O::NoOverlap);
  EXPECT_EQ(state.frames.size(), 1u);

  // The same speck on a page without repetition is joined: it is the ambiguity that refuses.
  const Page plain = make_page(120, 600, 11);
  ScrollCaptureState control;
  control.step_px = 140;
  ASSERT_EQ(judge_scroll_frame(control, grab(plain, 0, 200), 120, 200), O::Appended);
  auto specked = grab(plain, 140, 200);
  for (std::uint64_t y = 0; y < 200; ++y) specked[(y * 120 + 60) * 4] ^= 0x40;
  EXPECT_EQ(judge_scroll_frame(control, std::move(specked), 120, 200), O::Appended);
  EXPECT_EQ(control.frames.back().overlap, 60u);
}

// What the search cannot tell apart it refuses; it never joins at a wrong row.
TEST(ScrollStitch, UndecidableGrabsAreRefusedNotMisjoined) {
  struct Case {
    const char* name;
    Page page;
    std::vector<std::uint64_t> offsets;
    std::uint64_t header_rows;
    std::vector<O> outcomes;
  };
  const Case cases[] = {
      // Stripes every 6 rows under the grab's top at an odd overlap: the coarse search (every 4 rows)
      // never lands on the stripes' phase and the exact overlap is ambiguous (63 ... 93).
      {"odd_overlap_into_stripes",
       make_page(120, 760, 7, 6, 250, 520),
       {0, 143, 280},
       0,
       {O::Appended, O::Appended, O::NoOverlap}},
      // A fixed header covers the rows that would show the overlap.
      {"fixed_header", make_page(120, 760, 7), {0, 140, 280}, 30, {O::Appended, O::NoOverlap, O::NoOverlap}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Page header = make_page(120, c.header_rows, 99);
    ScrollCaptureState state;
    state.step_px = 140;
    std::vector<O> outcomes;
    for (auto offset : c.offsets)
      outcomes.push_back(
          judge_scroll_frame(state, grab(c.page, offset, 200, c.header_rows ? &header : nullptr), 120, 200));
    EXPECT_EQ(names(outcomes), names(c.outcomes));
    const auto appended =
        static_cast<std::size_t>(std::count(c.outcomes.begin(), c.outcomes.end(), O::Appended));
    ASSERT_EQ(state.frames.size(), appended);
  }
}

TEST(ScrollStitch, OneRowHighGrabsOnlyKnowTheIdentityTest) {
  const Page page = make_page(40, 10, 5);
  ScrollCaptureState state;
  EXPECT_EQ(judge_scroll_frame(state, grab(page, 0, 1), 40, 1), O::Appended);
  EXPECT_EQ(judge_scroll_frame(state, grab(page, 0, 1), 40, 1), O::Unchanged);
  EXPECT_EQ(judge_scroll_frame(state, grab(page, 1, 1), 40, 1), O::NoOverlap);
}

TEST(ScrollStitch, ASizeChangeIsNoOverlap) {
  const Page page = make_page(64, 400, 3);
  ScrollCaptureState state;
  state.step_px = 70;
  ASSERT_EQ(judge_scroll_frame(state, grab(page, 0, 100), 64, 100), O::Appended);
  EXPECT_EQ(judge_scroll_frame(state, grab(page, 70, 99), 64, 99), O::NoOverlap);
}

TEST(ScrollStitch, ExactRowOverlapGivesTheLargestAndNextBorder) {
  // Rows as letters: text "abcab", pattern "abx": the last 2 rows of the text open the pattern.
  const Page rows = make_page(4, 3, 1);  // rows a, b, x
  auto row = [&](int r) { return std::vector<std::uint8_t>(rows.row(r), rows.row(r) + 16); };
  std::vector<std::uint8_t> text, pattern;
  for (int r : {0, 1, 2, 0, 1}) {
    auto v = row(r == 2 ? 2 : r);
    text.insert(text.end(), v.begin(), v.end());
  }
  for (int r : {0, 1, 2}) {
    auto v = row(r);
    pattern.insert(pattern.end(), v.begin(), v.end());
  }
  auto found = find_exact_row_overlap(text, pattern, 4, 1);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.k1, 2u);
  EXPECT_EQ(found.k2, 0u);
  EXPECT_FALSE(find_exact_row_overlap(text, pattern, 4, 3).found);
  // A pattern of one repeated row: borders 3, then 2.
  std::vector<std::uint8_t> same;
  for (int i = 0; i < 3; ++i) same.insert(same.end(), text.begin(), text.begin() + 16);
  auto repeated = find_exact_row_overlap(same, same, 4, 1);
  EXPECT_EQ(repeated.k1, 3u);
  EXPECT_EQ(repeated.k2, 2u);
}

}  // namespace
}  // namespace kestrova
