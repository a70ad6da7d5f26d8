#include "daemon/recorder/input_tracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "common/contract/requests.h"
#include "daemon/capture/image_files.h"
#include "daemon/recorder/input_keys.h"
#include "daemon/tracks/recording_timeline.h"
#include "platform/thread/detached_thread.h"
#include "platform/x11/input_record.h"
#include "platform/x11/monitors.h"

namespace kestrova {
namespace {

// The one registered tracker of the process; the input thread reaches its tracker only through it.
struct Registry {
  std::mutex lock;
  std::weak_ptr<InputTracker> active;  // guarded by lock
};
Registry& registry() {
  static Registry r;
  return r;
}

void unregister(const std::shared_ptr<InputTracker>& tracker) {
  std::lock_guard g(registry().lock);
  if (registry().active.lock() == tracker) registry().active.reset();
}

Json area_json(const InputTarget& target) {
  Json area = Json::object();
  area["width"] = target.width;
  area["height"] = target.height;
  return area;
}

Json pointer_json(const TrackedPointerEvent& e, double seconds) {
  Json j = Json::object();
  j["timestamp"] = seconds;
  j["x"] = e.x;
  j["y"] = e.y;
  j["type"] = std::string(e.type);
  if (e.button) j["button"] = std::string(*e.button);
  if (e.scroll_delta) j["scrollDelta"] = Json{{"x", e.scroll_delta->first}, {"y", e.scroll_delta->second}};
  if (e.cursor) j["cursor"] = std::string(*e.cursor);
  return j;
}

Json key_json(const TrackedKeyEvent& e, double seconds) {
  Json j = Json::object();
  j["timestamp"] = seconds;
  j["key"] = e.key;
  j["keyCode"] = e.key_code;
  Json modifiers = Json::array();
  for (auto m : e.modifiers) modifiers.push_back(std::string(m));
  j["modifiers"] = std::move(modifiers);
  j["type"] = std::string(e.type);
  return j;
}

void handle_raw(InputTracker& tracker, const platform::RawInputEvent& e) {
  const std::int64_t now = recording_clock_now();
  using K = platform::RawInputKind;
  std::string_view shape = cursor_shape_for_name(e.cursor_name);
  switch (e.kind) {
    case K::Motion:
      tracker.record_pointer(now, e.root_x, e.root_y, "move", std::nullopt, std::nullopt, shape,
                             e.window_rect);
      return;
    case K::ButtonPress:
    case K::ButtonRelease: {
      const bool press = e.kind == K::ButtonPress;
      std::optional<std::string_view> button;
      if (e.button == 1) button = "left";
      if (e.button == 2) button = "middle";
      if (e.button == 3) button = "right";
      if (button) {
        tracker.record_pointer(now, e.root_x, e.root_y, press ? "down" : "up", button, std::nullopt, shape,
                               e.window_rect);
        return;
      }
      // Buttons 4-7 are one wheel notch each; only the press counts.
      std::optional<std::pair<double, double>> delta;
      if (e.button == 4) delta = std::pair{0.0, 1.0};
      if (e.button == 5) delta = std::pair{0.0, -1.0};
      if (e.button == 6) delta = std::pair{-1.0, 0.0};
      if (e.button == 7) delta = std::pair{1.0, 0.0};
      if (press && delta) {
        tracker.record_pointer(now, e.root_x, e.root_y, "scroll", std::nullopt, delta, shape, e.window_rect);
      }
      return;
    }
    case K::KeyPress:
    case K::KeyRelease:
      tracker.record_key(now, virtual_key_for_keysyms(e.keysyms), e.kind == K::KeyPress);
      return;
  }
}

}  // namespace

std::uint64_t wall_clock_now() {
  auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() /
                    100;
  return static_cast<std::uint64_t>(since_1970) + 116'444'736'000'000'000ull;
}

InputTracker::InputTracker(InputTarget target, bool keyboard_enabled)
    : target_(target), keyboard_enabled_(keyboard_enabled) {}

void InputTracker::record_pointer(std::int64_t now, std::int32_t screen_x, std::int32_t screen_y,
                                  std::string_view type, std::optional<std::string_view> button,
                                  std::optional<std::pair<double, double>> scroll, std::string_view shape,
                                  std::optional<ScreenRect> window_rect) {
  std::lock_guard g(lock_);
  if (paused_) return;
  double left = target_.left, top = target_.top, width = target_.width, height = target_.height;
  if (target_.window) {
    if (!window_rect) return;
    left = window_rect->left;
    top = window_rect->top;
    width = double(window_rect->width());
    height = double(window_rect->height());
  }
  if (width <= 0 || height <= 0) return;
  double x = std::clamp((screen_x - left) / width, 0.0, 1.0);
  double y = std::clamp((screen_y - top) / height, 0.0, 1.0);
  if (target_.window && target_.width > 0 && target_.height > 0) {
    RectF fitted = aspect_fit_rect(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                   static_cast<std::uint32_t>(target_.width),
                                   static_cast<std::uint32_t>(target_.height));
    if (fitted.width > 0 && fitted.height > 0) {
      x = (x * fitted.width + fitted.x) / target_.width;
      y = (y * fitted.height + fitted.y) / target_.height;
    }
  }
  if (type == "move" && std::abs(x - last_x_) < 0.001 && std::abs(y - last_y_) < 0.001) return;
  std::optional<std::string_view> cursor;
  if (last_cursor_ != shape) {
    cursor = shape;
    last_cursor_ = shape;
  }
  last_x_ = x;
  last_y_ = y;
  pointer_events_.push_back({scroll, now, type, x, y, button, cursor});
}

void InputTracker::record_key(std::int64_t now, std::uint32_t code, bool down) {
  std::lock_guard g(lock_);
  if (is_modifier_key(code)) {
    key_down_[code & 0xFF] = down;
    return;
  }
  if (paused_ || !keyboard_enabled_) return;
  auto any = [&](std::initializer_list<std::uint32_t> codes) {
    return std::any_of(codes.begin(), codes.end(), [&](std::uint32_t c) { return key_down_[c]; });
  };
  std::vector<std::string_view> modifiers;
  if (any({0x5B, 0x5C})) modifiers.push_back("meta");
  if (any({0x11, 0xA2, 0xA3})) modifiers.push_back("control");
  if (any({0x12, 0xA4, 0xA5})) modifiers.push_back("alt");
  if (any({0x10, 0xA0, 0xA1})) modifiers.push_back("shift");
  key_events_.push_back({virtual_key_name(code), std::move(modifiers), now, down ? "down" : "up", code});
}

void InputTracker::synchronize(std::int64_t now, std::uint64_t wall_clock) {
  std::lock_guard g(lock_);
  if (sync_instant_) return;
  sync_instant_ = now;
  wall_clock_start_ = wall_clock;
}

void InputTracker::pause(std::int64_t now) {
  std::lock_guard g(lock_);
  if (paused_) return;
  paused_ = true;
  pause_start_ = now;
}

void InputTracker::resume(std::int64_t now) {
  std::lock_guard g(lock_);
  if (!paused_) return;
  if (pause_start_) pause_spans_.emplace_back(*pause_start_, now);
  pause_start_.reset();
  paused_ = false;
}

double InputTracker::event_seconds(std::int64_t t) const {
  const std::int64_t s = *sync_instant_;
  if (t <= s) return 0;
  std::int64_t v = t - s;
  for (const auto& [a, b] : pause_spans_) {
    if (a < t && s < b) v -= std::min(t, b) - std::max(s, a);
  }
  return double(std::max<std::int64_t>(v, 0)) / 10'000'000.0;
}

std::expected<TrackFiles, ModuleError> InputTracker::build_track_files(double duration, std::int64_t now,
                                                                       std::uint64_t wall_now) {
  std::lock_guard g(lock_);
  if (paused_ && pause_start_) {
    pause_spans_.emplace_back(*pause_start_, now);
    pause_start_.reset();
    paused_ = false;
  }
  if (!sync_instant_) {
    return std::unexpected(
        ModuleError::capture_error("Input tracker was not synchronized to the first video frame"));
  }
  const std::string start_time = format_iso8601_utc(wall_clock_start_.value_or(wall_now));
  Json events = Json::array();
  for (const auto& e : pointer_events_) events.push_back(pointer_json(e, event_seconds(e.time)));
  std::optional<Json> keys;
  if (keyboard_enabled_) {
    keys = Json::array();
    for (const auto& e : key_events_) keys->push_back(key_json(e, event_seconds(e.time)));
  }
  return assemble_track_files(area_json(target_), std::move(events), std::move(keys), start_time, duration);
}

std::string InputTracker::take_journal_lines() {
  std::lock_guard g(lock_);
  if (!sync_instant_) return {};
  std::string out;
  const auto line = [&](const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
  };
  if (!journal_started_) {
    journal_started_ = true;
    line(Json{{"recordingArea", area_json(target_)},
              {"startTime", format_iso8601_utc(*wall_clock_start_)},
              {"keyboard", keyboard_enabled_}});
  }
  for (; journalled_pointer_ < pointer_events_.size(); ++journalled_pointer_) {
    const TrackedPointerEvent& e = pointer_events_[journalled_pointer_];
    line(Json{{"cursor", pointer_json(e, event_seconds(e.time))}});
  }
  for (; journalled_keys_ < key_events_.size(); ++journalled_keys_) {
    const TrackedKeyEvent& e = key_events_[journalled_keys_];
    line(Json{{"key", key_json(e, event_seconds(e.time))}});
  }
  return out;
}

InputTrackerHandle::~InputTrackerHandle() {
  if (tracker) (void)stop_input_hook(*this);
}

std::expected<std::unique_ptr<InputTrackerHandle>, ModuleError> start_input_tracker(InputTarget target,
                                                                                    bool keyboard) {
  auto handle = std::make_unique<InputTrackerHandle>();
  auto tracker = std::make_shared<InputTracker>(target, keyboard);
  {
    std::lock_guard g(registry().lock);
    if (registry().active.lock()) {
      return std::unexpected(ModuleError::invalid_state("Another input tracker is already active"));
    }
    registry().active = tracker;
  }
  auto source =
      platform::InputRecord::open(keyboard, target.window ? static_cast<std::uint32_t>(target.window_id) : 0);
  if (!source) {
    unregister(tracker);
    return std::unexpected(ModuleError::capture_error(source.error()));
  }
  std::shared_ptr<platform::InputRecord> shared_source(std::move(*source));
  auto health = make_channel<std::optional<std::string>>();
  auto started = platform::start_detached_thread(
      "recorder-input", [source = shared_source, sender = std::move(health.sender)]() mutable {
        auto result = source->run([&](const platform::RawInputEvent& e) {
          std::shared_ptr<InputTracker> active;
          {
            std::lock_guard g(registry().lock);
            active = registry().active.lock();
          }
          if (active) handle_raw(*active, e);
        });
        sender.send(result ? std::nullopt : std::optional<std::string>(result.error()));
      });
  if (!started) {
    unregister(tracker);
    return std::unexpected(ModuleError::capture_error("Input hook thread did not start"));
  }
  handle->tracker = tracker;
  handle->source = shared_source;
  handle->health.emplace(std::move(health.receiver));
  // The track opens with the pointer's position and shape at the start.
  if (auto at = platform::pointer_position()) {
    tracker->record_pointer(recording_clock_now(), at->x, at->y, "move", std::nullopt, std::nullopt,
                            cursor_shape_for_name(shared_source->cursor_name()),
                            shared_source->window_rect());
  }
  return handle;
}

std::optional<ModuleError> poll_input_health(InputTrackerHandle& handle) {
  if (!handle.health) return std::nullopt;
  if (!handle.ended) {
    auto message = handle.health->receive(std::chrono::milliseconds(0));
    if (!message) return std::nullopt;
    handle.ended = std::move(*message);
  }
  if (*handle.ended) return ModuleError::capture_error(**handle.ended);
  return ModuleError::capture_error("Input hook thread stopped unexpectedly");
}

std::expected<void, ModuleError> stop_input_hook(InputTrackerHandle& handle) {
  if (!handle.tracker) return {};
  std::optional<std::string> error;
  if (handle.source && handle.health) {
    handle.source->stop();
    if (!handle.ended) {
      // The thread's last message is its end, as a join would be.
      auto message = handle.health->receive();
      handle.ended = message ? std::move(*message) : std::optional<std::string>();
    }
    error = *handle.ended;
  }
  unregister(handle.tracker);
  handle.source.reset();
  handle.health.reset();
  if (error) return std::unexpected(ModuleError::capture_error(*error));
  return {};
}

}  // namespace kestrova
