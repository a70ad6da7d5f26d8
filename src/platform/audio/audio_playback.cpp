/*
 * Plays float samples through PulseAudio's blocking simple API. open_audio_playback checks the
 * format, connects a stream with a short buffer and hands it to a PulsePlayback, which owns it
 * until destruction. Failures come back as PulseAudio's error text.
 */
#include "platform/audio/audio_playback.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace kestrova::platform {

namespace {

class PulsePlayback final : public AudioPlayback {
 public:
  explicit PulsePlayback(pa_simple* stream) : stream_(stream) {}
  // Freeing does not wait for queued sound; a caller that wants the end heard calls play first, if
  // need be with no samples.
  ~PulsePlayback() override { pa_simple_free(stream_); }
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  std::expected<void, std::string> play(std::span<const float> samples) override {
    int error = 0;
    // An empty span skips the write, which rejects zero bytes, but still drains, so it waits for
    // sound queued by earlier writes.
    if (!samples.empty() && pa_simple_write(stream_, samples.data(), samples.size_bytes(), &error) < 0) {
      return std::unexpected(std::string(pa_strerror(error)));
    }
    if (pa_simple_drain(stream_, &error) < 0) return std::unexpected(std::string(pa_strerror(error)));
    return {};
  }

  std::expected<void, std::string> write(std::span<const float> samples) override {
    int error = 0;
    if (!samples.empty() && pa_simple_write(stream_, samples.data(), samples.size_bytes(), &error) < 0) {
      return std::unexpected(std::string(pa_strerror(error)));
    }
    return {};
  }

  std::expected<void, std::string> flush() override {
    int error = 0;
    if (pa_simple_flush(stream_, &error) < 0) return std::unexpected(std::string(pa_strerror(error)));
    return {};
  }

 private:
  pa_simple* stream_;
};

}  // namespace

std::expected<std::unique_ptr<AudioPlayback>, std::string> open_audio_playback(std::uint32_t rate,
                                                                               std::uint32_t channels,
                                                                               const std::string& name) {
  // The upper bound also keeps the channel count within the 8-bit field it is narrowed to below.
  if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX)
    return std::unexpected(std::string("bad format"));
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(channels)};
  // A short buffer: a click plays when it is queued, not a second later.
  const std::uint32_t bytes_per_ms = rate * channels * 4 / 1000;
  // Only the target length is set; -1 leaves a field to the server. At 48000 Hz stereo, 384 bytes
  // per ms give 15360 bytes, or 40 ms.
  const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 40 * bytes_per_ms, static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Kestrova", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &spec,
                                    nullptr, &attr, &error);
  if (!stream) return std::unexpected(std::string(pa_strerror(error)));
  return std::make_unique<PulsePlayback>(stream);
}

}  // namespace kestrova::platform
