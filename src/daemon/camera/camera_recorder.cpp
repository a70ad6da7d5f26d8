/*
 * Records one camera into a staged H.264 file and a metadata file, on a worker thread fed by one
 * queue. Recorder calls and reader events both arrive there as messages, so the track, its
 * timeline and its failure need no lock. start() returns once the first frame with pixels has
 * come, and queued frames are written when synchronize() ties them to the screen. finish()
 * completes both files and returns their staged and final names, while a shutdown or failed stop
 * deletes the staged ones.
 */
#include "daemon/camera/camera_recorder.h"

#include <deque>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "common/json/json.h"
#include "daemon/camera/camera_devices.h"
#include "daemon/camera/camera_format.h"
#include "daemon/camera/camera_preview_lease.h"
#include "daemon/camera/camera_timeline.h"
#include "daemon/capture/image_files.h"
#include "platform/fs/atomic_file.h"
#include "platform/media/h264_file_writer.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Message = CameraWorkerMessage;

constexpr auto kFirstFrameWait = std::chrono::seconds(30);
// Used on both sides: how long a caller waits for a command's answer, and how long the idle worker
// sleeps before it looks at its queue again.
constexpr auto kCommandWait = std::chrono::seconds(30);
constexpr auto kFlushWait = std::chrono::seconds(5);
// Frames kept while the track waits for its tie to the screen. A ninth one pushes out the oldest.
constexpr std::size_t kPendingFrames = 8;

// Whole 100 ns units of the steady clock, rounded down: 1,234,567 ns gives 12,345.
std::int64_t monotonic_100ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
}

// A file left by an earlier run under a staged name: removed, or why it cannot be.
std::expected<void, ModuleError> remove_stale_staged_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link whose target is gone still counts as a file
  // to remove.
  if (!fs::exists(fs::symlink_status(path, ec)) || ec) return {};
  // A false result without an error means the file vanished in the meantime, which is just as
  // good.
  if (!fs::remove(path, ec) && ec) {
    return std::unexpected(
        ModuleError::capture_error(fmt::format("Failed to replace camera temporary file: {}", ec.message())));
  }
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Owns the open camera, the writer and the staged files. Unless `finished` is set, destroying the
// track deletes both staged files, so dropping it is how a recording is abandoned.
struct CameraTrack {
  std::string device_id, device_name;
  fs::path staged_video, staged_metadata, video, metadata;
  std::unique_ptr<platform::CameraDevice> device;
  std::unique_ptr<platform::H264FileWriter> writer;
  std::uint32_t width = 0, height = 0;
  std::uint32_t frame_rate = 0;
  std::int64_t frame_duration = 1;
  std::deque<Message::Frame> pending;
  std::optional<CameraTimeline> timeline;
  // Set by CameraWorker::finish() once both staged files are complete; from then on they belong to
  // whoever publishes them.
  bool finished = false;

  CameraTrack() = default;
  CameraTrack(const CameraTrack&) = delete;
  CameraTrack& operator=(const CameraTrack&) = delete;
  ~CameraTrack() {
    device.reset();  // the camera stops before the writer goes
    writer.reset();
    if (!finished) {
      if (!staged_video.empty()) remove_quietly(staged_video);
      if (!staged_metadata.empty()) remove_quietly(staged_metadata);
    }
  }
};

