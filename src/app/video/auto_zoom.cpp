/*
 * Plans zoom segments from recorded pointer events. plan_auto_zoom sorts the events by time, reads
 * clicks, drags and scrolls from them, groups these into shots, drops shots with too low a zoom
 * level, gives the others windows that are merged or cut where they come too close, and emits one
 * segment per window. Grouping and window planning compare only with the latest entry, so they
 * depend on the time order set up before them. apply_auto_zoom puts a plan that is not empty into
 * the editor state.
 */
#include "app/video/auto_zoom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kestrova {
namespace {

// The one tuning table, by kind.
struct KindTuning {
  // Used twice: to average the zoom of a shot and to choose its dominant kind.
  double weight;
  double zoom;
  // Seconds shown before a shot's first interaction; the tail is the seconds kept after its last
  // one.
  double lead_in;
  double tail;
  double transition;
};
// Indexed by the numeric value of InteractionKind, so the rows must stay in the order of the enum.
constexpr std::array<KindTuning, 3> kTuning = {{
    {1.0, 2.4, 0.55, 0.9, 0.6},  // click
    {0.8, 1.6, 0.4, 0.7, 0.9},   // drag
    {0.7, 1.9, 0.35, 0.6, 0.8},  // scroll
}};

// Equal to kWindowMin, so a window widened to its least length still fits in the shortest
// recording that gets a plan.
constexpr double kMinDuration = 2.4;
constexpr double kDragSize = 0.02;
constexpr double kDragTime = 0.5;
constexpr double kScrollJoinGap = 0.6;
constexpr double kShotJumpSpeed = 0.5;
constexpr double kShotJoinGap = 1.5;
// The least time, in seconds, that a speed is divided by, so an instant click has a finite speed.
constexpr double kSpeedTimeFloor = 0.35;
constexpr double kZoomSpeedFactor = 0.7;
constexpr double kZoomStep = 0.05;
constexpr double kMinZoom = 1.4;
constexpr double kWindowMin = 2.4;
constexpr double kWindowCloseness = 0.5;
// Half of kWindowCloseness, so two windows cut apart end up at least that far from each other.
constexpr double kSplitMargin = 0.25;
constexpr double kManualFocusSize = 0.08;

const KindTuning& tuning(InteractionKind kind) {
  return kTuning[static_cast<std::size_t>(kind)];
}

// The scale is the number of steps per unit: with 100, 1.2345 becomes 1.23.
double round_to(double value, double scale) {
  return std::round(value * scale) / scale;
}

// Stable, in the total order of doubles, so a NaN time cannot break the sort.
template <class T, class Key>
void sort_by_time(std::vector<T>& items, Key key) {
  std::ranges::stable_sort(items,
                           [&](const T& a, const T& b) { return std::strong_order(key(a), key(b)) < 0; });
}

// A button that is down and the area covered since. The button name is a view of text held
// elsewhere, so the events must outlive the press.
struct Press {
  std::string_view button;
  PointerBox box;
  double down_x = 0, down_y = 0, down_time = 0;
};

// A press is a drag when it covered more than 0.02 of the frame or lasted over 0.5 s, so holding
// still for 0.6 s is a drag. A click shrinks to the point where it went down, which drops small
// jitter from the shot's box.
PointerInteraction close_press(const Press& press, double start, double end) {
  if (press.box.size() > kDragSize || end - start > kDragTime)
    return {start, end, press.box, InteractionKind::Drag};
  return {start, end, PointerBox::at(press.down_x, press.down_y), InteractionKind::Click};
}

// Clicks and drags from the presses of each button, in the order they close.
std::vector<PointerInteraction> press_interactions(const std::vector<const CursorEvent*>& events) {
  std::vector<PointerInteraction> out;
  std::vector<Press> held;  // in press order, one per button
  auto find = [&](std::string_view button) { return std::ranges::find(held, button, &Press::button); };
  for (const CursorEvent* e : events) {
    const std::string_view button = e->button ? std::string_view(*e->button) : std::string_view("left");
    if (e->type == "move") {
      // A move widens the box of every held button, whatever button the event itself names.
      for (Press& p : held) p.box.extend(e->x, e->y);
    } else if (e->type == "down") {
      // A second down with no up between them closes the earlier press at its own down time. With
      // zero length it can be a drag only through its size.
      if (auto it = find(button); it != held.end()) {
        out.push_back(close_press(*it, it->down_time, it->down_time));
        held.erase(it);
      }
      held.push_back({button, PointerBox::at(e->x, e->y), e->x, e->y, e->timestamp});
    } else if (e->type == "up") {
      auto it = find(button);
      // A release without a known press, such as that of a button already down when the recording
      // began, is ignored.
      if (it == held.end()) continue;
      Press press = *it;
      held.erase(it);
      press.box.extend(e->x, e->y);
      out.push_back(close_press(press, press.down_time, e->timestamp));
    }
  }
  // Presses that are never released have no known end, so they also close with zero length.
  for (const Press& p : held) out.push_back(close_press(p, p.down_time, p.down_time));
  return out;
}

std::vector<PointerInteraction> scroll_interactions(const std::vector<const CursorEvent*>& events) {
  std::vector<PointerInteraction> out;
  for (const CursorEvent* e : events) {
    if (e->type != "scroll") continue;
    // The gap is measured from the latest scroll of the run, not the first, so a run can grow
    // long: scrolls at 0, 0.5 and 1.0 s become one interaction from 0 to 1.
    if (!out.empty() && e->timestamp - out.back().end <= kScrollJoinGap) {
      out.back().end = e->timestamp;
      out.back().box.extend(e->x, e->y);
    } else {
      out.push_back({e->timestamp, e->timestamp, PointerBox::at(e->x, e->y), InteractionKind::Scroll});
    }
  }
  return out;
}

std::vector<ZoomShot> group_shots(const std::vector<PointerInteraction>& interactions) {
  std::vector<ZoomShot> shots;
  for (const PointerInteraction& i : interactions) {
    if (!shots.empty() && !shots.back().interactions.empty()) {
      ZoomShot& last = shots.back();
      const double jump = jump_speed(last.interactions.back(), i);
      // Both the speed and the pause must be small. Centres 0.3 apart with 1 s between them give
      // 0.3 per second and join; the same distance in 0.4 s gives 0.75 and begins a new shot.
      if (jump <= kShotJumpSpeed && i.start - last.end <= kShotJoinGap) {
        last.interactions.push_back(i);
        // Interactions are ordered by start only, so a long drag can end after the one that
        // follows it.
        last.end = std::fmax(last.end, i.end);
        last.box.unite(i.box);
        last.max_speed = std::fmax(last.max_speed, std::fmax(jump, interaction_speed(i)));
        continue;
      }
    }
    shots.push_back({{i}, i.start, i.end, i.box, interaction_speed(i)});
  }
  return shots;
}

struct PlannedShot {
  ZoomShot shot;
  ZoomWindow window;
};

ZoomShot merge_shots(const ZoomShot& q, const ZoomShot& c) {
  ZoomShot m;
  m.interactions.reserve(q.interactions.size() + c.interactions.size());
  m.interactions = q.interactions;
  m.interactions.insert(m.interactions.end(), c.interactions.begin(), c.interactions.end());
  m.start = std::fmin(q.start, c.start);
  m.end = std::fmax(q.end, c.end);
  m.box = q.box;
  m.box.unite(c.box);
  const double jump = !q.interactions.empty() && !c.interactions.empty()
                          ? jump_speed(q.interactions.back(), c.interactions.front())
                          : 0.0;
  // The jump between the two shots counts as well, so two calm shots far apart can merge into one
  // whose level is too low to keep.
  m.max_speed = std::fmax(std::fmax(q.max_speed, c.max_speed), jump);
  return m;
}

// Windows that come closer than 0.5 s either become one shot, when the two still deserve a zoom together,
// or are cut apart around the middle of the gap between the shots; a window left too short goes.
std::vector<PlannedShot> plan_windows(std::vector<ZoomShot> shots, double duration) {
  std::vector<PlannedShot> planned;
  for (ZoomShot& c : shots) {
    const ZoomWindow cw = shot_window(c, duration);
    if (planned.empty() || cw.start - planned.back().window.end >= kWindowCloseness) {
      planned.push_back({std::move(c), cw});
      continue;
    }
    PlannedShot& q = planned.back();
    ZoomShot merged = merge_shots(q.shot, c);
    // The merged shot has to earn its zoom again, as its speed cap may be lower than that of
    // either part.
    if (shot_zoom_level(merged) >= kMinZoom) {
      const ZoomWindow mw = shot_window(merged, duration);
      // The merged shot takes the place of the earlier one, and the next shot is measured against
      // its window.
      q = {std::move(merged), mw};
      continue;
    }
    // With the earlier shot ending at 10 and this one starting at 11, the middle is 10.5: the
    // earlier window ends by 10.25 and the later one starts no sooner than 10.75.
    const double mid = (c.start + q.shot.end) / 2;
    q.window.end = std::fmin(q.window.end, mid - kSplitMargin);
    // Each window is tested by itself, so none, one or both can remain. After the pop, q refers to
    // a removed element and must not be used.
    if (q.window.end - q.window.start < kWindowMin) planned.pop_back();
    const double start = std::fmax(cw.start, mid + kSplitMargin);
    if (cw.end - start >= kWindowMin) planned.push_back({std::move(c), {start, cw.end}});
  }
  return planned;
}

InteractionKind dominant_kind(const ZoomShot& shot) {
  if (shot.interactions.empty()) return InteractionKind::Click;
  std::array<double, 3> score{};
  InteractionKind dominant = shot.interactions.front().kind;
  for (const PointerInteraction& i : shot.interactions) {
    const auto k = static_cast<std::size_t>(i.kind);
    score[k] += tuning(i.kind).weight;
    // Strictly greater, so on a tie the leading kind stays. One click and two scrolls score 1.0
    // against 1.4, which makes the shot a scroll.
    if (score[k] > score[static_cast<std::size_t>(dominant)]) dominant = i.kind;
  }
  return dominant;
}

ZoomSegment emit(const PlannedShot& p, std::size_t index, std::int64_t now_ms) {
  const double transition = tuning(dominant_kind(p.shot)).transition;
  ZoomSegment s;
  // The index keeps ids apart within a plan, and the time keeps apart plans made at different
  // moments.
  s.id = fmt::format("{}{}-{}", kAutoZoomIdPrefix, index, now_ms);
  s.start_time = round_to(p.window.start, 100);
  s.end_time = round_to(p.window.end, 100);
  s.zoom_level = shot_zoom_level(p.shot);
  s.transition_in_duration = transition;
  s.transition_out_duration = transition;
  const PointerBox& b = p.shot.box;
  // Activity this compact fits around one fixed point, the centre of its box: x from 0.40 to 0.46
  // gives 0.43. A wider box leaves the target mode and focus point at the segment's defaults.
  if (b.size() <= kManualFocusSize) {
    s.target_mode = "manual";
    s.focus_point =
        FocusPoint{round_to((b.min_x + b.max_x) / 2, 10000), round_to((b.min_y + b.max_y) / 2, 10000)};
  }
  return s;
}

}  // namespace

