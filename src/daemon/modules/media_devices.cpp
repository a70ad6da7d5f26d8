#include "daemon/modules/media_devices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

#include "common/contract/requests.h"
#include "common/sync/channel.h"
#include "daemon/camera/camera_devices.h"
#include "daemon/recorder/audio_recording.h"
#include "platform/audio/pulse_audio.h"
#include "platform/camera/camera_device.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

Json device_json(const std::string& id, const std::string& label) {
  return Json{{"id", id}, {"label", label}};
}

}  // namespace

void MicTestEvents::send(double level) {
  std::lock_guard g(lock_);
  if (!closed_) send_event_("media-devices:mic-level", Json{{"level", level}});
}

void MicTestEvents::close(const std::function<void()>& last) {
  std::lock_guard g(lock_);
  closed_ = true;
  last();
}

namespace {

constexpr auto kLevelWindow = std::chrono::milliseconds(50);
// How long "stopMicTest" waits for the worker's final level 0 before it answers all the same (a worker
// still opening a device on a sound server that stopped answering); no level is sent after the answer.
constexpr auto kStopAnswerLimit = std::chrono::seconds(3);
// Levels measured and not yet sent, at most: a source that delivers faster than the meter sends loses
// its oldest levels, not the meter's pace.
constexpr std::size_t kMostPendingLevels = 40;

// Measures the microphone until `stop` is set or the device fails; a final level 0 either way.
// `id` is the "startMicTest" request's, answered once the device opened or failed.
//
// A level is the RMS of 50 ms of sound, and one is sent every 50 ms at most. A live microphone hands
// its sound over in the 50 ms fragments asked for; a source with a fixed latency of its own (seconds, as
// a generated sine) hands over a whole block at once: its levels are sent 50 ms apart over the time
// the block lasts, so the meter moves on every source.
void run_mic_level_worker(const std::string& id, const AudioDeviceSelection& selection,
                          const std::atomic<bool>& stop, MicTestEvents& events) {
  auto device = open_audio_capture_device(AudioSourceKind::Microphone, selection);
  if (!device) {
    Responder::send_error(id, "MIC_TEST_ERROR", device.error().message);
    return;
  }
  Responder::send_success(id, Json{{"running", true}});
  const CaptureFormat format = device->format;
  using Clock = std::chrono::steady_clock;
  const std::uint64_t window_samples =
      std::max<std::uint64_t>(1, std::uint64_t{format.sample_rate} * format.channels / 20);
  std::deque<double> pending;
  auto next_send = Clock::now();
  std::uint64_t count = 0;
  double sum = 0;
  auto add = [&](double square) {
    sum += square;
    if (++count < window_samples) return;
    if (pending.size() == kMostPendingLevels) pending.pop_front();
    pending.push_back(mic_level_of_rms(static_cast<float>(std::sqrt(sum / static_cast<double>(count)))));
    count = 0;
    sum = 0;
  };
  while (!stop.load()) {
    const auto now = Clock::now();
    if (!pending.empty() && now >= next_send) {
      events.send(pending.front());
      pending.pop_front();
      // 50 ms after the last one; after a pause, from now, so no burst makes up for it.
      next_send = std::max(next_send + kLevelWindow, now - kLevelWindow / 2);
      continue;
    }
    const auto until_send = std::chrono::ceil<std::chrono::milliseconds>(next_send - now).count();
    const int wait = pending.empty() ? 100 : static_cast<int>(std::clamp<std::int64_t>(until_send, 1, 100));
    bool failed = false;
    auto read = device->stream->read(wait, [&](const platform::AudioFragment& f) {
      const auto frames = static_cast<std::uint32_t>(f.bytes / format.block_align);
      if (!f.data) {
        for (std::uint64_t i = 0; i < std::uint64_t{frames} * format.channels; ++i) add(0);
        return true;
      }
      const std::span<const std::uint8_t> data(f.data, f.bytes);
      for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < format.channels; ++c) {
          auto v = read_capture_sample(data, i, c, format);
          if (!v) {
            failed = true;
            return false;
          }
          add(double(*v) * *v);
        }
      }
      return true;
    });
    if (!read || failed) break;
  }
  device->stream.reset();
  events.send(0);
}

