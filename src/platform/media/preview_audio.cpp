/*
 * Mixes several 16-bit stereo clips into one float stream on a dedicated thread. The control
 * methods change the players and the flush request under one lock; run takes that lock to mix a
 * chunk, then releases it before flushing and writing, so a blocked write does not hold up the
 * controls. With no player sounding it still writes silence, so the sample count keeps rising.
 */
#include "platform/media/preview_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {
namespace {

// A chunk holds both channels, so it is 960 samples.
constexpr std::size_t kChunkFrames = 480;  // 10 ms at 48 kHz
constexpr float kMaxVolume = 4.0f;

struct Player {
  PreviewClip clip;
  std::size_t length = 0;    // lead-in + clip samples
  std::size_t position = 0;  // samples from the start of the audio timeline
  bool paused = true;
  float volume = 1.0f;
};

class MixingPreview final : public PreviewAudio {
 public:
  explicit MixingPreview(std::unique_ptr<AudioPlayback> output) : output_(std::move(output)) {}
  ~MixingPreview() override {
    // The stop is seen between chunks, so the join can wait for a write in progress.
    thread_.request_stop();
    thread_.join();
  }

  void adopt(JoinableThread thread) { thread_ = std::move(thread); }

  void set_clips(std::vector<PreviewClip> clips) override {
    std::lock_guard guard(lock_);
    players_.clear();
    for (auto& clip : clips) {
      clip.first = std::min(clip.first, clip.buffer ? clip.buffer->size() : 0);
      // Keeping end at or above first stops the length below from wrapping. A clip without a
      // buffer gets an empty range and plays only its lead-in.
      clip.end = std::clamp(clip.end, clip.first, clip.buffer ? clip.buffer->size() : 0);
      const std::size_t length = clip.lead_in + (clip.end - clip.first);
      players_.push_back({std::move(clip), length, 0, true, 1.0f});
    }
    flush_ = true;
  }
  void play() override { set_all_paused(false); }
  void pause() override { set_all_paused(true); }
  void seek(double seconds) override {
    const double frames = std::isnan(seconds) ? 0.0 : std::round(std::max(seconds, 0.0) * 48'000);
    std::lock_guard guard(lock_);
    for (auto& p : players_) {
      const double limit = static_cast<double>(p.length / 2);
      // Limited as a double before the cast, so a huge time cannot overflow. Doubling whole frames
      // keeps the position on a left sample: 1.5 s is 72000 frames, position 144000, if the clip
      // is that long.
      p.position = static_cast<std::size_t>(std::min(frames, limit)) * 2;
    }
    flush_ = true;
  }
  void set_paused(std::size_t player, bool paused) override {
    std::lock_guard guard(lock_);
    if (player < players_.size()) players_[player].paused = paused;
    if (paused) flush_ = true;
  }
  void set_volume(std::size_t player, double volume) override {
    std::lock_guard guard(lock_);
    if (player < players_.size())
      players_[player].volume =
          std::clamp(static_cast<float>(std::isnan(volume) ? 0.0 : volume), 0.0f, kMaxVolume);
  }
  std::uint64_t samples_written() const override { return written_.load(); }

  void run(std::stop_token stop) {
    std::vector<float> chunk(kChunkFrames * 2);
    bool reported = false;
    while (!stop.stop_requested()) {
      bool flush = false;
      {
        std::lock_guard guard(lock_);
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        for (auto& p : players_) {
          if (p.paused) continue;
          const std::int16_t* data = p.clip.buffer ? p.clip.buffer->data() : nullptr;
          for (std::size_t i = 0; i < chunk.size() && p.position < p.length; ++i, ++p.position) {
            // Data is read only past the lead-in, so a null buffer is not touched. With lead_in
            // 960 and first 200, position 1000 reads sample 240.
            if (p.position < p.clip.lead_in) continue;
            chunk[i] +=
                static_cast<float>(data[p.clip.first + p.position - p.clip.lead_in]) / 32768.0f * p.volume;
          }
        }
        // Taken under the same lock as the mix, so a flush goes with a chunk that already reflects
        // the change that asked for it.
        flush = std::exchange(flush_, false);
      }
      // Summed clips, each up to four times as loud, can exceed full scale, so the limit applies
      // to the finished mix.
      for (auto& v : chunk) v = std::clamp(v, -1.0f, 1.0f);
      if (flush) (void)output_->flush();
      // The write waits while the server holds 40 ms: that paces this loop.
      if (auto written = output_->write(chunk); !written) {
        if (!reported) std::fprintf(stderr, "[preview-audio] playback failed: %s\n", written.error().c_str());
        reported = true;
        // A failed write ends the thread: the controls still change the players, but
        // samples_written stops rising.
        return;
      }
      written_.fetch_add(chunk.size());
    }
  }

 private:
  void set_all_paused(bool paused) {
    std::lock_guard guard(lock_);
    for (auto& p : players_) p.paused = paused;
    if (paused) flush_ = true;
  }

  std::unique_ptr<AudioPlayback> output_;  // the mixing thread's alone once it runs
  std::mutex lock_;
  std::vector<Player> players_;  // guarded by lock_
  bool flush_ = false;           // guarded by lock_: drop what the server holds before the next write
  std::atomic<std::uint64_t> written_{0};
  JoinableThread thread_;
};

}  // namespace

std::expected<std::unique_ptr<PreviewAudio>, std::string> start_preview_audio(
    std::unique_ptr<AudioPlayback> output) {
  auto preview = std::make_unique<MixingPreview>(std::move(output));
  // The thread holds a plain pointer, which stays valid because moving the unique_ptr does not
  // move the object and its destructor joins the thread.
  auto thread =
      start_joinable_thread("preview-audio", [p = preview.get()](std::stop_token stop) { p->run(stop); });
  if (!thread) return std::unexpected(thread.error());
  preview->adopt(std::move(*thread));
  return std::unique_ptr<PreviewAudio>(std::move(preview));
}

}  // namespace kestrova::platform
