#include "platform/audio/audio_playback.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace kestrova::platform {

struct AudioPlayback::State {
  pa_simple* stream = nullptr;
  ~State() {
    if (stream) pa_simple_free(stream);
  }
};

AudioPlayback::AudioPlayback(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioPlayback::~AudioPlayback() = default;

std::expected<std::unique_ptr<AudioPlayback>, std::string> AudioPlayback::open(std::uint32_t rate,
                                                                               std::uint32_t channels,
                                                                               const std::string& name) {
  if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX)
    return std::unexpected(std::string("bad format"));
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(channels)};
  // A short buffer: a click plays when it is queued, not a second later.
  const std::uint32_t bytes_per_ms = rate * channels * 4 / 1000;
  const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 40 * bytes_per_ms, static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  int error = 0;
  auto state = std::make_unique<State>();
  state->stream = pa_simple_new(nullptr, "Kestrova", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &spec,
                                nullptr, &attr, &error);
  if (!state->stream) return std::unexpected(std::string(pa_strerror(error)));
  return std::unique_ptr<AudioPlayback>(new AudioPlayback(std::move(state)));
}

std::expected<void, std::string> AudioPlayback::play(std::span<const float> samples) {
  int error = 0;
  if (!samples.empty() && pa_simple_write(state_->stream, samples.data(), samples.size_bytes(), &error) < 0) {
    return std::unexpected(std::string(pa_strerror(error)));
  }
  if (pa_simple_drain(state_->stream, &error) < 0) return std::unexpected(std::string(pa_strerror(error)));
  return {};
}

}  // namespace kestrova::platform