void PointerBox::extend(double x, double y) {
  min_x = std::fmin(min_x, x);
  max_x = std::fmax(max_x, x);
  min_y = std::fmin(min_y, y);
  max_y = std::fmax(max_y, y);
}

void PointerBox::unite(const PointerBox& other) {
  min_x = std::fmin(min_x, other.min_x);
  max_x = std::fmax(max_x, other.max_x);
  min_y = std::fmin(min_y, other.min_y);
  max_y = std::fmax(max_y, other.max_y);
}

double PointerBox::size() const {
  return std::fmax(max_x - min_x, max_y - min_y);
}

double interaction_speed(const PointerInteraction& interaction) {
  return interaction.box.size() / std::fmax(interaction.end - interaction.start, kSpeedTimeFloor);
}

double jump_speed(const PointerInteraction& a, const PointerInteraction& b) {
  const double dx = (b.box.min_x + b.box.max_x) / 2 - (a.box.min_x + a.box.max_x) / 2;
  const double dy = (b.box.min_y + b.box.max_y) / 2 - (a.box.min_y + a.box.max_y) / 2;
  // When b begins before a has ended the gap is negative, and the floor replaces it too.
  return std::sqrt(dx * dx + dy * dy) / std::fmax(b.start - a.end, kSpeedTimeFloor);
}

