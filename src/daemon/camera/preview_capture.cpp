/*
 * Runs the live camera preview: a reader thread opens the camera at the configured size, copies
 * each picture into a shared frame slot and posts repaints as UI tasks. Every start carries a
 * generation, and a start whose generation is no longer the current one is answered as cancelled
 * and must not touch the phase. While a recording holds the lease, a start opens no camera here
 * but shows the preview through the lease. Stopping sets a flag, wakes the reader and joins it;
 * replaced captures are stopped on a background thread.
 */
#include "daemon/camera/preview_capture.h"

#include <cstring>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "common/wire/wire.h"
#include "daemon/camera/camera_devices.h"
#include "daemon/camera/camera_format.h"
#include "daemon/camera/camera_preview_steps.h"
#include "daemon/camera/camera_reader_callback.h"
#include "daemon/camera/preview_window.h"
#include "platform/camera/camera_device.h"
#include "platform/io/wake_event.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {

// The reader's wait for the camera: the device's answers and a stop both signal one eventfd.
struct PreviewInterrupt {
  platform::WakeEvent wake;
};

namespace {

// One answered read, with the picture already copied out of the device's buffer.
struct ReadResult {
  bool failed = false;
  bool end_of_stream = false;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // none: no sample, or an empty one
};

// Passes answers from the device's callback to the reader thread: `on_read_sample` queues them
// under the lock and signals, `take` removes the oldest without waiting.
class PreviewSink final : public platform::CameraReaderSink {
 public:
  explicit PreviewSink(std::shared_ptr<PreviewInterrupt> interrupt) : interrupt_(std::move(interrupt)) {}

  void on_read_sample(const std::expected<void, platform::CameraReaderError>& status, std::uint32_t,
                      std::uint32_t stream_flags, std::int64_t, platform::CameraSample* sample) override {
    ReadResult result;
    result.failed = !status.has_value();
    result.end_of_stream = (stream_flags & platform::CameraEndOfStream) != 0;
    // The picture is copied before the lock is taken, so a large frame does not hold up `take`.
    if (status && sample) result.bytes = copy_picture(*sample);
    {
      std::lock_guard lock(lock_);
      results_.push_back(std::move(result));
    }
    // Signalled after the push, so a reader woken by it finds the result in the queue.
    interrupt_->wake.signal();
  }
  void on_flush(std::uint32_t) override {}

  std::optional<ReadResult> take() {
    std::lock_guard lock(lock_);
    if (results_.empty()) return std::nullopt;
    ReadResult r = std::move(results_.front());
    results_.pop_front();
    return r;
  }

 private:
  // The one copy of a frame; a bad or empty buffer is skipped.
  static std::shared_ptr<const std::vector<std::uint8_t>> copy_picture(platform::CameraSample& sample) {
    auto buffer = sample.contiguous_buffer();
    if (!buffer) return nullptr;
    auto data = (*buffer)->lock();
    if (!data) return nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> out;
    // The copy has to be made before the unlock below, as the data belongs to the device's buffer.
    if (data->data() != nullptr && !data->empty())
      out = std::make_shared<const std::vector<std::uint8_t>>(data->begin(), data->end());
    (void)(*buffer)->unlock();
    return out;
  }

