/*
 * Encodes video frames and audio into a media file on a thread of its own, fed through a small
 * bounded queue. The producer's calls wrap their input in commands; `run_encoder` takes them in
 * order, passes them to an `H264FileWriter` and returns owned frame buffers for reuse. `Shared`
 * holds that queue, the spare buffers and the flags by which each side learns that the other has
 * gone. A write error does not surface at the send that caused it but is kept until `finish`. The
 * encoder has to be finished to complete the file: dropping it merely stops the thread and
 * discards what is queued.
 */
#include "platform/media/video_encoder.h"

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <variant>

#include "platform/media/h264_file_writer.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::uint32_t kAudioBitrate = 128'000;
constexpr std::uint32_t kLowestBitrate = 100'000;
constexpr std::size_t kCommandsInFlight = 3;
constexpr std::size_t kSpareBuffers = 4;

// A one-shot answer: ok or an error text. `closed` when its writer went without answering.
struct Answer {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<std::expected<void, std::string>> result;  // guarded by lock
  bool closed = false;                                     // guarded by lock
  // The first result stays; a later one is ignored. A `close` after it does no harm, since both
  // waiters look at `result` before `closed`.
  void give(std::expected<void, std::string> value) {
    {
      std::lock_guard guard(lock);
      if (!result) result = std::move(value);
    }
    changed.notify_all();
  }
  void close() {
    {
      std::lock_guard guard(lock);
      closed = true;
    }
    changed.notify_all();
  }
};

// One picture with its place in the file, in ticks of 100 ns. Its pixels are in either `data` or
// `shared`, and the other stays empty.
struct Video {
  std::int64_t time = 0, duration = 0;
  std::vector<std::uint8_t> data;                           // an owned frame, handed back once written
  std::shared_ptr<const std::vector<std::uint8_t>> shared;  // or a shared one, let go once written
};
struct Audio {
  std::int64_t time = 0, duration = 0;
  std::vector<std::int16_t> samples;
};
struct Finish {
  std::shared_ptr<Answer> reply;
};
using Command = std::variant<Video, Audio, Finish>;

// What the producer and the encoder thread share.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Command> commands;                 // guarded by lock; at most kCommandsInFlight
  std::deque<std::vector<std::uint8_t>> spare;  // guarded by lock; at most kSpareBuffers
  bool producer_gone = false;                   // guarded by lock: the command channel is closed
  bool thread_gone = false;                     // guarded by lock
  std::atomic<bool> stop{false};

  // Blocks while three commands are queued, which holds a fast producer to the encoder's pace and
  // bounds the memory in waiting frames. False means the thread has ended and the command was
  // dropped.
  bool send(Command command) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return thread_gone || commands.size() < kCommandsInFlight; });
    if (thread_gone) return false;
    commands.push_back(std::move(command));
    changed.notify_all();
    return true;
  }
  // Waits for the next command; none only once the producer has gone and the queue is empty. The
  // command leaves the queue before it is encoded, so a blocked `send` can go on while the thread
  // works.
  std::optional<Command> receive() {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return producer_gone || !commands.empty(); });
    if (commands.empty()) return std::nullopt;
// GCC 12 takes the moved variant's inactive members for uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    Command command = std::move(commands.front());
#pragma GCC diagnostic pop
    commands.pop_front();
    changed.notify_all();
    return command;
  }
  // A buffer that finds four spares already, or no producer left to take it, is freed here.
  void give_back(std::vector<std::uint8_t> buffer) {
    std::lock_guard guard(lock);
    if (!producer_gone && spare.size() < kSpareBuffers) spare.push_back(std::move(buffer));
  }
};