double shot_zoom_level(const ZoomShot& shot) {
  double weights = 0, weighted = 0;
  for (const PointerInteraction& i : shot.interactions) {
    weights += tuning(i.kind).weight;
    weighted += tuning(i.kind).weight * tuning(i.kind).zoom;
  }
  // Without interactions there is nothing to average, and dividing would give NaN.
  if (weights == 0) return 0;
  double m = weighted / weights;
  // Activity that crosses the frame quickly cannot be followed closely.
  if (shot.max_speed > 0) m = std::fmin(m, kZoomSpeedFactor / shot.max_speed);
  // One click and one scroll average (2.4 + 1.33) / 1.7, about 2.19, which snaps to 2.2. The outer
  // rounding removes the residue that multiplying by 0.05 can leave.
  return round_to(std::round(m / kZoomStep) * kZoomStep, 100);
}

ZoomWindow shot_window(const ZoomShot& shot, double duration) {
  const double lead =
      shot.interactions.empty() ? kTuning[0].lead_in : tuning(shot.interactions.front().kind).lead_in;
  const double tail =
      shot.interactions.empty() ? kTuning[0].tail : tuning(shot.interactions.back().kind).tail;
  // A lone click at 1.0 s spans 0.45 to 1.9. It lacks 0.95 s, so it widens to -0.025 to 2.375 and
  // is then moved to 0 to 2.4.
  double s = shot.start - lead;
  double e = shot.end + tail;
  if (const double missing = kWindowMin - (e - s); missing > 0) {
    s -= missing / 2;
    e += missing / 2;
  }
  const double length = std::fmin(e - s, duration);
  // A window that reaches over either end of the recording is shifted inside, not cut; only one
  // longer than the recording loses length.
  const double start = std::fmin(std::fmax(s, 0.0), std::fmax(duration - length, 0.0));
  return {start, start + length};
}