  std::shared_ptr<PreviewInterrupt> interrupt_;
  std::mutex lock_;
  std::deque<ReadResult> results_;  // guarded by lock_
};

// The answer can be outdated as soon as the lock is released. Code that goes on to change the
// phase compares the generation again under the same lock, as `set_ready_for` does.
bool is_current(CameraPreviewShared& s, std::uint64_t generation) {
  std::lock_guard lock(s.phase_lock);
  return s.phase.generation == generation;
}

bool lease_held(CameraPreviewShared& s) {
  std::lock_guard lock(s.lease_lock);
  return s.lease.is_held();
}

// Sets ready for `generation`; false when it moved on.
bool set_ready_for(CameraPreviewShared& s, std::uint64_t generation) {
  std::lock_guard lock(s.phase_lock);
  if (s.phase.generation != generation) return false;
  s.phase.set_ready(true);
  return true;
}

// Clears starting, ready and visible when `generation` is current and no recording holds the camera.
bool clear_phase_if_own(CameraPreviewShared& s, std::uint64_t generation) {
  // Both locks are held, lease first and then phase, so that neither the lease nor the generation
  // can change between the tests and the clearing. Code that needs both at once must take them in
  // this order.
  std::lock_guard lease(s.lease_lock);
  if (s.lease.is_held()) return false;
  std::lock_guard phase(s.phase_lock);
  if (s.phase.generation != generation) return false;
  s.phase.set_ready(false);
  s.phase.visible = false;
  return true;
}

// While a recording holds the camera, a start of either outcome shows the recording's frames.
void lease_show(const std::shared_ptr<CameraPreviewShared>& shared, std::uint64_t generation,
                const std::optional<std::string>& request) {
  CameraPreviewShared& s = *shared;
  bool wanted = false;
  {
    std::lock_guard lock(s.lease_lock);
    if (!s.lease.is_held() || s.lease.generation != generation) return answer_preview_cancelled(request);
    wanted = s.lease.wanted;
  }
  const PreviewWindowSlot& slot = preview_window_slot();
  // Each step depends on the one before: the lease must want the preview, a window must exist, and
  // the generation must still be current when ready is set. If one fails, the request is answered
  // as cancelled.
  if (wanted && slot.present && set_ready_for(s, generation) &&
      show_preview_if_ready(slot.window, s, generation)) {
    if (request) Responder::send_success(*request, Json{{"visible", true}});
    return;
  }
  answer_preview_cancelled(request);
}

void ready_task(const std::shared_ptr<CameraPreviewShared>& shared, std::uint64_t generation,
                const std::optional<std::string>& request) {
  CameraPreviewShared& s = *shared;
  // Checked again because a recording may have taken the camera between the posting of this task
  // and its run.
  if (lease_held(s)) return lease_show(shared, generation, request);
  bool ready = false;
  {
    std::lock_guard lock(s.phase_lock);
    ready = s.phase.generation == generation && s.phase.ready;
  }
  const PreviewWindowSlot& slot = preview_window_slot();
  // A phase that lost its ready state, or a missing window, is a camera error; a window that
  // merely declines to show below counts as a cancelled start.
  if (!ready || !slot.present) {
    return answer_preview_error(request, "CAMERA_ERROR", "Camera stopped before preview became visible");
  }
  if (show_preview_if_ready(slot.window, s, generation)) {
    if (request) Responder::send_success(*request, Json{{"visible", true}});
  } else {
    answer_preview_cancelled(request);
  }
}

// The reader thread's own copy of what it needs. `stop` and `interrupt` are shared with the
// `PreviewCapture`, which is how `stop_preview_capture` reaches the thread.
struct ReaderArgs {
  std::shared_ptr<CameraPreviewShared> shared;
  CameraPreviewConfig config;
  std::optional<std::string> request;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PreviewInterrupt> interrupt;
  std::uint64_t generation = 0;
};

// The reader's one report of how the start went.
void report_preview_start(const ReaderArgs& a, std::optional<std::string> error) {
  CameraPreviewShared& s = *a.shared;
  // The task copies what it uses, since it may run after the reader and its arguments are gone.
  auto queue_lease_show = [&] {
    post_preview_task(
        s, [shared = a.shared, g = a.generation, request = a.request] { lease_show(shared, g, request); });
  };
  if (lease_held(s)) return queue_lease_show();
  if (error) {
    // False means that a recording or a newer start owns the phase by now; the request still gets
    // its error, but the window is left alone.
    const bool cleared = clear_phase_if_own(s, a.generation);
    answer_preview_error(a.request, "CAMERA_ERROR", *error);
    if (cleared) {
      post_preview_task(
          s, [shared = a.shared, g = a.generation] { hide_preview_unless_lease_wants(*shared, g); });
    }
    return;
  }
  if (a.stop->load() || !is_current(s, a.generation)) {
    // The lease is looked at a second time because a recording that took the camera since the
    // first test can be the very reason for the stop.
    if (lease_held(s)) return queue_lease_show();
    return answer_preview_cancelled(a.request);
  }
  // Ready is set before the task is posted, because `ready_task` treats a phase that is not ready
  // as a camera that stopped.
  if (!set_ready_for(s, a.generation)) return answer_preview_cancelled(a.request);
  post_preview_task(
      s, [shared = a.shared, g = a.generation, request = a.request] { ready_task(shared, g, request); });
}

// Opens the camera at the configured size; the device and the sink its answers go to, or the error text.
struct OpenedCamera {
  // Declared ahead of the device so that it is destroyed after it: members go in reverse order.
  std::shared_ptr<PreviewSink> sink;
  std::unique_ptr<platform::CameraDevice> device;
};

std::expected<OpenedCamera, std::string> open_preview_camera(const ReaderArgs& a) {
  auto backend = platform::make_camera_backend();
  auto listed = backend->list_devices();
  if (!listed) return std::unexpected(listed.error());
  auto entry = select_camera_device(listable_camera_entries(std::move(*listed)), a.config.device_id,
                                    a.config.device_name);
  if (!entry) return std::unexpected(std::string(camera_selection_message(entry.error())));
  auto device = backend->open(*entry);
  if (!device) return std::unexpected(camera_error_text(device.error()));
  const auto [width, height] = preview_frame_size(a.config.resolution);
  std::vector<platform::CameraFormat> sized;
  for (const platform::CameraFormat& f : (*device)->native_formats()) {
    if (f.width == width && f.height == height) sized.push_back(f);
  }
  // Only the asked size will do: a bubble fed another size would crop a different picture.
  const auto format = choose_camera_format(sized, 30);
  const std::string refused = fmt::format("The camera cannot deliver {}x{} frames", width, height);
  if (!format) return std::unexpected(refused);
  auto sink = std::make_shared<PreviewSink>(a.interrupt);
  auto started = (*device)->start(*format, sink);
  if (!started) return std::unexpected(camera_error_text(started.error()));
  // The device reports the size it really started with, which is compared again because the frame
  // slot is labelled with the configured size, not a measured one.
  if (started->width != width || started->height != height) return std::unexpected(refused);
  return OpenedCamera{std::move(sink), std::move(*device)};
}

// Reports the start exactly once, whichever branch is taken, then reads until a stop, a failed
// read or the end of the stream, closes the camera and clears the phase if it is still its own.
void run_preview_reader(ReaderArgs a) {
  CameraPreviewShared& s = *a.shared;
  const auto [width, height] = preview_frame_size(a.config.resolution);
  auto opened = open_preview_camera(a);
  if (!opened) {
    report_preview_start(a, opened.error());
  } else if (a.stop->load()) {
    report_preview_start(a, std::string("Camera preview was cancelled"));
    // Destroys the camera and also makes the loop and the final clean-up below be skipped; the
    // report above has already dealt with the phase.
    opened = std::unexpected(std::string());
  } else {
    report_preview_start(a, std::nullopt);
  }
  // Shared with the posted tasks, which can outlive this thread.
  auto repaint_pending = std::make_shared<std::atomic<bool>>(false);
  while (opened && !a.stop->load()) {
    // One read is outstanding at a time: the next is requested only after the last was answered.
    // The wait below tries the queue before it sleeps and again after each wake, so a wake without
    // a result does no harm.
    opened->device->read_sample();
    std::optional<ReadResult> result;
    while (!(result = opened->sink->take()) && !a.stop->load()) a.interrupt->wake.wait();
    if (!result || result->failed || result->end_of_stream) break;
    // An answer without a picture is not an error; the loop simply asks for the next one.
    if (!result->bytes) continue;
    {
      std::lock_guard lock(s.frame_slot->lock);
      s.frame_slot->frame = PreviewFrame{result->bytes, result->bytes->size(), width, height};
    }
    // One repaint queued at most: the window paints the latest frame, nothing queues up behind it.
    if (!repaint_pending->exchange(true)) {
      post_preview_task(s, [shared = a.shared, repaint_pending] {
        // Cleared before painting: a frame that arrives during the paint then queues another
        // repaint. Cleared afterwards, that frame could stay unpainted until the next one came.
        repaint_pending->store(false);
        repaint_preview_window(*shared);
      });
    }
  }
  // Remembered here because the next line discards the value. A camera that never opened had its
  // phase handled by the start report.
  const bool opened_once = opened.has_value();
  opened = std::unexpected(std::string());  // closes the camera
  if (opened_once && clear_phase_if_own(s, a.generation)) {
    post_preview_task(s,
                      [shared = a.shared, g = a.generation] { hide_preview_unless_lease_wants(*shared, g); });
  }
}

// Stops a replaced capture off the UI thread, once the caller has let go of the transition lock.
void stop_in_background(std::shared_ptr<CameraPreviewShared> shared, PreviewCapture capture) {
  auto body = [shared, capture = std::make_shared<PreviewCapture>(std::move(capture))]() mutable {
    // Waits here until the caller has finished its transition. The join inside the stop can last
    // as long as the reader takes to notice the flag, and this thread bears that wait.
    std::lock_guard transition(shared->transition_lock);
    stop_preview_capture(std::move(*capture));
  };
  if (auto started = platform::start_detached_thread("", std::move(body)); !started) {
    // No thread to be had: its stop flag still ends the reader at its next wake.
  }
}

}  // namespace

