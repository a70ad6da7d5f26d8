#pragma once
// Audio capture over the PulseAudio client library: the server's sources, and one recording stream of a
// source in its own sample spec and channel map. One pa_mainloop per object, iterated by its owner at
// most a given time at a time; connecting and starting a stream give up after 5 s, so a wedged server
// never hangs a caller. The client never spawns a server of its own.
//
// Thread: each object lives on one thread; separate objects may run on separate threads.
//
// libpulse and the codec libraries it pulls in live in a module of their own, "kestrova-pulse.so", loaded
// at the first list or stream asked for (any thread); a module that does not load is their error, "cannot
// load the sound module: {loader's text}".

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

struct AudioSourceInfo {
  std::string name;         // the source's name (its id)
  std::string description;  // what a person reads
  bool monitor = false;     // a sink's monitor: what the computer plays, not a microphone
};

struct AudioSources {
  std::vector<AudioSourceInfo> sources;  // in the server's order
  std::string default_source;            // empty when the server names none
  std::string default_sink_monitor;      // the default sink's monitor source; empty when there is no sink
};

// Asks the server; the error is the library's text.
[[nodiscard]] std::expected<AudioSources, std::string> list_audio_sources();

enum class AudioSampleType : std::uint8_t { U8, S16, S24, S32, Float32 };

struct AudioStreamFormat {
  AudioSampleType type = AudioSampleType::S16;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  // The speaker positions as bits of a Windows-style speaker mask; the channels come in ascending bit
  // order. 0 when a channel has no such position (the stream then keeps the source's own order).
  std::uint32_t speaker_mask = 0;
};

[[nodiscard]] std::uint32_t audio_sample_bytes(AudioSampleType type);

struct AudioFragment {
  const std::uint8_t* data = nullptr;  // none for a hole in the stream
  std::size_t bytes = 0;
  std::int64_t position = 0;  // when its first frame was captured, 100 ns units of CLOCK_MONOTONIC
  bool hole = false;          // silence: the server had nothing for this stretch
  bool overflow = false;      // the server dropped data before this fragment
};

class AudioCaptureStream {
 public:
  // Connects and starts recording `source`; the sample types without a place above (big-endian, A-law,
  // 24 bits in the low bytes of 32) are converted to 32-bit float by the server.
  static std::expected<std::unique_ptr<AudioCaptureStream>, std::string> open(const std::string& source);
  virtual ~AudioCaptureStream() = default;
  AudioCaptureStream(const AudioCaptureStream&) = delete;
  AudioCaptureStream& operator=(const AudioCaptureStream&) = delete;

  [[nodiscard]] virtual const AudioStreamFormat& format() const = 0;
  // Waits at most `timeout_ms` for data and hands every fragment that arrived to `take`, in order; sound
  // that a sink's monitor hands over before it is played is kept back until its time has come. The
  // error is the library's text when the stream or the connection ended (a removed source). `take`
  // returns false to stop reading; the rest stays for the next call.
  virtual std::expected<void, std::string> read(int timeout_ms,
                                                const std::function<bool(const AudioFragment&)>& take) = 0;

 protected:
  AudioCaptureStream() = default;
};

// The module's side.
std::expected<AudioSources, std::string> list_pulse_audio_sources();
std::expected<std::unique_ptr<AudioCaptureStream>, std::string> open_pulse_capture_stream(
    const std::string& source);

struct PulseFunctions {
  decltype(&list_pulse_audio_sources) list_sources;
  decltype(&open_pulse_capture_stream) open_capture_stream;
};

// The module's functions, loaded on the first call (any thread). The error is the loader's text, the same
// on every later call.
[[nodiscard]] std::expected<const PulseFunctions*, std::string> pulse_functions();

}  // namespace kestrova::platform