// Seconds to ticks, rounded: 0.5 gives 5'000'000. The limits lie just inside the 64-bit range
// (about 9.22e18) because casting a double beyond it is undefined; infinities end up at them too.
std::int64_t ticks_of(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double t = std::round(seconds * static_cast<double>(kTicksPerSecond));
  if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

// Body of the encoder thread. It answers `started` once the file is open or has failed to open,
// then serves commands until `Finish`, a stop or a closed queue.
void run_encoder(const EncoderConfig& config, Shared& shared, Answer& started) {
  H264FileConfig file;
  file.path = config.path.string();
  file.width = config.width;
  file.height = config.height;
  file.frame_rate = std::max(config.fps, 1u);
  file.bitrate = std::max(config.bitrate, kLowestBitrate);
  file.muxer = muxer_for_path(config.path);
  file.fragmented = false;
  file.audio_bitrate = config.has_audio ? kAudioBitrate : 0;
  auto opened = H264FileWriter::open(file);
  if (!opened) {
    started.give(std::unexpected(opened.error()));
    return;
  }
  auto writer = std::move(*opened);
  started.give({});

  // After a failure the loop keeps taking commands without writing them, so the producer never
  // hangs on a full queue and `finish` can still report the first error.
  std::optional<std::string> first_error;
  std::int64_t end = 0;  // where the last frame stops showing
  while (auto command = shared.receive()) {
    // Tested before the command is handled, so a stop drops everything still queued instead of
    // encoding it.
    if (shared.stop.load()) return;
    if (auto* video = std::get_if<Video>(&*command)) {
      if (!first_error) {
        // Only a shared I420 frame passes its ownership to the writer; all others are read through
        // a plain pointer that stays valid for the call.
        auto written =
            video->shared && config.pixels == FramePixels::I420
                ? writer->write_shared_i420(std::move(video->shared), video->time)
                : writer->write_frame_in(video->shared ? video->shared->data() : video->data.data(),
                                         config.pixels, video->time);
        if (!written) first_error = written.error();
        end = video->time + video->duration;
      }
      video->shared.reset();
      // Runs after a failed write as well, so buffers keep circulating.
      if (!video->data.empty()) shared.give_back(std::move(video->data));
    } else if (auto* audio = std::get_if<Audio>(&*command)) {
      if (config.has_audio && !first_error) {
        // The samples are interleaved stereo, so 960 of them make 480 audio frames.
        auto written = writer->write_audio(
            audio->samples.data(), static_cast<std::uint32_t>(audio->samples.size() / 2), audio->time);
        if (!written) first_error = written.error();
      }
    } else {
      auto& finish = std::get<Finish>(*command);
      if (first_error) {
        finish.reply->give(std::unexpected(*first_error));
        return;
      }
      auto done = writer->finish(end);
      finish.reply->give(done
                             ? std::expected<void, std::string>{}
                             : std::unexpected(fmt::format("could not finalize the file: {}", done.error())));
      return;
    }
  }
}

class ThreadEncoder final : public VideoEncoder {
 public:
  ThreadEncoder(const EncoderConfig& config, std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)),
        frame_bytes_(frame_byte_size(config.pixels, config.width, config.height)),
        fps_(config.fps) {}
  ~ThreadEncoder() override { stop(); }

  void adopt(JoinableThread thread) { thread_ = std::move(thread); }

  // `stop` is set before `producer_gone`, so a thread woken by the closed queue already sees it.
  // The join then lasts as long as the write in progress.
  void stop() {
    shared_->stop.store(true);
    {
      std::lock_guard guard(shared_->lock);
      shared_->producer_gone = true;
      shared_->spare.clear();
    }
    shared_->changed.notify_all();
    thread_.join();
  }

  // Never waits: none when no written frame has come back yet. The buffer still holds an earlier
  // frame's pixels.
  std::optional<std::vector<std::uint8_t>> try_take_buffer() override {
    std::lock_guard guard(shared_->lock);
    if (shared_->spare.empty()) return std::nullopt;
    auto buffer = std::move(shared_->spare.front());
    shared_->spare.pop_front();
    return buffer;
  }

  std::expected<void, std::string> send_frame(std::vector<std::uint8_t> bgra) override {
    if (bgra.size() != frame_bytes_)
      return std::unexpected(fmt::format("frame is {} bytes, expected {}", bgra.size(), frame_bytes_));
    return send_video({.time = 0, .duration = 0, .data = std::move(bgra), .shared = nullptr});
  }

  std::expected<void, std::string> send_shared_frame(
      std::shared_ptr<const std::vector<std::uint8_t>> frame) override {
    // A null frame counts as zero bytes, so the size check turns it away.
    const std::size_t bytes = frame ? frame->size() : 0;
    if (bytes != frame_bytes_)
      return std::unexpected(fmt::format("frame is {} bytes, expected {}", bytes, frame_bytes_));
    return send_video({.time = 0, .duration = 0, .data = {}, .shared = std::move(frame)});
  }

  // Audio is placed by the time the caller gives, independent of the frame count. Without
  // `has_audio` the thread discards it and no error results.
  std::expected<void, std::string> send_audio(std::span<const std::int16_t> samples,
                                              double first_frame_hold) override {
    if (samples.empty()) return {};
    const auto bytes = static_cast<std::int64_t>(samples.size() * 2);
    const std::int64_t duration = (bytes / 4) * kTicksPerSecond / 48'000;
    if (!shared_->send(Audio{ticks_of(first_frame_hold), duration, {samples.begin(), samples.end()}}))
      return std::unexpected(std::string("the encoder stopped"));
    return {};
  }

  // Queues `Finish` behind all earlier commands, so they are written first, then waits for the
  // reply. The 120 s begin once it is queued.
  std::expected<void, JobStop> finish(const std::function<bool()>& should_cancel) override {
    auto reply = std::make_shared<Answer>();
    if (!shared_->send(Finish{reply})) {
      stop();
      return std::unexpected(std::string("the encoder stopped"));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::expected<void, JobStop> outcome = std::unexpected(std::string("the encoder did not finish"));
    for (;;) {
      // Asked on each round, with the reply's lock not held; the wait below lasts at most 25 ms,
      // so a cancel is noticed soon.
      if (should_cancel && should_cancel()) {
        outcome = std::unexpected(JobStop::cancelled());
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::unique_lock guard(reply->lock);
      reply->changed.wait_for(
          guard, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(25)),
          [&] { return reply->result.has_value() || reply->closed; });
      if (reply->result) {
        outcome = std::move(*reply->result);
        break;
      }
      if (reply->closed) {
        outcome = std::unexpected(std::string("the encoder stopped"));
        break;
      }
    }
    // After a reply the thread is already on its way out. After a cancel or time-out this makes it
    // give up the remaining commands.
    stop();
    return outcome;
  }

 private:
  // Times come from the count of frames sent: at 30 fps a frame lasts 333'333 ticks and the third
  // starts at 666'666. The count rises only when the queue took the frame, and without a lock, so
  // frames must not be sent from two threads at once.
  std::expected<void, std::string> send_video(Video video) {
    const std::int64_t d = kTicksPerSecond / std::max(fps_, 1u);
    video.time = static_cast<std::int64_t>(frames_sent_) * d;
    video.duration = d;
    if (!shared_->send(std::move(video))) return std::unexpected(std::string("the encoder stopped"));
    ++frames_sent_;
    return {};
  }

  std::shared_ptr<Shared> shared_;
  JoinableThread thread_;
  std::size_t frame_bytes_;
  std::uint32_t fps_;
  std::uint64_t frames_sent_ = 0;
};

}  // namespace