// Width, then height; an unknown name falls back to 1280x720. The reader both demands this size of
// the camera and labels its frames with it, so the two cannot differ.
std::pair<std::uint32_t, std::uint32_t> preview_frame_size(const std::string& resolution) {
  if (resolution == "4k") return {3840, 2160};
  if (resolution == "1080p") return {1920, 1080};
  if (resolution == "480p") return {640, 480};
  return {1280, 720};
}

void answer_preview_cancelled(const std::optional<std::string>& request) {
  answer_preview_error(request, "CAMERA_CANCELLED", "Camera preview was replaced");
}

void answer_preview_error(const std::optional<std::string>& request, std::string_view code,
                          std::string_view message) {
  // A start without a request, such as the restart after a recording, has nobody to answer.
  if (request) Responder::send_error(*request, code, message);
}

// Checks the generation, resets the phase, starts the reader and stores the capture in the shared
// slot. The outcome is reported later by the reader, except for failures met here, which are
// answered at once.
void start_preview_capture(const std::shared_ptr<CameraPreviewShared>& shared,
                           const CameraPreviewConfig& config, std::uint64_t generation,
                           std::optional<std::string> request) {
  CameraPreviewShared& s = *shared;
  bool lease = false;
  {
    std::lock_guard held(s.lease_lock);
    lease = s.lease.is_held();
    if (lease) {
      if (s.lease.generation != generation) return answer_preview_cancelled(request);
      // Set under the lease lock, and read by `lease_show` to decide whether the recording's
      // frames are to be shown.
      s.lease.wanted = true;
    }
  }
  bool was_visible = false;
  {
    std::lock_guard phase(s.phase_lock);
    if (s.phase.generation != generation) return answer_preview_cancelled(request);
    was_visible = s.phase.visible;
    // Under a lease the phase is not reset to starting, as no camera is going to be opened here.
    if (!lease) {
      s.phase.set_ready(false);
      s.phase.visible = false;
      s.phase.starting = true;
    }
  }
  // A hidden preview loses its old picture, so that it does not reappear with a stale one; a
  // visible one keeps its picture until the new capture delivers.
  if (!was_visible) {
    std::lock_guard slot(s.frame_slot->lock);
    s.frame_slot->frame.reset();
  }
  if (lease) return lease_show(shared, generation, request);

  auto wake = platform::WakeEvent::create();
  if (!wake) {
    // Takes back the starting state set above, unless a newer start or a recording owns the phase.
    clear_phase_if_own(s, generation);
    return answer_preview_error(
        request, "CAMERA_ERROR",
        fmt::format("Failed to start the camera preview: {}", std::strerror(wake.error())));
  }
  PreviewCapture capture;
  capture.generation = generation;
  capture.interrupt = std::make_shared<PreviewInterrupt>(PreviewInterrupt{std::move(*wake)});
  ReaderArgs args{shared, config, request, capture.stop, capture.interrupt, generation};
  auto reader = platform::start_joinable_thread(
      "", [args = std::move(args)]() mutable { run_preview_reader(std::move(args)); });
  if (!reader) {
    clear_phase_if_own(s, generation);
    return answer_preview_error(request, "CAMERA_ERROR", reader.error());
  }
  capture.reader = std::move(*reader);
  std::optional<PreviewCapture> replaced;
  {
    std::lock_guard slot(s.capture_lock);
    // Only the swap happens under the lock; the old capture is stopped outside it, since that
    // means joining a thread.
    replaced = std::exchange(s.capture, std::move(capture));
  }
  if (replaced) stop_in_background(shared, std::move(*replaced));
  // The generation may have moved on before this capture was in the slot, where a stop could not
  // have found it. It is taken out again, but only if the slot still holds this one and not a
  // successor's.
  if (!is_current(s, generation)) {
    std::optional<PreviewCapture> ours;
    {
      std::lock_guard slot(s.capture_lock);
      if (s.capture && s.capture->generation == generation) ours = std::exchange(s.capture, std::nullopt);
    }
    if (ours) stop_in_background(shared, std::move(*ours));
  }
}

