#include "platform/audio/audio_playback.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {

namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr std::uint32_t kBufferMs = 40;  // short: a click plays when it is queued, not a second later

// The stream and its loop. The loop's thread holds `lock_` except while it polls, so any other thread that
// takes `lock_` may touch the PulseAudio objects; it wakes the loop afterwards so what it asked is sent.
class PulsePlayback final : public AudioPlayback {
 public:
  PulsePlayback() = default;
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  ~PulsePlayback() override {
    {
      std::lock_guard hold(lock_);
      if (thread_.joinable()) pa_mainloop_quit(loop_, 0);
    }
    thread_.join();
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  std::expected<void, std::string> open(std::uint32_t rate, std::uint32_t channels, const std::string& name) {
    frame_samples_ = channels;
    loop_ = pa_mainloop_new();
    if (!loop_) return std::unexpected(std::string("Failed to create the PulseAudio main loop"));
    pa_mainloop_set_poll_func(loop_, &PulsePlayback::poll_unlocked, this);
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Kestrova");
    if (!context_) return std::unexpected(std::string("Failed to create the PulseAudio context"));
    pa_context_set_state_callback(context_, &PulsePlayback::on_change, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return context_error();
    auto thread = start_joinable_thread("audio-output", [this] { run(); });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);

    std::unique_lock hold(lock_);
    if (auto ready = wait_until(hold,
                                [&] {
                                  return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                                         pa_context_get_state(context_) == PA_CONTEXT_READY;
                                });
        !ready) {
      return ready;
    }
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return context_error();

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(channels)};
    stream_ = pa_stream_new(context_, name.c_str(), &spec, nullptr);
    if (!stream_) return context_error();
    pa_stream_set_state_callback(stream_, &PulsePlayback::on_change, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::on_writable, this);
    const std::uint32_t bytes_per_ms = rate * channels * 4 / 1000;
    const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), kBufferMs * bytes_per_ms,
                              static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                              static_cast<std::uint32_t>(-1)};
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
      return context_error();
    if (auto ready = wait_until(hold,
                                [&] {
                                  return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                         pa_stream_get_state(stream_) == PA_STREAM_READY;
                                });
        !ready) {
      return ready;
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return context_error();
    return {};
  }

  std::expected<void, std::string> play(std::span<const float> samples) override {
    std::unique_lock hold(lock_);
    if (auto ok = enqueue(samples); !ok) return ok;
    // The queue goes out as the server asks for it, then the drain waits for its last 40 ms. A corked
    // stream keeps it for later.
    if (auto sent = wait_until(hold, [&] { return queued_ == queue_.size() || corked_; }); !sent) return sent;
    if (corked_) return {};
    return wait_for(hold, pa_stream_drain(stream_, &PulsePlayback::on_done, this));
  }

  std::expected<void, std::string> write(std::span<const float> samples) override {
    std::lock_guard hold(lock_);
    return enqueue(samples);
  }

  std::expected<void, std::string> flush() override {
    std::lock_guard hold(lock_);
    if (!failure_.empty()) return std::unexpected(failure_);
    queue_.clear();
    queued_ = 0;
    // Once the server has dropped its buffer it asks for a new one, answered from the source.
    return send(pa_stream_flush(stream_, &PulsePlayback::on_refill, this));
  }

  std::expected<void, std::string> cork() override {
    std::lock_guard hold(lock_);
    if (!failure_.empty()) return std::unexpected(failure_);
    corked_ = true;
    changed_.notify_all();
    return send(pa_stream_cork(stream_, 1, nullptr, nullptr));
  }

  std::expected<void, std::string> uncork() override {
    std::lock_guard hold(lock_);
    if (!failure_.empty()) return std::unexpected(failure_);
    corked_ = false;
    auto sent = send(pa_stream_cork(stream_, 0, &PulsePlayback::on_refill, this));
    // Fill the buffer now: the stream starts as soon as the server has both.
    feed(pa_stream_writable_size(stream_));
    return sent;
  }

  std::expected<void, std::string> set_source(Source source) override {
    std::lock_guard hold(lock_);
    source_ = std::move(source);
    if (!failure_.empty()) return std::unexpected(failure_);
    if (source_) feed(pa_stream_writable_size(stream_));
    pa_mainloop_wakeup(loop_);
    return {};
  }

 private:
  // The loop's thread: dispatches until the owner quits the loop or the server goes away.
  void run() {
    std::unique_lock hold(lock_);
    while (pa_mainloop_iterate(loop_, 1, nullptr) >= 0) {
    }
    if (failure_.empty()) failure_ = "PulseAudio output stopped";
    changed_.notify_all();
  }

  static int poll_unlocked(pollfd* fds, unsigned long count, int timeout_ms, void* user) {
    auto* self = static_cast<PulsePlayback*>(user);
    self->lock_.unlock();
    const int ready = ::poll(fds, count, timeout_ms);
    self->lock_.lock();
    return ready;
  }

  // Callbacks, on the loop's thread with `lock_` held.
  static void on_change(pa_context*, void* user) { static_cast<PulsePlayback*>(user)->note_state(); }
  static void on_change(pa_stream*, void* user) { static_cast<PulsePlayback*>(user)->note_state(); }
  static void on_done(pa_stream*, int, void* user) {
    static_cast<PulsePlayback*>(user)->changed_.notify_all();
  }
  static void on_refill(pa_stream* stream, int, void* user) {
    static_cast<PulsePlayback*>(user)->feed(pa_stream_writable_size(stream));
  }
  static void on_writable(pa_stream*, std::size_t bytes, void* user) {
    static_cast<PulsePlayback*>(user)->feed(bytes);
  }

  void note_state() {
    const bool failed = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                        (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)));
    if (failed && failure_.empty()) {
      const int code = pa_context_errno(context_);
      failure_ = code ? pa_strerror(code) : "PulseAudio connection closed";
    }
    changed_.notify_all();
  }

  // Hands the server up to `bytes`: the queue first, then the source. Holds `lock_`.
  void feed(std::size_t bytes) {
    if (!stream_ || corked_ || !failure_.empty() || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (bytes == static_cast<std::size_t>(-1)) return;  // the library's error answer
    const std::size_t frame_bytes = frame_samples_ * sizeof(float);
    bytes -= bytes % frame_bytes;
    if (bytes == 0 || (queued_ == queue_.size() && !source_)) return;
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) return;
    size = std::min(size, bytes);
    size -= size % frame_bytes;
    const std::span<float> out(static_cast<float*>(data), size / sizeof(float));
    std::size_t filled = std::min(out.size(), queue_.size() - queued_);
    std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(queued_), filled, out.begin());
    queued_ += filled;
    if (queued_ == queue_.size()) {
      queue_.clear();
      queued_ = 0;
      changed_.notify_all();
    }
    if (source_ && filled < out.size()) {
      const auto rest = out.subspan(filled);
      const std::size_t pulled = std::min(source_(rest), rest.size());
      std::fill(rest.begin() + static_cast<std::ptrdiff_t>(pulled), rest.end(), 0.0f);
      filled = out.size();
    }
    filled -= filled % frame_samples_;
    if (filled == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    pa_stream_write(stream_, data, filled * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::expected<void, std::string> enqueue(std::span<const float> samples) {
    if (!failure_.empty()) return std::unexpected(failure_);
    queue_.insert(queue_.end(), samples.begin(), samples.end());
    feed(pa_stream_writable_size(stream_));
    pa_mainloop_wakeup(loop_);
    return {};
  }

  // Sends an operation without waiting for its answer.
  std::expected<void, std::string> send(pa_operation* op) {
    if (!op) return context_error();
    pa_operation_unref(op);
    pa_mainloop_wakeup(loop_);
    return {};
  }

  std::expected<void, std::string> wait_for(std::unique_lock<std::mutex>& hold, pa_operation* op) {
    if (!op) return context_error();
    pa_mainloop_wakeup(loop_);
    auto done = wait_until(hold, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  // Waits (releasing `lock_`) until `ready`, a failure of the server, or the answer limit.
  template <typename Ready>
  std::expected<void, std::string> wait_until(std::unique_lock<std::mutex>& hold, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!ready() && failure_.empty()) {
      if (changed_.wait_until(hold, deadline) == std::cv_status::timeout && !ready() && failure_.empty())
        return std::unexpected(std::string("PulseAudio server did not answer within 5 seconds"));
    }
    if (!failure_.empty()) return std::unexpected(failure_);
    return {};
  }

  std::unexpected<std::string> context_error() const {
    return std::unexpected(std::string(pa_strerror(pa_context_errno(context_))));
  }

  std::mutex lock_;
  std::condition_variable changed_;  // a state, an answer or the queue changed
  // Created by `open`, freed by the destructor after the loop's thread is joined; touched under `lock_`.
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::uint32_t frame_samples_ = 1;
  std::vector<float> queue_;  // guarded by lock_: written samples, [queued_, end) not yet sent
  std::size_t queued_ = 0;    // guarded by lock_
  Source source_;             // guarded by lock_
  bool corked_ = false;       // guarded by lock_
  std::string failure_;       // guarded by lock_: the first failure of the server, answered by every call
  JoinableThread thread_;
};

}  // namespace

std::expected<std::unique_ptr<AudioPlayback>, std::string> open_audio_playback(std::uint32_t rate,
                                                                               std::uint32_t channels,
                                                                               const std::string& name) {
  if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX)
    return std::unexpected(std::string("bad format"));
  auto playback = std::make_unique<PulsePlayback>();
  if (auto opened = playback->open(rate, channels, name); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<AudioPlayback>(std::move(playback));
}

}  // namespace kestrova::platform
