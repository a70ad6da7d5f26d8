#pragma once
// "media-devices": the microphones (PulseAudio sources that are not monitors) and cameras (V4L2 capture
// nodes) with their defaults, and a live microphone level test that emits "media-devices:mic-level" at
// most twenty times a second.
//
// Thread: `handle` runs on the request thread and never waits for the sound server, which may stop
// answering: "list" and "startMicTest" are answered by a detached worker (opening gives up after 5 s).
// The level worker ends by itself once its stop flag is set ("stopMicTest", a new test, the module
// going); the flag and the event sender are all it shares.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/json/json.h"
#include "common/router/router.h"
#include "common/sync/channel.h"

namespace kestrova {

using EventSender = std::function<void(std::string_view event, std::optional<Json> data)>;

// (20 log10(max(rms, 0.0001)) + 60) / 60 in [0, 1]: -60 dBFS and below is 0, full scale 1.
[[nodiscard]] double mic_level_of_rms(float rms);

class MediaDevicesModule final : public DaemonModule {
 public:
  explicit MediaDevicesModule(EventSender send_event);
  ~MediaDevicesModule() override;  // stops a running test
  [[nodiscard]] std::string_view name() const override { return "media-devices"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  void stop_mic_test();

  EventSender send_event_;
  // Request thread only: the running test's stop flag, and what closes when its worker has ended.
  std::shared_ptr<std::atomic<bool>> test_stop_;
  std::shared_ptr<ChannelReceiver<bool>> test_ended_;
};

}  // namespace kestrova