void stop_preview_capture(PreviewCapture capture) {
  // The flag goes before the signal: a reader woken first could still see false and go back to
  // waiting. The call blocks until the reader has returned.
  capture.stop->store(true);
  if (capture.interrupt) capture.interrupt->wake.signal();
  capture.reader.join();
}

void restart_preview_after_recording(const std::shared_ptr<CameraPreviewShared>& shared,
                                     std::uint64_t generation) {
  CameraPreviewShared& s = *shared;
  // Nothing to restart while a recording still holds the camera, after a newer generation has
  // begun, or, below, when a capture is already running.
  if (lease_held(s) || !is_current(s, generation)) return;
  {
    std::lock_guard slot(s.capture_lock);
    if (s.capture) return;
  }
  CameraPreviewConfig config;
  {
    std::lock_guard lock(s.config_lock);
    config = s.config;
  }
  bool protection = preview_window_slot().content_protection;
  if (!ensure_preview_window(shared, std::nullopt, std::nullopt, config.mirrored, protection)) return;
  // Held for the whole start. A replaced capture is stopped on another thread that needs this same
  // lock, so it waits until this function returns.
  std::lock_guard transition(s.transition_lock);
  start_preview_capture(shared, config, generation, std::nullopt);
}

}  // namespace kestrova
