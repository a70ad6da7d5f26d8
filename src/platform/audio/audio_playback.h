#pragma once
// Playing short sounds on the sound server's default output: one PulseAudio playback stream of 32-bit
// float samples. Each call blocks (the caller is a thread of its own). The client never spawns a server.
//
// Thread: one object on one thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace kestrova::platform {

class AudioPlayback {
 public:
  virtual ~AudioPlayback() = default;
  // Queues interleaved samples, then waits until the server has played them.
  virtual std::expected<void, std::string> play(std::span<const float> samples) = 0;
};

// Connects to the server; `name` is what the server shows for the stream. The error is the library's text.
[[nodiscard]] std::expected<std::unique_ptr<AudioPlayback>, std::string> open_audio_playback(
    std::uint32_t rate, std::uint32_t channels, const std::string& name);

}  // namespace kestrova::platform
