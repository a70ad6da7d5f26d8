/*
 * Lists PulseAudio sources and records one of them, turning the library's callbacks into blocking
 * calls with time limits. A Connection owns the main loop and context; the query helpers start an
 * operation, turn the loop until it ends, and return what its callback stored. Opening a stream
 * uses the same queries to find the source's own spec, then waits until the stream is ready.
 * Reading peeks at fragments, times them with FragmentClock, and passes them on directly or
 * through a buffer for sound not yet due. Callbacks run on the thread that turns the loop, so the
 * shared state needs no lock.
 */
#include "platform/audio/pulse_audio.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include "platform/audio/fragment_clock.h"

namespace kestrova::platform {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(5);
// What the server hands over at once. Larger fragments mean fewer wakeups of the reading thread; the reader
// waits at most 100 ms anyway, and at a stop what is still in the server is lost, so not much more than that.
constexpr pa_usec_t kFragment = 50'000;

std::int64_t monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 10'000'000 + ts.tv_nsec / 100;
}

// The main loop and the connected context of one object.
struct Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The context uses the loop's API table, so it goes first. Either pointer may still be null when
  // connect() failed partway.
  ~Connection() {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }

  // One pass of the loop, waiting at most `timeout_ms` for something to happen.
  void iterate(int timeout_ms) {
    // The library takes microseconds here, so 100 ms is passed as 100,000. A failed step just ends
    // the pass; callers notice it in the context or stream state they check afterwards.
    if (pa_mainloop_prepare(loop, timeout_ms * 1000) < 0) return;
    if (pa_mainloop_poll(loop) < 0) return;
    pa_mainloop_dispatch(loop);
  }

  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

  std::expected<void, std::string> connect() {
    loop = pa_mainloop_new();
    if (!loop) return std::unexpected(std::string("Failed to create the PulseAudio main loop"));
    context = pa_context_new(pa_mainloop_get_api(loop), "Kestrova");
    if (!context) return std::unexpected(std::string("Failed to create the PulseAudio context"));
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(error_text());
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(error_text());
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(std::string("PulseAudio server did not answer within 5 seconds"));
      }
      iterate(100);
    }
  }

  // Runs the loop until `op` is done (and unreferences it).
  std::expected<void, std::string> wait(pa_operation* op) {
    if (!op) return std::unexpected(error_text());
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
          std::chrono::steady_clock::now() >= deadline) {
        // The callbacks write through pointers to the caller's locals. Without the cancel, an
        // answer arriving in a later pass would write into variables that are gone.
        pa_operation_cancel(op);
        pa_operation_unref(op);
        // A context in a good state may hold no error, so a timeout needs a text of its own.
        return std::unexpected(PA_CONTEXT_IS_GOOD(pa_context_get_state(context))
                                   ? std::string("PulseAudio server did not answer within 5 seconds")
                                   : error_text());
      }
      iterate(100);
    }
    pa_operation_unref(op);
    return {};
  }
};

struct ServerNames {
  std::string default_source;
  std::string default_sink;
};

std::expected<ServerNames, std::string> server_names(Connection& c) {
  ServerNames names;
  auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
    auto* out = static_cast<ServerNames*>(user);
    // The strings in `info` are valid only during the callback, so they are copied.
    if (info->default_source_name) out->default_source = info->default_source_name;
    if (info->default_sink_name) out->default_sink = info->default_sink_name;
  };
  if (auto done = c.wait(pa_context_get_server_info(c.context, on_info, &names)); !done) {
    return std::unexpected(done.error());
  }
  return names;
}

struct SourceDetails {
  AudioSourceInfo info;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

std::expected<std::vector<SourceDetails>, std::string> source_details(Connection& c) {
  std::vector<SourceDetails> out;
  auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
    if (eol || !info) return;
    SourceDetails d;
    d.info.name = info->name ? info->name : "";
    d.info.description = info->description ? info->description : d.info.name;
    d.info.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    d.spec = info->sample_spec;
    d.map = info->channel_map;
    static_cast<std::vector<SourceDetails>*>(user)->push_back(std::move(d));
  };
  if (auto done = c.wait(pa_context_get_source_info_list(c.context, on_source, &out)); !done) {
    return std::unexpected(done.error());
  }
  return out;
}

std::expected<std::string, std::string> sink_monitor(Connection& c, const std::string& sink) {
  std::string monitor;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    if (eol || !info || !info->monitor_source_name) return;
    *static_cast<std::string*>(user) = info->monitor_source_name;
  };
  if (auto done = c.wait(pa_context_get_sink_info_by_name(c.context, sink.c_str(), on_sink, &monitor));
      !done) {
    return std::unexpected(done.error());
  }
  return monitor;
}

