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
  // Connects to the server; `name` is what the server shows for the stream. The error is the library's text.
  static std::expected<std::unique_ptr<AudioPlayback>, std::string> open(std::uint32_t rate,
                                                                         std::uint32_t channels,
                                                                         const std::string& name);
  ~AudioPlayback();
  AudioPlayback(const AudioPlayback&) = delete;
  AudioPlayback& operator=(const AudioPlayback&) = delete;

  // Queues interleaved samples, then waits until the server has played them.
  std::expected<void, std::string> play(std::span<const float> samples);

 private:
  struct State;
  explicit AudioPlayback(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::platform