std::vector<ZoomSegment> plan_auto_zoom(const CursorData& cursor, std::int64_t now_ms) {
  const double duration = cursor.meta.duration;
  // Also refuses a duration that is not a number.
  if (cursor.events.empty() || !(duration >= kMinDuration)) return {};

  // Pointers are sorted in place of the events, so the caller's track keeps its order.
  std::vector<const CursorEvent*> events;
  events.reserve(cursor.events.size());
  for (const CursorEvent& e : cursor.events) events.push_back(&e);
  sort_by_time(events, [](const CursorEvent* e) { return e->timestamp; });

  std::vector<PointerInteraction> interactions = press_interactions(events);
  std::vector<PointerInteraction> scrolls = scroll_interactions(events);
  interactions.insert(interactions.end(), scrolls.begin(), scrolls.end());
  // Presses come in the order they closed and the scrolls come after all of them, so both are
  // interleaved by start before grouping.
  if (interactions.size() >= 2)
    sort_by_time(interactions, [](const PointerInteraction& i) { return i.start; });

  std::vector<ZoomShot> shots = group_shots(interactions);
  // Weak shots go before windows are planned, so they cannot crowd out or trim a neighbour worth
  // zooming on.
  std::erase_if(shots, [](const ZoomShot& s) { return shot_zoom_level(s) < kMinZoom; });

  const std::vector<PlannedShot> planned = plan_windows(std::move(shots), duration);
  std::vector<ZoomSegment> out;
  out.reserve(planned.size());
  for (std::size_t i = 0; i < planned.size(); ++i) out.push_back(emit(planned[i], i, now_ms));
  return out;
}

void apply_auto_zoom(VideoEditorState& state, const CursorData& cursor, std::int64_t now_ms) {
  std::vector<ZoomSegment> plan = plan_auto_zoom(cursor, now_ms);
  if (plan.empty()) return;
  state.zoom_segments = std::move(plan);
  state.ui.sidebar_open = true;
  state.ui.sidebar_tab = "zoom";
}

}  // namespace kestrova
