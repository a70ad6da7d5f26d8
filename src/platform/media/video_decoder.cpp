#include "platform/media/video_decoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/media/ffmpeg_handles.h"
#include "platform/thread/joinable_thread.h"

#include <sys/stat.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kestrova::platform {
namespace {

using Ticks = std::int64_t;
constexpr Ticks kTicksPerSecond = 10'000'000;
constexpr Ticks kTolerance = 100;           // 10 µs either side of the wanted time
constexpr Ticks kForwardReach = 5'000'000;  // half a second is decoded through, not sought
constexpr auto kWaitLimit = std::chrono::seconds(10);

Ticks saturating_add(Ticks a, Ticks b) {
  Ticks out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<Ticks>::max() : std::numeric_limits<Ticks>::min();
  return out;
}

// Seconds to ticks, rounded, saturating; not a number is 0.
Ticks ticks_of(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double t = std::round(seconds * static_cast<double>(kTicksPerSecond));
  if (t >= 9.2e18) return std::numeric_limits<Ticks>::max();
  if (t <= -9.2e18) return std::numeric_limits<Ticks>::min();
  return static_cast<Ticks>(t);
}

struct InputDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct ScaleDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The spare pixel buffers of one decoder. A frame's last holder offers its buffer back; once the decoder
// has ended (closed) or `limit` are waiting, the buffer is freed instead.
struct BufferPool {
  explicit BufferPool(std::size_t limit) : limit(limit) {}
  const std::size_t limit;
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>*> spare;  // guarded by lock; owned
  bool closed = false;                            // guarded by lock

  ~BufferPool() { drop_all(); }
  void give_back(std::vector<std::uint8_t>* buffer) {
    {
      std::lock_guard guard(lock);
      if (!closed && spare.size() < limit) {
        spare.push_back(buffer);
        return;
      }
    }
    delete buffer;
  }
  std::vector<std::uint8_t>* take() {
    std::lock_guard guard(lock);
    if (spare.empty()) return nullptr;
    auto* buffer = spare.back();
    spare.pop_back();
    return buffer;
  }
  void drop_all() {
    std::vector<std::vector<std::uint8_t>*> dropped;
    {
      std::lock_guard guard(lock);
      dropped.swap(spare);
    }
    for (auto* buffer : dropped) delete buffer;
  }
  void close() {
    {
      std::lock_guard guard(lock);
      closed = true;
    }
    drop_all();
  }
};

// One answer, filled by the thread, waited for by the requester.
struct Reply {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;                       // guarded by lock
  std::optional<DecodedVideoFrame> frame;  // guarded by lock
  void answer(std::optional<DecodedVideoFrame> result) {
    {
      std::lock_guard guard(lock);
      done = true;
      frame = std::move(result);
    }
    changed.notify_all();
  }
};

struct FrameAt {
  double seconds = 0;
  std::shared_ptr<Reply> reply;  // none for a stream start: the frame is only cached
  CancelToken own;
  std::optional<CancelToken> first, second;
};
struct ClearFrames {};
using Command = std::variant<ClearFrames, FrameAt>;

// What the owner and the thread share.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Command> commands;                      // guarded by lock
  bool stopping = false;                             // guarded by lock: the owner has gone
  bool info_sent = false;                            // guarded by lock
  std::optional<VideoStreamInfo> info;               // guarded by lock; none after info_sent: failed
  std::chrono::steady_clock::time_point deadline{};  // set before the thread starts

  std::atomic<std::uint64_t> frames_decoded{0}, seeks{0}, buffers_made{0}, requests_served{0},
      frames_converted{0};

  bool send(Command command) {
    {
      std::lock_guard guard(lock);
      if (stopping || !info) return false;
      commands.push_back(std::move(command));
    }
    changed.notify_all();
    return true;
  }
  void publish(std::optional<VideoStreamInfo> stream) {
    {
      std::lock_guard guard(lock);
      info_sent = true;
      info = stream;
    }
    changed.notify_all();
  }
  void stop() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    changed.notify_all();
  }
};

struct CachedFrame {
  DecodedVideoFrame frame;
  Ticks time = 0;
};