// Opens the chosen camera at its best format and the H.264 writer on the staged video.
std::expected<std::unique_ptr<CameraTrack>, ModuleError> open_camera_track(
    const CameraRecordingOptions& options, platform::CameraBackend& backend,
    const std::shared_ptr<platform::CameraReaderSink>& sink) {
  auto listed = backend.list_devices();
  if (!listed) return std::unexpected(ModuleError::configuration_error(listed.error()));
  auto entry = select_camera_device(listable_camera_entries(std::move(*listed)), options.device_id,
                                    options.device_name);
  if (!entry) {
    return std::unexpected(
        ModuleError::configuration_error(std::string(camera_selection_message(entry.error()))));
  }
  auto device = backend.open(*entry);
  if (!device) {
    return std::unexpected(ModuleError::configuration_error(
        fmt::format("Failed to open camera: {}", camera_error_text(device.error()))));
  }
  // The requested rate serves for the choice of format; the figures used for writing come from
  // what the camera reports after it starts.
  const auto format = choose_camera_format((*device)->native_formats(), options.frame_rate);
  if (!format)
    return std::unexpected(ModuleError::configuration_error("Camera has no supported video format"));

  auto track = std::make_unique<CameraTrack>();
  const fs::path folder(options.project_folder);
  track->video = folder / "camera.mov";
  track->metadata = folder / "camera.json";
  // Cleared before the staged paths are stored in the track, so an error here leaves its
  // destructor with nothing to delete.
  for (const fs::path& stale :
       {folder / ".camera.kestrova-partial.mp4", folder / ".camera.kestrova-partial.json"}) {
    if (auto removed = remove_stale_staged_file(stale); !removed) return std::unexpected(removed.error());
  }
  track->staged_video = folder / ".camera.kestrova-partial.mp4";
  track->staged_metadata = folder / ".camera.kestrova-partial.json";
  track->device_id = entry->id;
  track->device_name = entry->name;
  track->frame_rate = options.frame_rate;

  auto active = (*device)->start(*format, sink);
  if (!active) {
    return std::unexpected(ModuleError::configuration_error(fmt::format(
        "Camera cannot provide RGB video at the selected format: {}", camera_error_text(active.error()))));
  }
  // Checked again because the started format may differ from the chosen one, and the rate
  // calculation below divides by its denominator.
  if (!is_usable_camera_format(*active)) {
    return std::unexpected(
        ModuleError::configuration_error("Camera format has invalid dimensions or frame rate"));
  }
  // Until here the device belongs to the local variable, so the error returns above close the
  // camera without the track.
  track->device = std::move(*device);
  track->width = active->width;
  track->height = active->height;
  track->frame_duration = camera_frame_duration(*active);

  platform::H264FileConfig config;
  config.path = track->staged_video.string();
  config.width = active->width;
  config.height = active->height;
  // The encoder's nominal rate; every frame carries its own time.
  config.frame_rate = std::max<std::uint32_t>(
      1, (active->rate_numerator + active->rate_denominator / 2) / active->rate_denominator);
  // 1280x720 is 921,600 pixels, which gives 7,372,800 bits per second.
  config.bitrate = camera_bitrate(active->width, active->height);
  auto writer = platform::H264FileWriter::open(config);
  if (!writer) {
    return std::unexpected(
        ModuleError::capture_error(fmt::format("Failed to create camera H.264 writer: {}", writer.error())));
  }
  track->writer = std::move(*writer);
  track->timeline.emplace(track->frame_duration, options.enabled);
  return track;
}

// Lives on the worker thread. run() takes the preview's lease, opens the track, waits for the
// first frame and then handles messages until one of them ends the worker. handle() passes a
// message to the matching on(), whose true result means stop. The destructor closes the camera
// before it gives the lease back.
class CameraWorker {
 public:
  CameraWorker(CameraRecordingOptions options, std::function<void(UiTask)> post_ui,
               std::shared_ptr<platform::CameraBackend> backend, ChannelReceiver<Message> messages,
               ChannelSender<Message> callback_end,
               ChannelSender<std::expected<void, ModuleError>> start_reply, ChannelSender<ModuleError> health)
      : options_(std::move(options)),
        post_ui_(std::move(post_ui)),
        backend_(std::move(backend)),
        messages_(std::move(messages)),
        callback_end_(std::move(callback_end)),
        start_reply_(std::move(start_reply)),
        health_(std::move(health)) {}
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;
  ~CameraWorker() {
    track_.reset();  // the camera is closed before the preview may have it back
    if (lease_) {
      // Restarting the preview's own capture is the preview module's task; it sees the lease ended.
      (void)release_preview_lease(*lease_);
    }
  }