// The microphones and cameras of `kinds` (all when empty), with their defaults.
Json list_devices(const std::vector<MediaDeviceKind>& kinds) {
  auto wants = [&](MediaDeviceKind kind) {
    return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  Json result = Json::object();
  if (wants(MediaDeviceKind::Microphone)) {
    Json microphones = Json::array();
    std::optional<std::string> default_id;
    // A sound server that cannot be reached lists no microphones.
    if (auto sources = platform::list_audio_sources()) {
      for (const auto& s : sources->sources) {
        if (s.monitor || s.name.empty() || blank(s.description)) continue;
        microphones.push_back(device_json(s.name, s.description));
      }
      auto is_default = [&](const platform::AudioSourceInfo& s) { return s.name == sources->default_source; };
      auto found = std::find_if(sources->sources.begin(), sources->sources.end(), is_default);
      if (!sources->default_source.empty() && found != sources->sources.end() && !found->monitor) {
        default_id = sources->default_source;
      }
    }
    result["microphones"] = std::move(microphones);
    if (default_id) result["defaultMicrophoneId"] = *default_id;
  }
  if (wants(MediaDeviceKind::Camera)) {
    Json cameras = Json::array();
    // A listing that fails is an empty list.
    auto listed = platform::make_camera_backend()->list_devices();
    const auto found =
        listable_camera_entries(listed ? std::move(*listed) : std::vector<CameraDeviceEntry>{});
    for (const auto& c : found) cameras.push_back(device_json(c.id, c.name));
    result["cameras"] = std::move(cameras);
    if (!found.empty()) result["defaultCameraId"] = found.front().id;
  }
  return result;
}

}  // namespace

double mic_level_of_rms(float rms) {
  const double db = 20.0 * std::log10(std::max(static_cast<double>(rms), 0.0001));
  return std::clamp((db + 60.0) / 60.0, 0.0, 1.0);
}

MediaDevicesModule::MediaDevicesModule(EventSender send_event) : send_event_(std::move(send_event)) {}

MediaDevicesModule::~MediaDevicesModule() {
  stop_mic_test();
}

void MediaDevicesModule::stop_mic_test() {
  if (!test_stop_) return;
  test_stop_->store(true);
  test_stop_.reset();
}

HandlerOutcome MediaDevicesModule::answer_stop(const std::string& id) {
  if (!test_events_) return HandlerOutcome::result(Json{{"running", false}});
  // The worker ends within one read of the sound server once told to stop; its final level 0, then the
  // answer, then nothing. The wait is on a thread of its own and bounded: the request loop goes on.
  auto answer = [id, events = test_events_, ended = test_ended_] {
    (void)ended->receive(kStopAnswerLimit);  // closed when the worker has ended
    events->close([&] { Responder::send_success(id, Json{{"running", false}}); });
  };
  if (!platform::start_detached_thread("", answer)) {
    test_events_->close([] {});
    return HandlerOutcome::result(Json{{"running", false}});
  }
  return HandlerOutcome::deferred();
}

HandlerOutcome MediaDevicesModule::handle(const Request& request) {
  const Json params = request.params.value_or(Json::object());
  if (request.method == "list") {
    auto read = MediaDeviceListRequest::from_params(params);
    if (!read) return HandlerOutcome::error("INVALID_PARAMS", read.error());
    // The sound server may stop answering (it gives up after 5 s): the request loop never waits for it.
    auto listed = platform::start_detached_thread(
        "", [kinds = read->kinds, id = request.id] { Responder::send_success(id, list_devices(kinds)); });
    // Without a thread the list is made here, as before.
    if (!listed) return HandlerOutcome::result(list_devices(read->kinds));
    return HandlerOutcome::deferred();
  }
  if (request.method == "startMicTest") {
    auto read = MicrophoneTestRequest::from_params(params);
    if (!read) return HandlerOutcome::error("INVALID_PARAMS", read.error());
    stop_mic_test();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    AudioDeviceSelection selection{true, read->device_id, read->device_name};
    // Opening waits on the sound server (up to 5 s): the worker answers, so the request loop goes on.
    // It ends by itself once told to stop, holding only the flag and its events.
    // Each worker waits for the one before it to end, so the old test's final level 0 comes first.
    auto ended = make_channel<bool>();
    auto events = std::make_shared<MicTestEvents>(send_event_);
    auto thread = platform::start_detached_thread(
        "", [id = request.id, selection, stop, events, previous = std::move(test_ended_),
             mine = std::make_shared<ChannelSender<bool>>(std::move(ended.sender))]() mutable {
          if (previous) (void)previous->receive();  // closed when that worker ends
          run_mic_level_worker(id, selection, *stop, *events);
          mine.reset();
        });
    if (!thread) return HandlerOutcome::error("MIC_TEST_ERROR", "Microphone level worker did not start");
    test_stop_ = std::move(stop);
    test_events_ = std::move(events);
    test_ended_ = std::make_shared<ChannelReceiver<bool>>(std::move(ended.receiver));
    return HandlerOutcome::deferred();
  }
  if (request.method == "stopMicTest") {
    stop_mic_test();
    return answer_stop(request.id);
  }
  return unknown_method_error(request.method);
}

}  // namespace kestrova
