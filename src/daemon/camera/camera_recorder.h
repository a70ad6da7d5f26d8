#pragma once
// A recording's camera track: a worker thread of its own opens the chosen camera, places its frames on
// the screen's clock (`CameraTimeline`), encodes them to H.264 in ".camera.kestrova-partial.mp4" and, at
// the end, writes ".camera.kestrova-partial.json"; finishing hands both over for publishing as
// "camera.mov" and "camera.json". The recording worker drives it through `CameraRecorder` and reads its
// health; one queue serialises the commands and the reader's events, so the worker takes no lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/sync/channel.h"
#include "daemon/camera/camera_reader_callback.h"
#include "daemon/tracks/recording_tracks.h"
#include "daemon/ui/ui_thread.h"
#include "platform/camera/camera_device.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {

struct CameraRecordingOptions {
  std::string project_folder;  // must exist
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::uint32_t frame_rate = 30;  // the recording's, 1 to 240
  bool enabled = true;            // visible from the start of the track
};

// The controller, owned by the recording worker (or, at stop, its finisher). Every call blocks its
// caller until the camera worker answers: at most 30 s, except `start` and `finish`, which the worker's
// own deadlines bound.
class CameraRecorder final : public RecordingTrack {
 public:
  // Starts the worker and waits for the first camera frame. `post_ui` queues the bubble's repaints on the
  // daemon UI thread (none: no repaint is asked).
  [[nodiscard]] static std::expected<std::unique_ptr<CameraRecorder>, ModuleError> start(
      const CameraRecordingOptions& options, std::shared_ptr<platform::CameraBackend> backend,
      std::function<void(UiTask)> post_ui = {});
  ~CameraRecorder() override;  // abandons the track unless it was finished

  std::optional<ModuleError> poll_health() override;
  std::expected<void, ModuleError> pause() override;
  std::expected<void, ModuleError> resume() override;
  std::expected<void, ModuleError> synchronize(const SyncAnchor& anchor) override;
  std::expected<void, ModuleError> set_enabled(bool enabled) override;
  // Stops the camera, finalises the video and writes the metadata; the two staged files (video, then
  // metadata), or the error with the files removed. `duration` is the screen's; the track keeps its own,
  // which for a camera that failed ends at its last frame.
  std::expected<std::vector<RecordingAsset>, ModuleError> finish(double duration) override;
  void abandon() override;

 private:
  CameraRecorder(ChannelSender<CameraWorkerMessage> commands, ChannelReceiver<ModuleError> health,
                 platform::JoinableThread thread)
      : commands_(std::move(commands)), health_(std::move(health)), thread_(std::move(thread)) {}
  // Sends the message `make` builds around a fresh reply channel and waits 30 s for the answer.
  template <class MakeMessage>
  std::expected<void, ModuleError> command(MakeMessage make, const char* late);

  std::optional<ChannelSender<CameraWorkerMessage>> commands_;  // none once finished or abandoned
  ChannelReceiver<ModuleError> health_;
  platform::JoinableThread thread_;
};

}  // namespace kestrova
