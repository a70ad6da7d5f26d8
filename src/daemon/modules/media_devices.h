#pragma once
// "media-devices": the microphones (PulseAudio sources that are not monitors) and cameras (V4L2 capture
// nodes) with their defaults, and a live microphone level test that emits "media-devices:mic-level" at
// most twenty times a second (a level each 50 ms of sound, sent 50 ms apart on every source).
//
// Thread: `handle` runs on the request thread and never waits for the sound server, which may stop
// answering: "list" and "startMicTest" are answered by a detached worker (opening gives up after 5 s).
// The level worker ends by itself once its stop flag is set ("stopMicTest", a new test, the module
// going); the flag and its events are all it shares. "stopMicTest" is answered from a thread of its own
// once the worker has sent its final level 0 (3 s at most), and no level follows the answer.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/router/router.h"
#include "common/sync/channel.h"

namespace kestrova {

using EventSender = std::function<void(std::string_view event, std::optional<Json> data)>;

// (20 log10(max(rms, 0.0001)) + 60) / 60 in [0, 1]: -60 dBFS and below is 0, full scale 1.
[[nodiscard]] double mic_level_of_rms(float rms);

// A level worker's events: once closed (the stop answered), it sends nothing more. Any thread.
class MicTestEvents {
 public:
  explicit MicTestEvents(EventSender send_event) : send_event_(std::move(send_event)) {}
  void send(double level);
  // Runs `last` (the stop's answer) and ends the events, so nothing is sent after it.
  void close(const std::function<void()>& last);

 private:
  const EventSender send_event_;
  std::mutex lock_;
  bool closed_ = false;  // guarded by lock_
};

class MediaDevicesModule final : public DaemonModule {
 public:
  explicit MediaDevicesModule(EventSender send_event);
  ~MediaDevicesModule() override;  // stops a running test
  [[nodiscard]] std::string_view name() const override { return "media-devices"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  void stop_mic_test();
  HandlerOutcome answer_stop(const std::string& id);

  EventSender send_event_;
  // Request thread only: the running test's stop flag, what closes when its worker has ended, and its
  // events (shut once a stop is answered).
  std::shared_ptr<std::atomic<bool>> test_stop_;
  std::shared_ptr<ChannelReceiver<bool>> test_ended_;
  std::shared_ptr<MicTestEvents> test_events_;
};

}  // namespace kestrova
