#include "daemon/modules/media_devices.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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

// Measures the microphone until `stop` is set or the device fails; a final level 0 either way.
// `id` is the "startMicTest" request's, answered once the device opened or failed.
void run_mic_level_worker(const std::string& id, const AudioDeviceSelection& selection,
                          const std::atomic<bool>& stop, const EventSender& send_event) {
  auto device = open_audio_capture_device(AudioSourceKind::Microphone, selection);
  if (!device) {
    Responder::send_error(id, "MIC_TEST_ERROR", device.error().message);
    return;
  }
  Responder::send_success(id, Json{{"running", true}});
  const CaptureFormat format = device->format;
  using Clock = std::chrono::steady_clock;
  auto window = Clock::now();
  std::uint64_t count = 0;
  double sum = 0;
  while (!stop.load()) {
    bool failed = false;
    auto read = device->stream->read(100, [&](const platform::AudioFragment& f) {
      const auto frames = static_cast<std::uint32_t>(f.bytes / format.block_align);
      if (!f.data) {
        count += std::uint64_t{frames} * format.channels;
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
          sum += double(*v) * *v;
          ++count;
        }
      }
      return true;
    });
    if (!read || failed) break;
    const auto now = Clock::now();
    if (count != 0 && now - window >= std::chrono::milliseconds(50)) {
      const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
      send_event("media-devices:mic-level", Json{{"level", mic_level_of_rms(rms)}});
      window = now;
      count = 0;
      sum = 0;
    }
  }
  device->stream.reset();
  send_event("media-devices:mic-level", Json{{"level", 0}});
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
    // It ends by itself once told to stop, holding only the flag and the event sender.
    // Each worker waits for the one before it to end, so the old test's final level 0 comes first.
    auto ended = make_channel<bool>();
    auto thread = platform::start_detached_thread(
        "", [id = request.id, selection, stop, send = send_event_, previous = std::move(test_ended_),
             mine = std::make_shared<ChannelSender<bool>>(std::move(ended.sender))]() mutable {
          if (previous) (void)previous->receive();  // closed when that worker ends
          run_mic_level_worker(id, selection, *stop, send);
          mine.reset();
        });
    if (!thread) return HandlerOutcome::error("MIC_TEST_ERROR", "Microphone level worker did not start");
    test_stop_ = std::move(stop);
    test_ended_ = std::make_shared<ChannelReceiver<bool>>(std::move(ended.receiver));
    return HandlerOutcome::deferred();
  }
  if (request.method == "stopMicTest") {
    stop_mic_test();
    return HandlerOutcome::result(Json{{"running", false}});
  }
  return unknown_method_error(request.method);
}

}  // namespace kestrova