  void run() {
    // The sender moves to the callback and the worker keeps none, since one held here would stop
    // the queue from ever closing.
    auto callback = std::make_shared<CameraReaderCallback>(std::move(*callback_end_));
    callback_end_.reset();
    // Taken before the camera is opened, because the preview's own capture may still be using the
    // device.
    auto lease = take_preview_lease(camera_preview_shared());
    if (!lease) return answer_start(std::unexpected(lease.error()));
    lease_ = std::move(*lease);
    auto opened = open_camera_track(options_, *backend_, callback);
    callback.reset();  // the device holds the sink from here on
    if (!opened) return answer_start(std::unexpected(opened.error()));
    track_ = std::move(*opened);
    track_->device->read_sample();

    const auto deadline = std::chrono::steady_clock::now() + kFirstFrameWait;
    // Ends when a frame with pixels makes on(Frame) answer the start, which empties start_reply_.
    while (start_reply_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        return answer_start(
            std::unexpected(ModuleError::start_failed("Timed out waiting for the first camera frame")));
      }
      // The cast drops fractions of a millisecond: with 0.4 ms left it gives 0, and the added 1 ms
      // avoids looping with zero waits until the deadline.
      auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1));
      if (!message) {
        if (closed_) {
          return answer_start(
              std::unexpected(ModuleError::start_failed("Camera worker event channel disconnected")));
        }
        continue;
      }
      // Also true when the reader fails or a shutdown comes before the first frame.
      if (handle(std::move(*message))) return;
    }
    for (;;) {
      auto message = next(kCommandWait);
      if (!message) {
        // Running out of time with no message is normal here, for example when a failed camera is
        // waiting for Stop.
        if (!closed_) continue;
        record_failure(ModuleError::capture_error("Camera worker event channel disconnected"));
        return;
      }
      if (handle(std::move(*message))) return;
    }
  }

 private:
  std::optional<Message> next(std::chrono::milliseconds wait) {
    // An empty result does not tell a timeout from a closed queue. The second call does, and it
    // also picks up a message that came in between.
    if (auto message = messages_.receive(wait)) return message;
    return messages_.try_receive(&closed_);
  }

  // Ends the start: success keeps the worker running, an error ends it with the track abandoned.
  void answer_start(std::expected<void, ModuleError> answer) {
    // The track goes before the answer, so the camera is closed and its staged files are removed
    // by the time the caller hears of the error.
    if (!answer) track_.reset();
    if (start_reply_) start_reply_->send(std::move(answer));
    // The empty reply also tells run() and fail() that the start is over.
    start_reply_.reset();
  }

  void record_failure(const ModuleError& error) {
    // The first failure is kept, so health_ gets at most one error and later ones, often mere
    // consequences, are dropped.
    if (failure_) return;
    failure_ = error;
    (void)health_.send(error);  // nobody listening any more is fine
  }

  // A failure while the start is pending ends the worker. Later it is reported once and the camera
  // stops; the frames written so far stay and are finished with the recording.
  bool fail(const ModuleError& error) {
    if (start_reply_) {
      answer_start(std::unexpected(error));
      return true;
    }
    record_failure(error);
    // Just the device is closed; the writer and timeline stay, because finish() can still complete
    // the file from the frames written so far.
    if (track_) track_->device.reset();
    return false;
  }

  // Reads are pulled one by one: run() asks for the first, and a handled frame asks for the next,
  // even if it had no bytes. The device must still be open, so callers check failure_ first.
  void request_frame() { track_->device->read_sample(); }

  // True when the worker ends.
  bool handle(Message message) {
    // Overload resolution picks the handler, so a message type added to the variant does not
    // compile until it has its own on().
    return std::visit([&](auto& m) { return on(m); }, message.value);
  }

  bool on(Message::Frame& frame) {
    // Frames already queued when the track failed still arrive here. The device may be closed by
    // then, so no new read may be asked for.
    if (failure_) return false;
    if (frame.bytes && !frame.bytes->empty()) {
      // Done before the frame can be moved into the pending queue, which would leave its bytes
      // empty.
      feed_preview_with(frame);
      const auto use = track_->timeline->on_frame(frame.sample_time, monotonic_100ns(frame.arrived_at));
      if (use == CameraTimeline::FrameUse::Queue) {
        // Keeps the newest frames, since the tie to the screen concerns the moments just before it
        // arrives.
        if (track_->pending.size() == kPendingFrames) track_->pending.pop_front();
        track_->pending.push_back(std::move(frame));
      } else if (use == CameraTimeline::FrameUse::Write) {
        if (auto written = write_frame(frame); !written) return fail(written.error());
      }
      // Any frame with pixels proves that the camera works, whether it was queued, written or
      // passed over.
      if (start_reply_) answer_start({});
    }
    request_frame();
    return false;
  }

  // The bubble stays live while the recording holds the camera; one repaint is pending at most.
  void feed_preview_with(const Message::Frame& frame) {
    // A short frame is left out of the bubble without an error; write_frame reports it if the
    // frame is due in the file.
    if (!lease_ || frame.bytes->size() < camera_frame_bytes(track_->width, track_->height)) return;
    if (!feed_preview(*lease_, {frame.bytes, frame.bytes->size(), track_->width, track_->height})) return;
    if (post_ui_) post_ui_(preview_lease_repaint_task(*lease_));
  }

  std::expected<void, ModuleError> write_frame(const Message::Frame& frame) {
    CameraTimeline& timeline = *track_->timeline;
    auto placed = timeline.place(frame.sample_time);
    if (!placed) return std::unexpected(placed.error());
    // The timeline has no place for this frame, which is a normal outcome: it is skipped and
    // counts as success.
    if (!*placed) return {};
    // A row is width * 4 bytes with no padding, so a 1280x720 frame needs at least 3,686,400
    // bytes.
    const std::uint64_t needed = std::uint64_t{track_->width} * track_->height * 4;
    if (!frame.bytes || frame.bytes->size() < needed) {
      return std::unexpected(ModuleError::capture_error("Camera returned an incomplete RGB frame"));
    }
    if (!track_->writer)
      return std::unexpected(ModuleError::capture_error("Camera H.264 writer is unavailable"));
    // A fragmented file starts at its first sample, whatever that sample's stamp: the first frame is
    // written at the track's start and held until the second, so every later frame keeps its place
    // against the screen.
    const std::int64_t file_time = timeline.anything_written() ? **placed : 0;
    if (auto done =
            track_->writer->write_frame(frame.bytes->data(), std::size_t{track_->width} * 4, file_time);
        !done) {
      return std::unexpected(
          ModuleError::capture_error(fmt::format("Failed to encode camera frame: {}", done.error())));
    }
    // Told after the writer has accepted the frame, and with its real place: a first frame placed
    // at 50,000 is stamped 0 in the file but recorded here as 50,000.
    timeline.written(**placed);
    return {};
  }

  bool on(Message::ReadFailed& m) { return fail(ModuleError::capture_error(m.message)); }
  bool on(Message::StreamEnded&) {
    return fail(ModuleError::capture_error("Camera stream ended during recording"));
  }
  // The flush that matters is taken off the queue by stop_reader() itself; one that gets here
  // needs no action.
  bool on(Message::Flushed&) { return false; }

  // Once the track has failed, the stored failure answers a tie to the screen, which cannot be made
  // any more; the other commands are accepted and change nothing: the track stays as it was.
  template <class Command, class Step>
  bool answer(Command& m, Step step) {
    if (failure_) {
      if constexpr (std::is_same_v<Command, Message::Synchronize>) {
        m.reply.send(std::unexpected(*failure_));
      } else {
        m.reply.send({});
      }
      return false;
    }
    // The reply leaves after the step has run, so the caller's next action sees its effect.
    m.reply.send(step());
    return false;
  }

  bool on(Message::Synchronize& m) {
    return answer(m, [&]() -> std::expected<void, ModuleError> {
      auto synced = track_->timeline->synchronize(m.anchor);
      if (synced) {
        // Frames that came before the tie are written oldest first, ahead of any newer frame,
        // because those are still behind this message in the queue. The first error stops the
        // loop.
        while (!track_->pending.empty()) {
          Message::Frame frame = std::move(track_->pending.front());
          track_->pending.pop_front();
          if (synced = write_frame(frame); !synced) break;
        }
      }
      // A failed tie other than a wrong state ends the track; the recording hears it in this answer.
      if (!synced && synced.error().code != "INVALID_STATE") failure_ = synced.error();
      // Marked after the pending frames are written, so a failed tie leaves the lease able to
      // restart the preview.
      if (synced && lease_) mark_preview_lease_synchronised(*lease_);
      return synced;
    });
  }
  bool on(Message::Pause& m) {
    // Just the timeline changes. The camera keeps reading and the bubble stays live during a
    // pause.
    return answer(m, [&] { return track_->timeline->pause(); });
  }
  bool on(Message::Resume& m) {
    return answer(m, [&] { return track_->timeline->resume(); });
  }
  bool on(Message::SetEnabled& m) {
    return answer(m, [&] { return track_->timeline->set_enabled(m.enabled); });
  }
  bool on(Message::Shutdown& m) {
    // Closes the camera and deletes the staged files before the reply, so abandon() does not
    // return ahead of the cleanup.
    track_.reset();
    m.reply.send({});
    return true;
  }

  bool on(Message::Stop& m) {
    auto result = finish();
    // A failed stop leaves no staged files behind; after a successful one the track is dropped
    // later with its files kept.
    if (!result) track_.reset();
    m.reply.send(std::move(result));
    return true;
  }

  // Stops the camera; waits a bounded time for the flush to come back, dropping what arrives meanwhile.
  void stop_reader() {
    // The device is already closed when the camera failed during the recording.
    if (!track_->device) return;
    track_->device->flush();
    const auto deadline = std::chrono::steady_clock::now() + kFlushWait;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1));
      if (!message) {
        if (closed_) break;
        continue;
      }
      // Other messages, late frames among them, are taken off the queue and discarded, so nothing
      // is written after the stop.
      if (std::holds_alternative<Message::Flushed>(message->value)) break;
    }
    // Reached after the flush, the time limit or a closed queue, so a camera that does not answer
    // delays the stop by about five seconds at most before it is closed.
    track_->device.reset();
  }

  // Needs a track that was tied to the screen and wrote at least one frame. The camera is stopped
  // first, then the video is completed, then the metadata is written. An error at any step leaves
  // `finished` false, so both staged files are deleted with the track.
  std::expected<std::vector<RecordingAsset>, ModuleError> finish() {
    CameraTimeline& timeline = *track_->timeline;
    // A camera that failed keeps the frames it wrote; without any there is nothing to keep.
    if (failure_ && !(timeline.synchronized() && timeline.anything_written()))
      return std::unexpected(*failure_);
    if (!timeline.synchronized()) {
      return std::unexpected(
          ModuleError::stop_failed("Camera was not synchronized to the first screen frame"));
    }
    if (!timeline.anything_written()) {
      return std::unexpected(ModuleError::stop_failed("Camera did not record a synchronized frame"));
    }
    stop_reader();
    if (!track_->writer)
      return std::unexpected(ModuleError::stop_failed("Camera H.264 writer is unavailable"));
    CameraMetadata meta;
    timeline.finish_into(meta);
    // The end time is passed on because the last frame has no successor to show how long it lasts.
    if (auto done = track_->writer->finish(timeline.end()); !done) {
      return std::unexpected(
          ModuleError::stop_failed(fmt::format("Failed to finalize camera recording: {}", done.error())));
    }
    // The writer is released before the files are handed over, so none of its resources stay tied
    // to the video.
    track_->writer.reset();
    meta.device_id = track_->device_id;
    meta.device_name = track_->device_name;
    meta.width = track_->width;
    meta.height = track_->height;
    meta.start_time = format_iso8601_utc(timeline.anchor()->wall_clock);
    // This is the rate the recording asked for, not the one the camera reported.
    meta.frame_rate = track_->frame_rate;
    const std::string text = to_pretty_json(camera_data_file_json(meta), 2) + "\n";
    if (auto written = platform::write_file_atomically(track_->staged_metadata, text); !written) {
      return std::unexpected(ModuleError::stop_failed(
          fmt::format("Failed to create camera metadata: {}", written.error().message)));
    }
    // Set after both files are complete, as it turns off their deletion.
    track_->finished = true;
    // Pairs of staged and final path. Nothing is renamed here, so camera.mov and camera.json do
    // not exist yet on account of this worker.
    return std::vector<RecordingAsset>{{track_->staged_video.string(), track_->video.string()},
                                       {track_->staged_metadata.string(), track_->metadata.string()}};
  }

  CameraRecordingOptions options_;
  std::function<void(UiTask)> post_ui_;
  std::shared_ptr<platform::CameraBackend> backend_;
  ChannelReceiver<Message> messages_;
  // Present until run() hands it to the reader callback.
  std::optional<ChannelSender<Message>> callback_end_;
  std::optional<ChannelSender<std::expected<void, ModuleError>>> start_reply_;  // none once answered
  ChannelSender<ModuleError> health_;
  std::optional<PreviewLease> lease_;   // the camera taken from the preview, until the worker ends
  std::unique_ptr<CameraTrack> track_;  // none before the camera opens and after the track ends
  std::optional<ModuleError> failure_;  // the first failure of the running track
  bool closed_ = false;                 // every sender of the queue is gone
};

}  // namespace