// The Windows speaker-mask bit of a PulseAudio position; none for positions without one.
std::optional<std::uint32_t> speaker_bit(pa_channel_position_t p) {
  // These are bit numbers, not masks: SIDE_LEFT gives 9, which the caller turns into 1 << 9 =
  // 0x200. Mono and front center share bit 2, so a map holding both fails the caller's test for
  // distinct speakers.
  switch (p) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
      return 0;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
      return 1;
    case PA_CHANNEL_POSITION_MONO:
    case PA_CHANNEL_POSITION_FRONT_CENTER:
      return 2;
    case PA_CHANNEL_POSITION_LFE:
      return 3;
    case PA_CHANNEL_POSITION_REAR_LEFT:
      return 4;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
      return 5;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
      return 6;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
      return 7;
    case PA_CHANNEL_POSITION_REAR_CENTER:
      return 8;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
      return 9;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
      return 10;
    case PA_CHANNEL_POSITION_TOP_CENTER:
      return 11;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
      return 12;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER:
      return 13;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
      return 14;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
      return 15;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER:
      return 16;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
      return 17;
    default:
      return std::nullopt;
  }
}

// The PulseAudio side, built into the sound module only.
class PulseCaptureStream final : public AudioCaptureStream {
 public:
  struct State;
  explicit PulseCaptureStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
  ~PulseCaptureStream() override;

  [[nodiscard]] const AudioStreamFormat& format() const override;
  std::expected<void, std::string> read(int timeout_ms,
                                        const std::function<bool(const AudioFragment&)>& take) override;

 private:
  // On the heap so that its address stays put: the overflow callback holds a raw pointer to it.
  std::unique_ptr<State> state_;
};

}  // namespace

// Up to four exchanges share one connection (connect, server names, source list, default sink),
// each with its own 5 s limit, so a slow server can hold the caller for about 20 s. One failure
// discards the whole answer.
std::expected<AudioSources, std::string> list_pulse_audio_sources() {
  Connection c;
  if (auto done = c.connect(); !done) return std::unexpected(done.error());
  auto names = server_names(c);
  if (!names) return std::unexpected(names.error());
  auto details = source_details(c);
  if (!details) return std::unexpected(details.error());
  AudioSources out;
  out.default_source = names->default_source;
  for (auto& d : *details) out.sources.push_back(std::move(d.info));
  if (!names->default_sink.empty()) {
    auto monitor = sink_monitor(c, names->default_sink);
    if (!monitor) return std::unexpected(monitor.error());
    out.default_sink_monitor = *monitor;
  }
  return out;
}

struct PulseCaptureStream::State {
  Connection c;
  pa_stream* stream = nullptr;
  AudioStreamFormat format;
  std::size_t frame_bytes = 0;
  bool overflow = false;
  std::optional<FragmentClock> clock;
  // Data whose time has not come yet: a sink renders ahead of playing, and its monitor hands the sound
  // over before it is heard. It waits here, so a reader never gets sound from after its last read.
  std::vector<std::uint8_t> held;
  // Kept in step: held_offset equals held_handed * frame_bytes, and the first frame still waiting
  // starts at held_position(held_handed).
  std::size_t held_offset = 0;    // bytes of `held` already handed over
  std::int64_t held_start = 0;    // where held[0] starts
  std::uint64_t held_handed = 0;  // frames handed over since held[0]
  bool held_overflow = false;

  [[nodiscard]] std::uint64_t held_frames() const { return (held.size() - held_offset) / frame_bytes; }
  // Counts from held_start instead of adding up pieces, so rounding does not build up with each
  // handover: at 44,100 Hz, 441 frames lie 100,000 ticks (10 ms) on.
  [[nodiscard]] std::int64_t held_position(std::uint64_t frames) const {
    return held_start +
           static_cast<std::int64_t>(frames * 10'000'000 / std::max<std::uint32_t>(format.rate, 1));
  }

  // Takes a fragment with data, not a hole. When something is already waiting, the fragment's own
  // position is ignored and its bytes are taken to follow on directly; read() empties the buffer
  // first if they do not.
  void hold(const AudioFragment& f) {
    if (held_offset == held.size()) {
      held.clear();
      held_offset = 0;
      held_start = f.position;
      held_handed = 0;
    }
    held_overflow = held_overflow || f.overflow;
    held.insert(held.end(), f.data, f.data + f.bytes);
  }

