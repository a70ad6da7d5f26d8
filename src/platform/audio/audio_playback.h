#pragma once
// Playing sound on the sound server's default output: one PulseAudio playback stream of 32-bit float
// samples with a short (40 ms) server buffer. Each call blocks (the caller is a thread of its own): `play`
// until the sound has been heard, `write` only while the server's buffer is full, so a feeding thread
// stays about 40 ms ahead of what is heard. The client never spawns a server.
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
  // Queues interleaved samples without waiting for them to be played.
  virtual std::expected<void, std::string> write(std::span<const float> samples) = 0;
  // Drops what is queued and not yet played (a pause or a seek is heard at once).
  virtual std::expected<void, std::string> flush() = 0;
};

// Connects to the server; `name` is what the server shows for the stream. The error is the library's text.
[[nodiscard]] std::expected<std::unique_ptr<AudioPlayback>, std::string> open_audio_playback(
    std::uint32_t rate, std::uint32_t channels, const std::string& name);

}  // namespace kestrova::platform
