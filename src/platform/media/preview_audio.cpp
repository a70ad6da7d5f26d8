#include "platform/media/preview_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <span>
#include <utility>

namespace kestrova::platform {
namespace {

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
    // The output's thread runs `mix` until the output is gone.
    output_.reset();
  }

  std::expected<void, std::string> start() {
    if (auto corked = output_->cork(); !corked) return corked;
    return output_->set_source([this](std::span<float> out) { return mix(out); });
  }

  void set_clips(std::vector<PreviewClip> clips) override {
    {
      std::lock_guard guard(lock_);
      players_.clear();
      for (auto& clip : clips) {
        clip.first = std::min(clip.first, clip.buffer ? clip.buffer->size() : 0);
        clip.end = std::clamp(clip.end, clip.first, clip.buffer ? clip.buffer->size() : 0);
        const std::size_t length = clip.lead_in + (clip.end - clip.first);
        players_.push_back({std::move(clip), length, 0, true, 1.0f});
      }
    }
    update_output(Heard::Dropped);
  }
  void play() override { set_all_paused(false); }
  void pause() override { set_all_paused(true); }
  void seek(double seconds) override {
    const double frames = std::isnan(seconds) ? 0.0 : std::round(std::max(seconds, 0.0) * 48'000);
    {
      std::lock_guard guard(lock_);
      for (auto& p : players_) {
        const double limit = static_cast<double>(p.length / 2);
        p.position = static_cast<std::size_t>(std::min(frames, limit)) * 2;
      }
    }
    update_output(Heard::Dropped);
  }
  void set_paused(std::size_t player, bool paused) override {
    {
      std::lock_guard guard(lock_);
      if (player < players_.size()) players_[player].paused = paused;
    }
    update_output(paused ? Heard::Dropped : Heard::Kept);
  }
  void set_volume(std::size_t player, double volume) override {
    std::lock_guard guard(lock_);
    if (player < players_.size())
      players_[player].volume =
          std::clamp(static_cast<float>(std::isnan(volume) ? 0.0 : volume), 0.0f, kMaxVolume);
  }
  std::uint64_t samples_written() const override { return written_.load(); }

 private:
  enum class Heard { Kept, Dropped };

  // The output's thread: mixes the players into `out` as the server asks for sound.
  std::size_t mix(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    std::lock_guard guard(lock_);
    for (auto& p : players_) {
      if (p.paused) continue;
      const std::int16_t* data = p.clip.buffer ? p.clip.buffer->data() : nullptr;
      for (std::size_t i = 0; i < out.size() && p.position < p.length; ++i, ++p.position) {
        if (p.position < p.clip.lead_in) continue;
        out[i] += static_cast<float>(data[p.clip.first + p.position - p.clip.lead_in]) / 32768.0f * p.volume;
      }
    }
    for (auto& v : out) v = std::clamp(v, -1.0f, 1.0f);
    written_.fetch_add(out.size());
    return out.size();
  }

  void set_all_paused(bool paused) {
    {
      std::lock_guard guard(lock_);
      for (auto& p : players_) p.paused = paused;
    }
    update_output(paused ? Heard::Dropped : Heard::Kept);
  }

  // The owner's thread, without `lock_` (the output's thread takes it under the output's own lock): the
  // stream runs while a player does, and what the server holds of the old sound is dropped at a pause or a
  // jump, so the change is heard at once.
  void update_output(Heard heard) {
    bool any_playing = false;
    {
      std::lock_guard guard(lock_);
      any_playing = std::ranges::any_of(players_, [](const Player& p) { return !p.paused; });
    }
    std::expected<void, std::string> done;
    if (!any_playing && running_) {
      done = output_->cork();
      if (done) done = output_->flush();
    } else if (any_playing && !running_) {
      done = output_->uncork();  // the pause left nothing at the server
    } else if (any_playing && heard == Heard::Dropped) {
      done = output_->flush();
    }
    running_ = any_playing;
    if (!done && !reported_) {
      std::fprintf(stderr, "[preview-audio] playback failed: %s\n", done.error().c_str());
      reported_ = true;
    }
  }

  std::unique_ptr<AudioPlayback> output_;  // its thread calls `mix`
  std::mutex lock_;
  std::vector<Player> players_;  // guarded by lock_
  std::atomic<std::uint64_t> written_{0};
  bool running_ = false;   // the owner's: the output is uncorked
  bool reported_ = false;  // the owner's: a failure was written once
};

}  // namespace

std::expected<std::unique_ptr<PreviewAudio>, std::string> start_preview_audio(
    std::unique_ptr<AudioPlayback> output) {
  auto preview = std::make_unique<MixingPreview>(std::move(output));
  if (auto started = preview->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<PreviewAudio>(std::move(preview));
}

}  // namespace kestrova::platform