// The thread's side: demuxer, codec, scaler and frame cache, touched only by the "video-decoder" thread.
class DecoderThread {
 public:
  DecoderThread(std::filesystem::path path, VideoDecoderOptions options, std::shared_ptr<Shared> shared)
      : path_(std::move(path)),
        options_(std::move(options)),
        pixels_(options_.pixels),
        shared_(std::move(shared)),
        pool_(std::make_shared<BufferPool>(std::max<std::size_t>(options_.spare_buffers, 1))) {}
  ~DecoderThread() { pool_->close(); }

  void run() {
    auto info = open();
    shared_->publish(info);
    if (!info) return;
    for (;;) {
      Command command;
      {
        std::unique_lock guard(shared_->lock);
        shared_->changed.wait(guard, [&] { return shared_->stopping || !shared_->commands.empty(); });
        if (shared_->stopping) return;
        command = std::move(shared_->commands.front());
        shared_->commands.pop_front();
      }
      if (std::holds_alternative<ClearFrames>(command)) {
        current_.reset();
        drop_next();
        pool_->drop_all();
        continue;
      }
      auto& request = std::get<FrameAt>(command);
      auto frame = serve(request);
      if (request.reply) request.reply->answer(std::move(frame));
    }
  }

 private:
  std::optional<VideoStreamInfo> open() {
    // The demuxer would wait on a FIFO for a writer and read a device for ever.
    if (struct stat st{}; ::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path_.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    input_.reset(raw);
    if (avformat_find_stream_info(input_.get(), nullptr) < 0) return std::nullopt;
    const AVCodec* codec = nullptr;
    stream_index_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_index_ < 0 || !codec) return std::nullopt;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_index_) input_->streams[i]->discard = AVDISCARD_ALL;
    }
    stream_ = input_->streams[stream_index_];
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream_->codecpar) < 0) return std::nullopt;
    // Frame threads, as many as the codec picks for the cores this thread may run on: a seek decodes on
    // from its key frame through up to a whole group (250 frames in a recording), and a run that long
    // wants throughput; the few frames of delay they add only count on a short run.
    codec_->thread_count = 0;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (options_.fidelity == DecodeFidelity::Preview) {
      // A small picture played forward needs a few frames a tick, which one thread decodes in time;
      // frame threads would only add their hand-overs and frames thrown away at each loop.
      codec_->thread_count = 1;
      codec_->skip_loop_filter = AVDISCARD_ALL;
      codec_->flags2 |= AV_CODEC_FLAG2_FAST;
    }
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return std::nullopt;
    packet_.reset(av_packet_alloc());
    decoded_.reset(av_frame_alloc());
    pending_.reset(av_frame_alloc());
    next_.reset(av_frame_alloc());
    if (!packet_ || !decoded_ || !pending_ || !next_) return std::nullopt;

    VideoStreamInfo info;
    info.width = static_cast<std::uint32_t>(std::max(stream_->codecpar->width, 0));
    info.height = static_cast<std::uint32_t>(std::max(stream_->codecpar->height, 0));
    AVRational rate = stream_->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream_->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) info.frame_rate = av_q2d(rate);
    if (stream_->duration > 0 && stream_->duration != AV_NOPTS_VALUE) {
      info.duration = static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
    } else if (input_->duration > 0 && input_->duration != AV_NOPTS_VALUE) {
      info.duration = static_cast<double>(input_->duration) / AV_TIME_BASE;
    }
    info.has_audio = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    if (info.width == 0 || info.height == 0) return std::nullopt;

    start_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    info_ = info;
    shape_frames(info.width, info.height);
    const double interval =
        std::isfinite(info.frame_rate) && info.frame_rate > 0 ? 1.0 / info.frame_rate : 1.0 / 60.0;
    last_frame_target_ = ticks_of(std::max(info.duration - interval, 0.0));
    return info;
  }

  static bool gone(const FrameAt& request) {
    return request.own.closed() || (request.first && request.first->closed()) ||
           (request.second && request.second->closed());
  }

  std::optional<DecodedVideoFrame> answer(const std::optional<CachedFrame>& cached) {
    if (!cached) return std::nullopt;
    return cached->frame;
  }

  std::optional<DecodedVideoFrame> serve(const FrameAt& request) {
    if (gone(request)) return std::nullopt;
    shared_->requests_served.fetch_add(1, std::memory_order_relaxed);
    double seconds = std::isnan(request.seconds) ? 0.0 : request.seconds;
    seconds = info_.duration > 0 ? std::clamp(seconds, 0.0, info_.duration) : std::max(seconds, 0.0);
    const Ticks target = ticks_of(seconds);
    const Ticks lo = saturating_add(target, -kTolerance);
    const Ticks hi = saturating_add(target, kTolerance);

    // A seek would land on the target's key frame: where the decoder is already past it, reading on is
    // cheaper, however far the target is (a forward scrub through a long group). The frame answered last
    // counts as reached within the tolerance: a time a hair before it (a frame period in whole nanoseconds
    // against a frame time rounded up) asks for that very frame, not for a seek back to its key frame.
    const bool forward =
        current_ && current_->time <= hi &&
        (target - current_->time <= kForwardReach || key_frame_before(target) <= current_->time);
    if (!forward) {
      if (!seek(target)) return std::nullopt;
      current_.reset();
      drop_next();
    }
    if (has_next_) {
      if (next_time_ > hi) return answer(current_);
      if (!keep_current(*next_, next_time_)) return std::nullopt;
      drop_next();
    }
    if (current_ && current_->time >= lo && current_->time <= hi) return answer(current_);

    // Frames short of the target are only passed through: the latest one before lo is held unconverted
    // until a later one shows it is the one on screen, and the one after the answer is kept unconverted
    // for the next request.
    bool pending = false;
    Ticks pending_time = 0;
    bool retried = false;
    for (;;) {
      // A seek's run from its key frame that nobody waits for any more stops here, so that the request
      // after it (a click elsewhere) starts at once; the next request seeks again. A forward read goes on:
      // playback's next request continues from it.
      if (!forward && gone(request)) {
        current_.reset();
        drop_next();
        return std::nullopt;
      }
      const Read read = read_frame();
      if (read == Read::Failed) return std::nullopt;
      if (read == Read::End) {
        if (pending) {
          if (!keep_current(*pending_, pending_time)) return std::nullopt;
          drop_next();
          return answer(current_);
        }
        if (retried || current_) return answer(current_);
        if (info_.duration <= 0) return std::nullopt;
        if (!seek(last_frame_target_)) return std::nullopt;
        current_.reset();
        drop_next();
        retried = true;
        continue;
      }
      const Ticks time = frame_time(*decoded_);
      if (time > hi) {
        if (pending && !keep_current(*pending_, pending_time)) return std::nullopt;
        av_frame_unref(next_.get());
        av_frame_move_ref(next_.get(), decoded_.get());
        has_next_ = true;
        next_time_ = time;
        return answer(current_);
      }
      if (time >= lo) {
        if (!keep_current(*decoded_, time)) return std::nullopt;
        drop_next();
        return answer(current_);
      }
      av_frame_unref(pending_.get());
      av_frame_move_ref(pending_.get(), decoded_.get());
      pending = true;
      pending_time = time;
    }
  }

  // Converts `frame` into the current frame; false (the cache left as it was) when that fails.
  bool keep_current(const AVFrame& frame, Ticks time) {
    auto converted = convert(frame);
    if (!converted) return false;
    current_ = CachedFrame{std::move(*converted), time};
    return true;
  }

  void drop_next() {
    av_frame_unref(next_.get());
    has_next_ = false;
  }

  enum class Read { Frame, End, Failed };

  // The next frame in presentation order into decoded_.
  Read read_frame() {
    av_frame_unref(decoded_.get());
    for (;;) {
      const int rc = avcodec_receive_frame(codec_.get(), decoded_.get());
      if (rc == 0) {
        shared_->frames_decoded.fetch_add(1, std::memory_order_relaxed);
        return Read::Frame;
      }
      if (rc == AVERROR_EOF) return Read::End;
      if (rc != AVERROR(EAGAIN)) return Read::Failed;
      if (draining_) return Read::End;
      const int got = av_read_frame(input_.get(), packet_.get());
      if (got == AVERROR_EOF) {
        draining_ = true;
        if (avcodec_send_packet(codec_.get(), nullptr) < 0) return Read::End;
        continue;
      }
      if (got < 0) return Read::Failed;
      if (packet_->stream_index == stream_index_) {
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
          av_packet_unref(packet_.get());
          return Read::Failed;
        }
      }
      av_packet_unref(packet_.get());
    }
  }

  Ticks frame_time(const AVFrame& frame) const {
    std::int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame.pts;
    if (pts == AV_NOPTS_VALUE) pts = start_;
    return av_rescale_q(pts - start_, stream_->time_base, AVRational{1, static_cast<int>(kTicksPerSecond)});
  }

  // The time of the last key frame at or before `target` by the container's index; the target itself
  // when the index does not know, so that the caller seeks as before.
  Ticks key_frame_before(Ticks target) const {
    const AVRational ticks{1, static_cast<int>(kTicksPerSecond)};
    const std::int64_t ts = av_rescale_q(target, ticks, stream_->time_base) + start_;
    const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (entry == nullptr) return target;
    return av_rescale_q(entry->timestamp - start_, stream_->time_base, ticks);
  }

  bool seek(Ticks target) {
    shared_->seeks.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t ts =
        av_rescale_q(target, AVRational{1, static_cast<int>(kTicksPerSecond)}, stream_->time_base) + start_;
    if (av_seek_frame(input_.get(), stream_index_, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    return true;
  }

  // The kept part and the frames' size, from the stream's size and the options.
  void shape_frames(std::uint32_t width, std::uint32_t height) {
    crop_ = FrameRect{0, 0, width, height};
    if (options_.crop) {
      const FrameRect asked = options_.crop(width, height);
      const std::uint32_t x = std::min(asked.x, width - 1), y = std::min(asked.y, height - 1);
      if (asked.width > 0 && asked.height > 0)
        crop_ = FrameRect{x, y, std::min(asked.width, width - x), std::min(asked.height, height - y)};
    }
    out_width_ = options_.width > 0 ? options_.width : crop_.width;
    out_height_ = options_.height > 0 ? options_.height : crop_.height;
  }

  std::optional<DecodedVideoFrame> convert(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    const auto width = out_width_, height = out_height_;
    const AVPixelFormat target = pixels_ == FramePixels::I420   ? AV_PIX_FMT_YUV420P
                                 : pixels_ == FramePixels::Rgba ? AV_PIX_FMT_RGBA
                                                                : AV_PIX_FMT_BGRA;
    // The kept part is read where it lies in the frame's planes (a frame of another size than the
    // stream's, after a mid-stream change, is kept whole).
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const bool cropped = static_cast<std::uint32_t>(frame.width) == info_.width &&
                         static_cast<std::uint32_t>(frame.height) == info_.height;
    const int source_width = cropped ? static_cast<int>(crop_.width) : frame.width;
    const int source_height = cropped ? static_cast<int>(crop_.height) : frame.height;
    const std::uint8_t* source[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
    if (cropped && (crop_.x > 0 || crop_.y > 0) && !offset_planes(frame, source)) return std::nullopt;
    // A yuv420p frame of the stream's size is libswscale's plain copy of the planes.
    scaler_.reset(sws_getCachedContext(scaler_.release(), source_width, source_height, format,
                                       static_cast<int>(width), static_cast<int>(height), target,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return std::nullopt;
    const std::size_t bytes = frame_byte_size(pixels_, width, height);
    std::vector<std::uint8_t>* buffer = nullptr;
    while (auto* spare = pool_->take()) {
      if (spare->capacity() >= bytes) {
        buffer = spare;
        break;
      }
      delete spare;
    }
    if (!buffer) {
      buffer = new std::vector<std::uint8_t>();
      shared_->buffers_made.fetch_add(1, std::memory_order_relaxed);
    }
    buffer->resize(bytes);
    std::uint8_t* planes[4] = {buffer->data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(width * 4), 0, 0, 0};
    if (pixels_ == FramePixels::I420) {
      const std::size_t luma = std::size_t{width} * height;
      const std::size_t chroma_w = (width + 1) / 2, chroma = chroma_w * ((height + 1) / 2);
      planes[1] = buffer->data() + luma;
      planes[2] = buffer->data() + luma + chroma;
      strides[0] = static_cast<int>(width);
      strides[1] = strides[2] = static_cast<int>(chroma_w);
    }
    const int rows = sws_scale(scaler_.get(), source, frame.linesize, 0, source_height, planes, strides);
    if (rows != static_cast<int>(height)) {
      pool_->give_back(buffer);
      return std::nullopt;
    }
    shared_->frames_converted.fetch_add(1, std::memory_order_relaxed);
    // A source with alpha keeps its own; the frame is shown opaque.
    if (const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
        pixels_ != FramePixels::I420 && desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) {
      for (std::size_t i = 3; i < bytes; i += 4) (*buffer)[i] = 255;
    }
    std::shared_ptr<const std::vector<std::uint8_t>> shared(
        buffer, [pool = pool_](const std::vector<std::uint8_t>* b) {
          pool->give_back(const_cast<std::vector<std::uint8_t>*>(b));
        });
    return DecodedVideoFrame{std::move(shared), width, height, pixels_};
  }

  // Moves each plane's start to the kept part's top-left corner; chroma planes step by their subsampling,
  // so an odd corner starts its chroma half a sample early. False for a layout that has no planes to step.
  bool offset_planes(const AVFrame& frame, const std::uint8_t* (&planes)[4]) const {
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)))
      return false;
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    for (int i = 0; i < 4 && planes[i] != nullptr; ++i) {
      const bool chroma = i == 1 || i == 2;
      const std::size_t x = crop_.x >> (chroma ? desc->log2_chroma_w : 0);
      const std::size_t y = crop_.y >> (chroma ? desc->log2_chroma_h : 0);
      planes[i] +=
          static_cast<std::ptrdiff_t>(y) * frame.linesize[i] + static_cast<std::ptrdiff_t>(x * steps[i]);
    }
    return true;
  }

  std::filesystem::path path_;
  VideoDecoderOptions options_;
  FramePixels pixels_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<BufferPool> pool_;
  std::unique_ptr<AVFormatContext, InputDeleter> input_;
  std::unique_ptr<AVCodecContext, media::CodecDeleter> codec_;
  std::unique_ptr<AVPacket, media::PacketDeleter> packet_;
  std::unique_ptr<AVFrame, media::FrameDeleter> decoded_;
  std::unique_ptr<AVFrame, media::FrameDeleter> pending_;  // the latest frame short of a target
  std::unique_ptr<AVFrame, media::FrameDeleter> next_;     // the frame read after the answer, unconverted
  std::unique_ptr<SwsContext, ScaleDeleter> scaler_;
  AVStream* stream_ = nullptr;
  int stream_index_ = -1;
  std::int64_t start_ = 0;  // the stream's first time, in its time base
  bool draining_ = false;   // the demuxer has ended; the codec is being emptied
  VideoStreamInfo info_;
  Ticks last_frame_target_ = 0;
  FrameRect crop_;                                // the kept part of each frame
  std::uint32_t out_width_ = 0, out_height_ = 0;  // the frames handed over
  std::optional<CachedFrame> current_;            // the frame answered last
  bool has_next_ = false;                         // next_ holds a frame
  Ticks next_time_ = 0;
};

class ReadyDecoder final : public VideoDecoder {
 public:
  ReadyDecoder(std::shared_ptr<Shared> shared, JoinableThread thread, VideoStreamInfo info)
      : shared_(std::move(shared)), thread_(std::move(thread)), info_(info) {}
  ~ReadyDecoder() override {
    shared_->stop();
    thread_.join();
  }

  const VideoStreamInfo& info() const override { return info_; }

  std::optional<DecodedVideoFrame> request_frame(double seconds, const CancelToken* first,
                                                 const CancelToken* second) override {
    CancelSource own;  // dropped on every way out, so a request still queued then is skipped
    auto reply = std::make_shared<Reply>();
    FrameAt request{std::isnan(seconds) || seconds < 0 ? 0.0 : seconds, reply, own.token(), std::nullopt,
                    std::nullopt};
    if (first) request.first = *first;
    if (second) request.second = *second;
    if (!shared_->send(std::move(request))) return std::nullopt;
    const auto wake = [reply] {
      std::lock_guard guard(reply->lock);
      reply->changed.notify_all();
    };
    CancelWatch first_watch, second_watch;
    if (first) first_watch = first->watch(wake);
    if (second) second_watch = second->watch(wake);
    const auto closed = [&] { return (first && first->closed()) || (second && second->closed()); };
    std::unique_lock guard(reply->lock);
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    reply->changed.wait_until(guard, until, [&] { return reply->done || closed(); });
    if (!reply->done) return std::nullopt;
    return std::move(reply->frame);
  }

  bool start_stream(double seconds, CancelToken cancel) override {
    return shared_->send(FrameAt{std::isnan(seconds) || seconds < 0 ? 0.0 : seconds, nullptr,
                                 std::move(cancel), std::nullopt, std::nullopt});
  }

  void clear_frames() override { shared_->send(ClearFrames{}); }

  VideoDecoderCounters counters() const override {
    return {shared_->frames_decoded.load(), shared_->seeks.load(), shared_->buffers_made.load(),
            shared_->requests_served.load(), shared_->frames_converted.load()};
  }

 private:
  std::shared_ptr<Shared> shared_;
  JoinableThread thread_;
  VideoStreamInfo info_;
};

class StartedDecoder final : public PendingVideoDecoder {
 public:
  StartedDecoder(std::shared_ptr<Shared> shared, JoinableThread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~StartedDecoder() override {
    if (!shared_) return;
    shared_->stop();
    thread_.join();
  }

  std::expected<std::unique_ptr<VideoDecoder>, DecoderWait> wait(const CancelToken* first,
                                                                 const CancelToken* second) override {
    if (!shared_) return std::unexpected(DecoderWait::Failed);
    const auto wake = [shared = shared_] {
      std::lock_guard guard(shared->lock);
      shared->changed.notify_all();
    };
    CancelWatch first_watch, second_watch;
    if (first) first_watch = first->watch(wake);
    if (second) second_watch = second->watch(wake);
    const auto closed = [&] { return (first && first->closed()) || (second && second->closed()); };
    std::optional<VideoStreamInfo> info;
    {
      std::unique_lock guard(shared_->lock);
      shared_->changed.wait_until(guard, shared_->deadline, [&] { return shared_->info_sent || closed(); });
      if (!shared_->info_sent && closed()) return std::unexpected(DecoderWait::Cancelled);
      if (shared_->info_sent) info = shared_->info;
    }
    first_watch = {};
    second_watch = {};
    if (!info) {
      shared_->stop();
      thread_.join();
      shared_.reset();
      return std::unexpected(DecoderWait::Failed);
    }
    return std::make_unique<ReadyDecoder>(std::exchange(shared_, nullptr), std::move(thread_), *info);
  }

 private:
  std::shared_ptr<Shared> shared_;
  JoinableThread thread_;
};

}  // namespace

std::unique_ptr<PendingVideoDecoder> spawn_video_decoder_with(const std::filesystem::path& path,
                                                              VideoDecoderOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->deadline = std::chrono::steady_clock::now() + kWaitLimit;
  auto thread = start_joinable_thread("video-decoder", [path, options = std::move(options), shared] {
    DecoderThread decoder(path, options, shared);
    decoder.run();
    // A thread that ends early (failure) still answers every request that reaches it with nothing.
    shared->publish(std::nullopt);
  });
  if (!thread) return nullptr;
  return std::make_unique<StartedDecoder>(std::move(shared), std::move(*thread));
}

std::unique_ptr<PendingVideoDecoder> spawn_video_decoder_as(const std::filesystem::path& path,
                                                            FramePixels pixels) {
  VideoDecoderOptions options;
  options.pixels = pixels;
  return spawn_video_decoder_with(path, std::move(options));
}

std::unique_ptr<PendingVideoDecoder> spawn_video_decoder(const std::filesystem::path& path) {
  return spawn_video_decoder_as(path, FramePixels::Bgra);
}

std::unique_ptr<VideoDecoder> open_video_decoder(const std::filesystem::path& path) {
  return open_video_decoder_as(path, FramePixels::Bgra);
}

std::unique_ptr<VideoDecoder> open_video_decoder_as(const std::filesystem::path& path, FramePixels pixels) {
  VideoDecoderOptions options;
  options.pixels = pixels;
  return open_video_decoder_with(path, std::move(options));
}

std::unique_ptr<VideoDecoder> open_video_decoder_with(const std::filesystem::path& path,
                                                      VideoDecoderOptions options) {
  auto pending = spawn_video_decoder_with(path, std::move(options));
  if (!pending) return nullptr;
  auto ready = pending->wait();
  if (!ready) return nullptr;
  return std::move(*ready);
}

}  // namespace kestrova::platform