// Blocks until the worker has its first frame with pixels or has failed. The checks before the
// thread starts need no camera, so bad options leave the preview undisturbed.
std::expected<std::unique_ptr<CameraRecorder>, ModuleError> CameraRecorder::start(
    const CameraRecordingOptions& options, std::shared_ptr<platform::CameraBackend> backend,
    std::function<void(UiTask)> post_ui) {
  std::error_code ec;
  // With an error code passed in, a path that cannot be examined counts as no directory instead of
  // throwing.
  if (!fs::is_directory(options.project_folder, ec)) {
    return std::unexpected(ModuleError::configuration_error("Camera project directory does not exist"));
  }
  if (options.frame_rate < 1 || options.frame_rate > 240) {
    return std::unexpected(ModuleError::configuration_error("Camera frame rate must be between 1 and 240"));
  }
  if (!backend) return std::unexpected(ModuleError::configuration_error("No camera device found"));
  auto messages = make_channel<Message>();
  auto start_reply = make_channel<std::expected<void, ModuleError>>();
  auto health = make_channel<ModuleError>();
  auto thread = platform::start_joinable_thread(
      "camera-track",
      [options, post_ui = std::move(post_ui), backend = std::move(backend),
       receiver = std::move(messages.receiver), callback_end = ChannelSender<Message>(messages.sender),
       reply = std::move(start_reply.sender), health = std::move(health.sender)]() mutable {
        CameraWorker worker(std::move(options), std::move(post_ui), std::move(backend), std::move(receiver),
                            std::move(callback_end), std::move(reply), std::move(health));
        worker.run();
      });
  if (!thread) {
    return std::unexpected(
        ModuleError::start_failed(fmt::format("Failed to start the camera worker: {}", thread.error())));
  }
  // No time limit is given here; the worker limits the wait for frames to 30 seconds once the
  // camera has opened.
  auto answer = start_reply.receiver.receive();
  if (!answer || !*answer) {
    // Joined before returning, so the worker has given the preview's lease back and a new start is
    // not refused because of it.
    thread->join();
    if (!answer)
      return std::unexpected(ModuleError::start_failed("Camera worker stopped before the first frame"));
    return std::unexpected(answer->error());
  }
  return std::unique_ptr<CameraRecorder>(
      new CameraRecorder(std::move(messages.sender), std::move(health.receiver), std::move(*thread)));
}

