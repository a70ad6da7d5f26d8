/*
 * Checks the tray menu without showing it: the rows built from a state, the rectangle the menu
 * gets beside the icon, and the brief refusal of clicks after a dismissal. Items carry their own
 * actions, so the tests read labels and flags, run an action and then look at the intents gathered
 * by the dispatch callback. Placement gets hand-made display geometry and is compared exactly. The
 * debounce reads a clock variable that its test moves forward, so nothing waits.
 */
#include "app/shell/tray_menu_model.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Flattens a menu so that one comparison covers order, wording and separators. A separator becomes
// "-" whatever its label holds.
std::vector<std::string> labels(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const MenuItem& item : items) out.push_back(item.kind == MenuItem::Kind::Separator ? "-" : item.label);
  return out;
}

TEST(TrayMenuModel, RowsFollowTheState) {
  // Must outlive the menus built below: their actions reach it through the reference captured by
  // dispatch.
  std::vector<TrayIntent> dispatched;
  auto dispatch = [&](TrayIntent i) { dispatched.push_back(i); };

  // The default state has no recording, visible desktop icons and no update row, so All-in-one
  // comes first.
  const auto plain = build_tray_menu_model(TrayMenuState{}, dispatch);
  // Capability 16 is the only one missing here: 21 rows and 4 separators, first sized 548 px.
  EXPECT_EQ(labels(plain), (std::vector<std::string>{"All-in-one",
                                                     "-",
                                                     "Capture Screen",
                                                     "Capture Area",
                                                     "Capture Window",
                                                     "Scroll Capture",
                                                     "Capture Text (OCR)",
                                                     "Scan QR Code",
                                                     "Timer Capture",
                                                     "Open in Editor",
                                                     "Open Clipboard in Editor",
                                                     "Pin",
                                                     "-",
                                                     "Record Screen",
                                                     "Record Area",
                                                     "Record Window",
                                                     "Open in Video Editor",
                                                     "-",
                                                     "History",
                                                     "Hide Desktop Icons",
                                                     "-",
                                                     "Settings...",
                                                     "Hide Tray Icon",
                                                     "Kestrova Issues",
                                                     "Quit"}));
  EXPECT_EQ(count_tray_rows(plain), (TrayMenuShape{21, 4}));
  // The 25 entries add 540 px to the 8 px that even an empty menu takes. The placement cases reuse
  // 548 as a realistic height.
  EXPECT_EQ(estimate_tray_menu_height(plain), 548.0f);
  EXPECT_EQ(estimate_tray_menu_height({}), 8.0f);
  EXPECT_EQ(plain[0].icon, "box");
  EXPECT_EQ(plain.back().icon, "power");
  // Separators occupy an index too, so Capture Screen is item 2, not 1. The intents must arrive in
  // the order the actions ran.
  plain[2].action();
  plain.back().action();
  EXPECT_EQ(dispatched, (std::vector<TrayIntent>{TrayIntent::CaptureScreen, TrayIntent::Quit}));

  TrayMenuState recording;
  recording.recording = true;
  recording.desktop_icons_hidden = true;
  const auto rec = build_tray_menu_model(recording, dispatch);
  EXPECT_EQ(labels(rec)[0], "Stop Recording");
  EXPECT_EQ(labels(rec)[1], "-");
  // Goes through the whole menu, so it also proves that separators and Stop Recording stay
  // enabled. The trailing space in the prefix limits the match to the Record Screen, Area and
  // Window rows.
  for (const MenuItem& item : rec) {
    const bool record_row = item.label.starts_with("Record ");
    EXPECT_EQ(item.disabled, record_row) << item.label;
  }
  EXPECT_NE(std::find(labels(rec).begin(), labels(rec).end(), "Show Desktop Icons"), labels(rec).end());

  struct Update {
    TrayUpdateStatus status;
    const char* first;
    bool disabled;
  };
  // The percentage shows only while downloading and the version only in the other two states.
  // Ready is the one status whose row can be chosen.
  const Update updates[] = {
      {{TrayUpdateStatus::Tag::Downloading, "", 45}, "Downloading Update (45%)...", true},
      {{TrayUpdateStatus::Tag::Available, "2.1.0", 0}, "Update Available (v2.1.0)", true},
      {{TrayUpdateStatus::Tag::Ready, "2.1.0", 0}, "Update Ready (v2.1.0)", false},
  };
  // An update row pushes the usual menu down by two places: the status at 0, a separator at 1,
  // then All-in-one at 2.
  for (const Update& u : updates) {
    SCOPED_TRACE(u.first);
    TrayMenuState s;
    s.update_status = u.status;
    const auto items = build_tray_menu_model(s, dispatch);
    EXPECT_EQ(items[0].label, u.first);
    EXPECT_EQ(items[0].disabled, u.disabled);
    EXPECT_EQ(items[1].kind, MenuItem::Kind::Separator);
    EXPECT_EQ(items[2].label, "All-in-one");
  }
  // The two intents from the first menu are still in the vector and would spoil the comparison
  // below.
  dispatched.clear();
  TrayMenuState ready;
  ready.update_status = {TrayUpdateStatus::Tag::Ready, "2.1.0", 0};
  build_tray_menu_model(ready, dispatch)[0].action();
  EXPECT_EQ(dispatched, std::vector<TrayIntent>{TrayIntent::OpenAbout});
}