  // Hands over the held frames that started before `until`; false when `take` asked to stop.
  bool hand_held(std::int64_t until, const std::function<bool(const AudioFragment&)>& take) {
    const std::uint64_t left = held_frames();
    if (left == 0) return true;
    const std::int64_t at = held_position(held_handed);
    // Rounded down: at 48,000 Hz, 150,000 ticks (15 ms) past `at` make 720 frames due. read()
    // passes the largest int64 as `until` to empty the buffer, and that times the rate needs 128
    // bits.
    const __int128 due_frames =
        until <= at ? 0 : static_cast<__int128>(until - at) * format.rate / 10'000'000;
    // Less than 10 ms (480 frames at 48,000 Hz) stays for a later call, unless it is the last of
    // what is held.
    const auto frames = static_cast<std::uint64_t>(std::min<__int128>(due_frames, left));
    // Not in slivers: every fragment costs the reader a placement of its own.
    if (frames == 0 || (frames < left && frames < format.rate / 100)) return true;
    AudioFragment f;
    f.data = held.data() + held_offset;
    f.bytes = frames * frame_bytes;
    f.position = at;
    f.overflow = held_overflow;
    held_overflow = false;
    // `f.data` points into `held`, which may be trimmed right after, so `take` must use or copy
    // the bytes before it returns. The frames count as handed over even when it answers false.
    const bool more = take(f);
    held_offset += f.bytes;
    held_handed += frames;
    // Trims once more than half is used up, so a trim moves fewer bytes than it removes: of 9,600
    // bytes, an offset of 3,840 is left alone, while 5,760 is cut and 3,840 bytes move down.
    if (held_offset * 2 > held.size()) {
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held_offset));
      // Must come before held_handed is cleared, as the new start is computed from the old count.
      held_start = held_position(held_handed);
      held_offset = 0;
      held_handed = 0;
    }
    return more;
  }

  // Runs before the members are destroyed, so the stream is released while its context in `c`
  // still exists.
  ~State() {
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
  }

  std::string stream_error() const {
    // A dead context takes its stream along, so its error is the cause and is asked for first. A
    // terminated stream may leave no error code, hence the fixed text.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context))) return c.error_text();
    if (pa_stream_get_state(stream) == PA_STREAM_TERMINATED) return "the audio stream ended";
    return c.error_text();
  }
};

PulseCaptureStream::~PulseCaptureStream() = default;

const AudioStreamFormat& PulseCaptureStream::format() const {
  return state_->format;
}

std::expected<std::unique_ptr<AudioCaptureStream>, std::string> open_pulse_capture_stream(
    const std::string& source) {
  auto s = std::make_unique<PulseCaptureStream::State>();
  Connection& c = s->c;
  if (auto done = c.connect(); !done) return std::unexpected(done.error());
  auto details = source_details(c);
  if (!details) return std::unexpected(details.error());
  auto found = std::find_if(details->begin(), details->end(),
                            [&](const SourceDetails& d) { return d.info.name == source; });
  if (found == details->end()) return std::unexpected(fmt::format("No audio source named {}", source));

  pa_sample_spec spec = found->spec;
  AudioStreamFormat& f = s->format;
  switch (spec.format) {
    case PA_SAMPLE_U8:
      f.type = AudioSampleType::U8;
      break;
    case PA_SAMPLE_S16LE:
      f.type = AudioSampleType::S16;
      break;
    case PA_SAMPLE_S24LE:
      f.type = AudioSampleType::S24;
      break;
    case PA_SAMPLE_S32LE:
      f.type = AudioSampleType::S32;
      break;
    default:
      spec.format = PA_SAMPLE_FLOAT32LE;
      f.type = AudioSampleType::Float32;
      break;
  }
  f.rate = spec.rate;
  f.channels = spec.channels;

  // Channels in ascending speaker order when every channel has a distinct speaker: the server reorders.
  pa_channel_map map = found->map;
  std::vector<std::pair<std::uint32_t, pa_channel_position_t>> speakers;
  std::uint32_t mask = 0;
  bool positioned = map.channels == spec.channels;
  for (unsigned i = 0; positioned && i < map.channels; ++i) {
    auto bit = speaker_bit(map.map[i]);
    // A mask cannot show two channels on one speaker, so the source's own order is kept and the
    // mask stays 0.
    if (!bit || (mask & (1u << *bit))) {
      positioned = false;
      break;
    }
    mask |= 1u << *bit;
    speakers.emplace_back(*bit, map.map[i]);
  }
  if (positioned) {
    // For example front left, front right, rear left, rear right, center, LFE have bits 0, 1, 4,
    // 5, 2, 3; sorted, center and LFE move ahead of the rear pair, and the mask is 0x3F.
    std::sort(speakers.begin(), speakers.end());
    for (unsigned i = 0; i < map.channels; ++i) map.map[i] = speakers[i].second;
    f.speaker_mask = mask;
  }
  // Taken after the format switch, which may have changed the sample size.
  s->frame_bytes = pa_frame_size(&spec);
  s->clock.emplace(spec.rate);

  s->stream = pa_stream_new(c.context, "Recording", &spec, &map);
  if (!s->stream) return std::unexpected(c.error_text());
  pa_stream_set_overflow_callback(
      s->stream,
      [](pa_stream*, void* user) { static_cast<PulseCaptureStream::State*>(user)->overflow = true; },
      s.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
  // The two timing flags let read() ask for the latency without a round trip to the server.
  // DONT_MOVE ties the stream to the chosen source, whose spec was used above.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(s->stream, source.c_str(), &attr, flags) < 0)
    return std::unexpected(c.error_text());
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(s->stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(s->stream_error());
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("PulseAudio stream did not start within 5 seconds"));
    }
    c.iterate(100);
  }
  return std::unique_ptr<AudioCaptureStream>(new PulseCaptureStream(std::move(s)));
}