// The case of the ending does not matter: "clip.MOV" gives "mov".
const char* muxer_for_path(const std::filesystem::path& path) {
  std::string ending = path.extension().string();
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ending == ".mov") return "mov";
  if (ending == ".mkv") return "matroska";
  return "mp4";  // ".mp4", ".m4v" and any other name
}

std::expected<std::unique_ptr<VideoEncoder>, std::string> start_video_encoder(const EncoderConfig& config) {
  auto shared = std::make_shared<Shared>();
  auto started = std::make_shared<Answer>();
  auto encoder = std::make_unique<ThreadEncoder>(config, shared);
  // The thread outlives this call, so it holds its own copy of `config` and shares ownership of
  // the other two.
  auto thread = start_joinable_thread("video-encoder", [config, shared, started] {
    run_encoder(config, *shared, *started);
    {
      std::lock_guard guard(shared->lock);
      // Set together with emptying the queue, under one lock: a producer waiting in `send` wakes
      // to a refusal, and nothing can be queued afterwards.
      shared->thread_gone = true;
      shared->commands.clear();
    }
    shared->changed.notify_all();
    started->close();
  });
  if (!thread) return std::unexpected(fmt::format("could not start the encoder: {}", thread.error()));
  encoder->adopt(std::move(*thread));
  // Declared after `encoder`, so on the failure returns the lock is released before the encoder's
  // destructor joins the thread, which needs this lock to answer or close.
  std::unique_lock guard(started->lock);
  started->changed.wait_for(guard, std::chrono::seconds(30),
                            [&] { return started->result || started->closed; });
  if (!started->result) return std::unexpected(std::string("the encoder did not start"));
  if (!*started->result) return std::unexpected(started->result->error());
  return std::unique_ptr<VideoEncoder>(std::move(encoder));
}

}  // namespace kestrova::platform