// Builds a display whose logical size is the native size divided by the scale, while the origin is
// kept as it is. The native rectangle (1920, 0, 3840, 2160) at scale 2 becomes (1920, 0, 1920,
// 1080).
TrayDisplay display(QRect native, double scale, QRectF work) {
  const QRectF logical(native.x(), native.y(), native.width() / scale, native.height() / scale);
  return TrayDisplay{native, logical, work, scale};
}

TEST(TrayMenuModel, PlacementNextToTheIcon) {
  const TrayDisplay bottom_bar = display(QRect(0, 0, 1920, 1080), 1, QRectF(0, 0, 1920, 1032));
  const TrayDisplay top_bar = display(QRect(0, 0, 1920, 1080), 1, QRectF(0, 48, 1920, 1032));
  struct Case {
    const char* name;
    TrayDisplay d;
    std::optional<TrayAnchor> anchor;
    float height;
    QRectF bounds;
    float max_height;
  };
  // The menu is 304 wide, centred on the icon, and kept 8 px from the icon and the work area's
  // edges. Bottom taskbar: x is 1812 - 152 = 1660, clamped to 1920 - 304 - 8 = 1608; y is 1040 -
  // 548 - 8 = 484, clamped to 1032 - 548 - 8 = 476. With no room above, it opens below: 100 + 24 +
  // 8 = 132. Without an anchor it is centred on the full display, not the work area: (1080 - 548)
  // / 2 = 266.
  const Case cases[] = {
      {"bottom taskbar", bottom_bar, TrayAnchor{1800, 1040, 24, 24}, 548, QRectF(1608, 476, 304, 548), 1016},
      {"top taskbar", top_bar, TrayAnchor{1800, 12, 24, 24}, 548, QRectF(1608, 56, 304, 548), 1016},
      {"room above", bottom_bar, TrayAnchor{900, 500, 24, 24}, 200, QRectF(760, 292, 304, 200), 1016},
      {"no room above", bottom_bar, TrayAnchor{900, 100, 24, 24}, 200, QRectF(760, 132, 304, 200), 1016},
      {"icon near the right edge", bottom_bar, TrayAnchor{1900, 1040, 20, 20}, 100,
       QRectF(1920 - 8 - 304, 924, 304, 100), 1016},
      {"icon near the left edge", bottom_bar, TrayAnchor{0, 1040, 20, 20}, 100, QRectF(8, 924, 304, 100),
       1016},
      {"taller than the work area", bottom_bar, TrayAnchor{1800, 1040, 24, 24}, 2000,
       QRectF(1608, 8, 304, 1016), 1016},
      {"no anchor: centred", bottom_bar, std::nullopt, 548, QRectF(808, 266, 304, 548), 1016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<TrayDisplay, 1> displays = {c.d};
    const TrayMenuPlacement p = tray_menu_bounds(c.anchor, c.height, displays);
    EXPECT_EQ(p.bounds, c.bounds);
    // The limit is the work area less both margins, 1032 - 16 = 1016, even when the menu is
    // shorter.
    EXPECT_EQ(p.max_height, c.max_height);
    EXPECT_EQ(p.display, 0u);
    // A missing anchor still selects a display; only the anchor kind tells the caller that the
    // menu was not placed by an icon.
    EXPECT_EQ(p.anchor, c.anchor ? TrayMenuPlacement::Anchor::Placed : TrayMenuPlacement::Anchor::None);
  }

  // Two displays, the second at scale 2 to the right of the first: physical anchors map to its logical
  // pixels.
  const std::array<TrayDisplay, 2> two = {
      display(QRect(0, 0, 1920, 1080), 1, QRectF(0, 0, 1920, 1080)),
      display(QRect(1920, 0, 3840, 2160), 2, QRectF(1920, 0, 1920, 1040)),
  };
  // The anchor's offset into the display is halved and then added to the origin: 1920 + 3000 / 2 =
  // 3420, and 2100 / 2 = 1050. Halving the whole x would give 2460, far left of the icon.
  const TrayMenuPlacement p = tray_menu_bounds(TrayAnchor{1920 + 3000, 2100, 48, 48}, 400, two);
  EXPECT_EQ(p.display, 1u);
  EXPECT_EQ(p.scale, 2);
  // Icon at logical (3420, 1050) 24 px: y below the room test, clamped to 1040 - 400 - 8.
  EXPECT_EQ(p.bounds, QRectF(1920 + 1500 + 12 - 152, 632, 304, 400));

  // With no display there is nothing to fit into, so the height limit is a fixed 768 and not the
  // 300 asked for.
  const TrayMenuPlacement none = tray_menu_bounds(TrayAnchor{0, 0, 10, 10}, 300, {});
  EXPECT_EQ(none.anchor, TrayMenuPlacement::Anchor::NoDisplay);
  EXPECT_FALSE(none.display);
  EXPECT_EQ(none.max_height, 768);
}

TEST(TrayMenuModel, AClickJustAfterAFocusLossDismissalDoesNothing) {
  // The clock starts at its epoch and the dismissal is recorded at that same instant, so a zero
  // time cannot double as "never dismissed".
  std::chrono::steady_clock::time_point now{};
  TrayMenuDebounce debounce([&] { return now; });
  EXPECT_FALSE(debounce.suppresses_click());
  debounce.record_dismissal();
  now += 200ms;
  EXPECT_TRUE(debounce.suppresses_click());
  // 300 ms after the dismissal the click counts again; the check made at 200 ms must not have
  // extended the wait.
  now += 100ms;
  EXPECT_FALSE(debounce.suppresses_click());
}

}  // namespace
}  // namespace kestrova