CameraRecorder::~CameraRecorder() {
  abandon();
}

// Ends the worker without keeping a file. After finish() there is no command sender left and just
// the join runs, a second time, so join() has to accept a thread that was already joined.
void CameraRecorder::abandon() {
  if (commands_) {
    auto reply = make_channel<std::expected<void, ModuleError>>();
    // A failed send means the worker no longer receives, so there is no reply to wait for.
    if (commands_->send(Message{Message::Shutdown{std::move(reply.sender)}})) (void)reply.receiver.receive();
    commands_.reset();
  }
  thread_.join();
}

// Does not wait. An empty result means that no failure is queued, and an error is handed out once.
std::optional<ModuleError> CameraRecorder::poll_health() {
  return health_.try_receive();
}

// Sends one command with its own reply channel and waits for the answer. `make` runs before this
// returns, so the callers' lambdas may capture their arguments by reference.
template <class MakeMessage>
std::expected<void, ModuleError> CameraRecorder::command(MakeMessage make, const char* late) {
  if (!commands_) return std::unexpected(ModuleError::invalid_state("Camera is not recording"));
  auto reply = make_channel<std::expected<void, ModuleError>>();
  if (!commands_->send(make(std::move(reply.sender)))) {
    return std::unexpected(ModuleError::capture_error("Camera worker is unavailable"));
  }
  auto answer = reply.receiver.receive(kCommandWait);
  // A timeout does not take the command back: it stays in the queue and may still be carried out
  // after the caller got this error.
  if (!answer) return std::unexpected(ModuleError::capture_error(late));
  return *answer;
}