std::expected<void, std::string> PulseCaptureStream::read(
    int timeout_ms, const std::function<bool(const AudioFragment&)>& take) {
  State& s = *state_;
  if (!s.hand_held(monotonic_now(), take)) return {};
  // Waits only when nothing is buffered. The single pass may end early on an event that brings no
  // sound, and read() then returns without a fragment.
  if (pa_stream_readable_size(s.stream) == 0) s.c.iterate(timeout_ms);
  for (;;) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(s.c.context)) ||
        pa_stream_get_state(s.stream) != PA_STREAM_READY) {
      return std::unexpected(s.stream_error());
    }
    const std::size_t readable = pa_stream_readable_size(s.stream);
    if (readable == static_cast<std::size_t>(-1)) return std::unexpected(s.stream_error());
    if (readable == 0) return {};
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s.stream, &data, &bytes) < 0) return std::unexpected(s.stream_error());
    if (bytes == 0) return {};
    // The server's latency counts from the capture of the first unread byte (this fragment's) to now;
    // negative when the fragment is still to be played.
    pa_usec_t latency = 0;
    int negative = 0;
    // Before the first timing update the data waiting here is the best measure.
    if (pa_stream_get_latency(s.stream, &latency, &negative) < 0) {
      latency = pa_bytes_to_usec(readable, pa_stream_get_sample_spec(s.stream));
      negative = 0;
    }
    // Microseconds to 100 ns ticks, 20,000 becoming 200,000. The cap of one hour keeps a huge
    // latency from overflowing the signed product.
    const std::int64_t ticks = static_cast<std::int64_t>(std::min<pa_usec_t>(latency, 3'600'000'000ull)) * 10;
    AudioFragment fragment;
    fragment.data = static_cast<const std::uint8_t*>(data);
    fragment.bytes = bytes - bytes % std::max<std::size_t>(s.frame_bytes, 1);
    fragment.hole = data == nullptr;
    // One clock reading serves the position, the `ahead` test and the handover, so they agree on
    // what is due.
    const std::int64_t now = monotonic_now();
    const std::int64_t measured = negative ? now + ticks : now - ticks;
    const auto frames = fragment.bytes / std::max<std::size_t>(s.frame_bytes, 1);
    fragment.position = s.clock->place(measured, frames, s.overflow);
    fragment.overflow = s.overflow;
    s.overflow = false;
    bool more = true;
    // Where the next fragment starts if it continues the held sound. One tick of difference is
    // allowed for rounding; beyond that the buffer is emptied, even of sound not yet due, because
    // it keeps a single start time.
    const std::int64_t end = s.held_position(s.held_handed + s.held_frames());
    if (s.held_frames() != 0 && (fragment.hole || std::abs(fragment.position - end) > 1)) {
      more = s.hand_held(std::numeric_limits<std::int64_t>::max(), take);  // not a continuation
    }
    // True when the fragment's end is still to come. Take 2,400 frames at 48,000 Hz (500,000
    // ticks) starting 200,000 ticks before `now`: they end 300,000 ticks after it, so they are
    // held, and hand_held() passes on the 960 that are due and keeps 1,440.
    const bool ahead =
        fragment.position + static_cast<std::int64_t>(frames * 10'000'000 / std::max(s.format.rate, 1u)) >
        now;
    if (more && fragment.bytes != 0) {
      // While sound is held, a fragment that is already due queues behind it too, or it would
      // overtake it.
      if (!fragment.hole && (ahead || s.held_frames() != 0)) {
        s.hold(fragment);
        more = s.hand_held(now, take);
      } else {
        more = take(fragment);
      }
    }
    // `data` points into the library's buffer until this call, so it comes after the copy in
    // hold() or the call of `take`. Without it the next peek would return the same fragment.
    pa_stream_drop(s.stream);
    if (!more) return {};
  }
}

}  // namespace kestrova::platform
