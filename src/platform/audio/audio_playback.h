#pragma once
// Playing sound on the sound server's default output: one PulseAudio playback stream of 32-bit float
// samples with a short (40 ms) server buffer, run by the object's own "audio-output" thread. Nothing but
// `play` waits for the server: writes are queued, and the output's thread hands the queue, then the pull
// source, to the server as it asks for sound, so what is heard trails what is fed by about 40 ms. The
// client never spawns a server.
//
// Thread: the controls from any one thread at a time; the pull source runs on the output's thread. A
// failure of the server after opening is answered by the next control call.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kestrova::platform {

class AudioPlayback {
 public:
  // Fills `out` with interleaved samples; what it leaves unfilled (past its return value) is silence.
  // Runs on the output's thread, under its lock: it must not call back into the playback.
  using Source = std::function<std::size_t(std::span<float> out)>;

  virtual ~AudioPlayback() = default;
  // Queues interleaved samples, then waits until the server has played them (a thread of its own).
  virtual std::expected<void, std::string> play(std::span<const float> samples) = 0;
  // Queues interleaved samples and returns at once.
  virtual std::expected<void, std::string> write(std::span<const float> samples) = 0;
  // Drops what is queued and what the server holds and has not played: a pause or a seek is heard at once.
  virtual std::expected<void, std::string> flush() = 0;
  // Stops the stream at the server where it is (nothing more is asked of the queue or the source), and
  // starts it again. An output that cannot (a stand-in of a test) says so.
  virtual std::expected<void, std::string> cork() { return std::unexpected(std::string("cannot cork")); }
  virtual std::expected<void, std::string> uncork() { return std::unexpected(std::string("cannot cork")); }
  // Sound asked for once the queue is empty comes from `source` (an empty function: none, the server
  // underruns). Returns after the output's thread has let go of the previous source.
  virtual std::expected<void, std::string> set_source(Source) {
    return std::unexpected(std::string("cannot pull sound"));
  }
};

// Connects to the server; `name` is what the server shows for the stream. The error is the library's text.
[[nodiscard]] std::expected<std::unique_ptr<AudioPlayback>, std::string> open_audio_playback(
    std::uint32_t rate, std::uint32_t channels, const std::string& name);

}  // namespace kestrova::platform
