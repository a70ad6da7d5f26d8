#pragma once
// FFmpeg by itself on the decoder's work, as the reference beside our figures: the same libavformat,
// libavcodec (its own thread choice, as the ffmpeg program makes it) and libswscale calls, with nothing of
// ours around them.
//   - `ffmpeg_seek_times`: seek back to the key frame, decode on to the frame shown at the time, convert
//     that one frame to BGRA; the same times as `random_seek_times`. Cold opens the file afresh for every
//     seek (the opening not timed), warm keeps one open.
//   - `ffmpeg_card_playback`: a preview card's playback, every `period` the frame at the time elapsed
//     (looping), decoded on from the last one and cut and scaled to the card's picture in one pass.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "seek_times.h"

namespace kestrova::bench {

class FfmpegAlone {
 public:
  // `preview`: the codec options a small preview decodes with (no deblocking, the fast shortcuts).
  explicit FfmpegAlone(const std::filesystem::path& path, bool preview = false) {
    if (avformat_open_input(&input_, path.c_str(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(input_, nullptr) < 0) return;
    const AVCodec* codec = nullptr;
    index_ = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index_ < 0) return;
    stream_ = input_->streams[index_];
    codec_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(codec_, stream_->codecpar);
    codec_->thread_count = 0;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (preview) {
      codec_->skip_loop_filter = AVDISCARD_ALL;
      codec_->flags2 |= AV_CODEC_FLAG2_FAST;
    }
    if (avcodec_open2(codec_, codec, nullptr) < 0) return;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    shown_ = av_frame_alloc();
    ok_ = true;
  }
  ~FfmpegAlone() {
    sws_freeContext(scaler_);
    av_frame_free(&frame_);
    av_frame_free(&shown_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&input_);
  }
  FfmpegAlone(const FfmpegAlone&) = delete;
  FfmpegAlone& operator=(const FfmpegAlone&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] double duration() const {
    return static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
  }

  // The frame shown at `seconds` into shown_, decoding on from where the codec is; `seek` first when asked.
  bool decode_to(double seconds, bool seek) {
    const auto target = static_cast<std::int64_t>(seconds / av_q2d(stream_->time_base)) + start();
    const std::int64_t tolerance =
        std::max<std::int64_t>(1, av_rescale_q(100, {1, 10'000'000}, stream_->time_base));
    if (seek) {
      if (av_seek_frame(input_, index_, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
      avcodec_flush_buffers(codec_);
      have_shown_ = held_ = draining_ = false;
    }
    for (;;) {
      if (!held_) {
        const int rc = avcodec_receive_frame(codec_, frame_);
        if (rc == AVERROR(EAGAIN) && !draining_) {
          if (av_read_frame(input_, packet_) < 0) {
            draining_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
          }
          if (packet_->stream_index == index_) avcodec_send_packet(codec_, packet_);
          av_packet_unref(packet_);
          continue;
        }
        if (rc < 0) return have_shown_;
        held_ = true;
      }
      // frame_ holds the next frame: past the target it stays there for the next call.
      if (have_shown_ && frame_->best_effort_timestamp > target + tolerance) return true;
      av_frame_unref(shown_);
      av_frame_move_ref(shown_, frame_);
      held_ = false;
      have_shown_ = true;
      if (shown_->best_effort_timestamp + tolerance >= target) return true;
    }
  }

  // shown_ (its `crop` part, or all of it) into `out` as BGRA of `width` x `height`.
  void convert(std::vector<std::uint8_t>& out, int width, int height, int crop_x = 0, int crop_y = 0,
               int crop_width = 0, int crop_height = 0) {
    const int cw = crop_width > 0 ? crop_width : shown_->width,
              ch = crop_height > 0 ? crop_height : shown_->height;
    const auto format = static_cast<AVPixelFormat>(shown_->format);
    scaler_ = sws_getCachedContext(scaler_, cw, ch, format, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    const std::uint8_t* planes[4] = {shown_->data[0] + crop_y * shown_->linesize[0] + crop_x,
                                     shown_->data[1] + crop_y / 2 * shown_->linesize[1] + crop_x / 2,
                                     shown_->data[2] + crop_y / 2 * shown_->linesize[2] + crop_x / 2,
                                     nullptr};
    out.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* to[4] = {out.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler_, planes, shown_->linesize, 0, ch, to, strides);
  }

  [[nodiscard]] int width() const { return codec_->width; }
  [[nodiscard]] int height() const { return codec_->height; }

 private:
  [[nodiscard]] std::int64_t start() const {
    return stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
  }

  AVFormatContext* input_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* shown_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int index_ = -1;
  bool ok_ = false, have_shown_ = false, held_ = false, draining_ = false;
};

// The times `random_seek_times` asks for, each sought and decoded to by FFmpeg alone.
inline SeekTimes ffmpeg_seek_times(const std::filesystem::path& video, SeekStart start, int count = 200) {
  auto open = std::make_unique<FfmpegAlone>(video);
  if (!open->ok()) return {};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(0, open->duration());
  std::vector<std::uint8_t> bgra;
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const double seconds = at(random);
    if (start == SeekStart::Cold) open = std::make_unique<FfmpegAlone>(video);
    const auto began = std::chrono::steady_clock::now();
    if (!open->decode_to(seconds, true)) continue;
    open->convert(bgra, open->width(), open->height());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  return percentiles(std::move(ms));
}

struct PlaybackRun {
  double frames_per_second = 0, cpu_percent_of_a_core = 0;
};

inline double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A card's playback for `wall`: every `period` after the last frame was asked for, the frame at the time
// elapsed modulo the duration, cut to the centred `crop` and scaled to `width` x `height`; `preview` as
// for `FfmpegAlone`.
inline PlaybackRun ffmpeg_card_playback(const std::filesystem::path& video, bool preview,
                                        std::chrono::milliseconds period, std::chrono::seconds wall,
                                        int width, int height, int crop_x, int crop_y, int crop_width,
                                        int crop_height) {
  FfmpegAlone decoder(video, preview);
  if (!decoder.ok()) return {};
  std::vector<std::uint8_t> bgra;
  const double cpu_before = process_cpu_seconds();
  const auto began = std::chrono::steady_clock::now();
  double last = -1;
  int frames = 0;
  for (auto tick = began; tick - began < wall; tick += period) {
    std::this_thread::sleep_until(tick);
    const double at = std::fmod(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), decoder.duration());
    if (!decoder.decode_to(at, at < last)) continue;
    last = at;
    decoder.convert(bgra, width, height, crop_x, crop_y, crop_width, crop_height);
    ++frames;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return {frames / seconds, (process_cpu_seconds() - cpu_before) / seconds * 100};
}

}  // namespace kestrova::bench
