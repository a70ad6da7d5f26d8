// The update status rules: the tray row and its throttling, when checks may start, and release notes.

#include <gtest/gtest.h>

#include "app/update/release_notes.h"
#include "app/update/update_state.h"
#include "support/subprocess.h"

namespace kestrova {
namespace {

using namespace update_status;

// Only the progress varies between cases, as a fraction of 1; version and notes stay fixed so they
// can't influence a result.
UpdateStatus downloading(float progress) {
  return Downloading{"1.0.8", std::nullopt, progress};
}

AvailableUpdate release(std::string version, std::optional<std::string> notes = std::nullopt) {
  AvailableUpdate update;
  update.version = std::move(version);
  update.notes = std::move(notes);
  return update;
}

TEST(UpdateStatusRules, TrayRowFromStatus) {
  using Tag = TrayUpdateStatus::Tag;
  const TrayUpdateStatus none{};
  // Progress becomes a whole percentage, rounded and then held within 0 to 100: 0.004 is 0.4 % and
  // gives 0, 0.125 is 12.5 % and gives 13, 1.7 gives 100 and -0.5 gives 0. The version appears
  // only in the Available and Ready rows.
  const std::pair<UpdateStatus, TrayUpdateStatus> cases[] = {
      {Idle{}, none},
      {Checking{}, none},
      {UpToDate{}, none},
      {Available{release("1.0.8")}, {Tag::Available, "1.0.8", 0}},
      {downloading(0.004f), {Tag::Downloading, "", 0}},
      {downloading(0.125f), {Tag::Downloading, "", 13}},
      {downloading(1.7f), {Tag::Downloading, "", 100}},
      {downloading(-0.5f), {Tag::Downloading, "", 0}},
      {Ready{"1.0.8", "/p", std::nullopt}, {Tag::Ready, "1.0.8", 0}},
      {Failed{"x"}, none},
      {Unavailable{}, none},
  };
  for (const auto& [status, row] : cases) EXPECT_EQ(tray_update_status(status), row) << status.index();
}

// The tray hears of a download once it reaches 10 %, then once per ten percent; a failure leaves the row.
TEST(UpdateStatusRules, TrayRefreshThrottling) {
  UpdateState state;
  state.set(Available{release("1.0.8")});
  // Takes the change caused by Available, so that the first download step starts with nothing
  // pending.
  ASSERT_TRUE(state.take_tray_change());
  struct Step {
    float progress;
    bool refresh;
  };
  // The steps share one state, so their order matters. 0.205 is still in the ten reported at 0.20,
  // while 0.99 jumps from the twenties to the nineties and gives one refresh, not one for each ten
  // skipped.
  const Step steps[] = {{0.0f, false},  {0.05f, false}, {0.10f, true},   {0.11f, false}, {0.15f, false},
                        {0.19f, false}, {0.20f, true},  {0.205f, false}, {0.99f, true},  {1.0f, true}};
  for (const Step& step : steps) {
    state.set(downloading(step.progress));
    EXPECT_EQ(state.take_tray_change().has_value(), step.refresh) << step.progress;
  }
  state.set(Failed{"network"});
  EXPECT_FALSE(state.take_tray_change());
  state.set(Ready{"1.0.8", "/p", std::nullopt});
  EXPECT_TRUE(state.take_tray_change());
  // Taking a change consumes it: without a new status there is nothing more to take.
  EXPECT_FALSE(state.take_tray_change());
  // Still Ready, but the version in the row differs, and that alone counts as a change.
  state.set(Ready{"1.0.9", "/p", std::nullopt});
  EXPECT_TRUE(state.take_tray_change());
}

TEST(UpdateStatusRules, ChecksAndDownloadsStartOnlyFromTheirStates) {
  const std::pair<UpdateStatus, bool> cases[] = {
      {Idle{}, true},      {Checking{}, false},        {UpToDate{}, true},
      {Available{}, true}, {downloading(0.5f), false}, {Ready{}, false},
      {Failed{"x"}, true}, {Unavailable{}, false}};
  for (const auto& [status, may] : cases) {
    // A fresh state for each case, so that a check accepted in one can't block the next.
    UpdateState state;
    state.set(status);
    EXPECT_EQ(state.begin_check(), may) << status.index();
    // An accepted check moves the status to the variant's alternative at index 1; a refused one
    // leaves the index as it was. The number depends on the order of the alternatives in
    // UpdateStatus.
    EXPECT_EQ(state.status().index(), may ? 1u : status.index());
  }
  UpdateState state;
  EXPECT_FALSE(state.begin_download());
  state.set(Available{release("1.0.8", "n")});
  // Hands out the offered update and, in the same call, switches the status to Downloading at
  // progress 0 with the version and notes carried over.
  auto update = state.begin_download();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "1.0.8");
  EXPECT_EQ(state.status(), UpdateStatus(Downloading{"1.0.8", "n", 0.0f}));
  // The status is now Downloading, so one offer can't start two downloads.
  EXPECT_FALSE(state.begin_download());
}

TEST(ReleaseNotes, Conversions) {
  // References that can't be decoded stay as written: 1114112 is 0x110000, one past the last
  // Unicode code point, and 0xD800 is a surrogate. A "<" without a later ">" is text too. A body
  // that is blank after trimming, isn't a string or is absent gives no notes.
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {{{"body", "<p>New&nbsp;things</p><ul><li>Faster</li></ul>"}}, "New things\n\n- Faster"},
      {{{"body", "a<script type=x>alert('<b>')</ScRiPt >b<style>p{}</  style>c"}}, "abc"},
      {{{"body", "a<script>never closed b"}}, "anever closed b"},  // the tag goes, the text stays
      {{{"body", "x &amp y <b>z</b>"}}, "x &amp y z"},
      {{{"body", "&#xD800; &unknown; &#65;&#x42;&#X43;&AMP;&Hellip;"}}, "&#xD800; &unknown; ABC&\u2026"},
      {{{"body", "## Markdown\n\n\n\n* item   one\t\n"}}, "## Markdown\n\n* item one"},
      {{{"body", "a<br>b<br/>c</div>d</P>e</param>f<link>g"}}, "a\nb\nc\nd\ne\nf\n- g"},
      {{{"body", "1 < 2"}}, "1 < 2"},
      {{{"body", "x<>y< z>w</>v"}}, "xywv"},
      {{{"body", "&#1114112; &#x110000; &#; &#x; &#12a;"}}, "&#1114112; &#x110000; &#; &#x; &#12a;"},
      {{{"body", " \n\t "}}, std::nullopt},
      {{{"body", 5}}, std::nullopt},
      {{{"name", "x"}}, std::nullopt},
  };
  for (const auto& [release, notes] : cases) EXPECT_EQ(release_notes_text(release), notes) << release.dump();
}

// Named and numeric references agree with Python's html.unescape (our "nbsp" is a plain space on purpose).
TEST(ReleaseNotes, EntitiesAgreeWithPython) {
  // The bars keep neighbouring references apart without adding blanks, which the whitespace
  // clean-up could alter.
  const std::string text =
      "&amp;|&lt;|&gt;|&quot;|&apos;|&mdash;|&ndash;|&hellip;|&copy;|&#169;|&#x1F600;|&#X41;|&#8212;|&#0065;";
  test::Subprocess python(
      {"/usr/bin/python3", "-c", "import html,sys; sys.stdout.write(html.unescape(sys.argv[1]))", text});
  const std::string expected = python.read_rest();
  // A failed interpreter must stop the test here, before its output is taken as the expected text.
  ASSERT_EQ(python.wait(), 0);
  EXPECT_EQ(release_notes_text(Json{{"body", text}}), expected);
}

}  // namespace
}  // namespace kestrova