std::expected<void, ModuleError> CameraRecorder::synchronize(const SyncAnchor& anchor) {
  return command(
      [&](Message::Reply r) {
        return Message{Message::Synchronize{std::move(r), anchor}};
      },
      "Camera did not synchronize in time");
}
std::expected<void, ModuleError> CameraRecorder::pause() {
  return command([](Message::Reply r) { return Message{Message::Pause{std::move(r)}}; },
                 "Camera did not pause in time");
}
std::expected<void, ModuleError> CameraRecorder::resume() {
  return command([](Message::Reply r) { return Message{Message::Resume{std::move(r)}}; },
                 "Camera did not resume in time");
}
std::expected<void, ModuleError> CameraRecorder::set_enabled(bool enabled) {
  return command(
      [&](Message::Reply r) {
        return Message{Message::SetEnabled{std::move(r), enabled}};
      },
      "Camera did not switch in time");
}

// Ends the recording for good, whatever the result; the argument is not used.
std::expected<std::vector<RecordingAsset>, ModuleError> CameraRecorder::finish(double) {
  if (!commands_) return std::unexpected(ModuleError::invalid_state("Camera is not recording"));
  auto reply = make_channel<std::expected<std::vector<RecordingAsset>, ModuleError>>();
  const bool sent = commands_->send(Message{Message::Stop{std::move(reply.sender)}});
  // Dropped at once, so any later command is refused as not recording and the destructor sends no
  // shutdown.
  commands_.reset();
  if (!sent) {
    thread_.join();
    return std::unexpected(ModuleError::stop_failed("Camera worker is unavailable"));
  }
  auto answer = reply.receiver.receive();
  // Once joined, the worker has also closed the camera and released the preview's lease.
  thread_.join();
  if (!answer) return std::unexpected(ModuleError::stop_failed("Camera worker stopped before finalizing"));
  return std::move(*answer);
}

}  // namespace kestrova
