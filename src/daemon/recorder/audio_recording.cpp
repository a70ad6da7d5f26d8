/*
 * Records the microphone and system audio to separate AAC files, each source on a worker thread of
 * its own. The controller starts a worker when a source is first enabled and afterwards drives it
 * only through channels: commands go in, while replies, health errors and one final result come
 * out. The worker reads device fragments, passes them with a copy of the shared timeline to the
 * placement, and the placement's sink appends to the writer. Audio goes to a hidden staged file
 * that the worker deletes unless finishing turns it into an asset. Finishing must be requested
 * before its result is awaited.
 */
#include "daemon/recorder/audio_recording.h"

#include <chrono>
#include <filesystem>
#include <variant>

#include <fmt/format.h>
#include <QString>

#include "common/expected.h"
#include "common/sync/channel.h"
#include "platform/media/aac_file_writer.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// An absent, empty or all-whitespace text counts as no choice, so a device id of " \t" is treated
// like a missing one.
bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Shifts the first byte by the distance between 'a' and 'A', so the label must begin with a
// lowercase ASCII letter, as both results of audio_source_label do: "microphone" becomes
// "Microphone".
std::string capitalised(std::string_view label) {
  std::string out(label);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Carries its own reply channel, so each answer reaches the caller that asked for that switch.
struct SwitchCommand {
  AudioDeviceSelection selection;
  ChannelSender<std::expected<void, ModuleError>> reply;
};
// The duration is in seconds and is what the placement pads the track to.
struct FinishCommand {
  double duration = 0;
};
// Ends the worker without an asset; its staged file is deleted.
struct AbortCommand {};
using AudioWorkerCommand = std::variant<SwitchCommand, FinishCommand, AbortCommand>;
using AudioResult = std::expected<RecordingAsset, ModuleError>;

// The lock is held only while copying, so placing and encoding run on a snapshot and don't hold up
// whoever updates the timeline.
TimelineCopy copy_timeline(AudioTimeline& timeline) {
  std::lock_guard g(timeline.lock);
  return TimelineCopy{timeline.start, timeline.open_pause, timeline.closed_pauses};
}

// The worker's side of one source: device, writer, placement.
class AudioWorker {
 public:
  AudioWorker(AudioSourceKind kind, std::string final_path, std::shared_ptr<AudioTimeline> timeline)
      : kind_(kind), final_path_(std::move(final_path)), timeline_(std::move(timeline)) {}
  // Deletes the staged file if the worker still owns one; after a successful finish the path is
  // empty and nothing is removed.
  ~AudioWorker() { drop_writer(); }
  // Copying is ruled out because the placement's sink holds this worker's address.
  AudioWorker(const AudioWorker&) = delete;
  AudioWorker& operator=(const AudioWorker&) = delete;

  // Opens the device before the writer, so a source that can't be opened leaves no file behind.
  // The device is stored last, once the writer and placement that its packets need exist.
  std::expected<void, ModuleError> start(const AudioDeviceSelection& selection) {
    ASSIGN_OR_RETURN(AudioCaptureDevice device, open_audio_capture_device(kind_, selection));
    const fs::path final_path(final_path_);
    // A path ending in a slash has no file name, and the staged name is built from that name.
    if (!final_path.has_filename()) {
      return std::unexpected(ModuleError::configuration_error("Audio asset path has an invalid file name"));
    }
    // The staged file sits beside the final one: "mic.m4a" is written as
    // ".mic.m4a.kestrova-partial.m4a" in the same folder.
    staged_path_ =
        (final_path.parent_path() / fmt::format(".{}.kestrova-partial.m4a", final_path.filename().string()))
            .string();
    // Created exclusively: a name that is taken is never replaced nor deleted.
    auto writer = platform::AacFileWriter::open(staged_path_);
    if (!writer) {
      // A name that could not be created is someone else's: not ours to delete.
      if (writer.error().starts_with("Failed to create AAC sink writer")) staged_path_.clear();
      // With the path cleared this removes no file; with any other error it deletes the partly
      // opened one.
      drop_writer();
      return std::unexpected(ModuleError::capture_error(writer.error()));
    }
    writer_ = std::move(*writer);
    // Placed audio passes through AppendingAudioSink, which turns media times into an unbroken run
    // of frames, and then into the lambda. The lambda looks up writer_ on each call, so a writer
    // that is gone gives an error instead of a null access.
    placement_.emplace(
        device.format, AppendingAudioSink([this](std::span<const std::int16_t> samples,
                                                 std::uint32_t frames) -> std::expected<void, ModuleError> {
          if (!writer_) return std::unexpected(ModuleError::capture_error("AAC sink writer is unavailable"));
          if (auto done = writer_->write(samples.data(), frames); !done) {
            return std::unexpected(ModuleError::capture_error(done.error()));
          }
          return {};
        }));
    device_ = std::move(device);
    return {};
  }

  // The capture loop; the final result is sent before it returns.
  void run(ChannelReceiver<AudioWorkerCommand>& commands, const ChannelSender<AudioResult>& final_result,
           const ChannelSender<ModuleError>& health) {
    // Ends the recording with no asset: the same error goes to the health channel and to the final
    // result, so a caller waiting in finish() is answered.
    auto fail = [&](const ModuleError& error) {
      device_.reset();
      drop_writer();
      health.send(error);
      final_result.send(std::unexpected(error));
    };
    // A source that stops (the sound server went away, the disk is full) costs only what it has not
    // recorded: the file keeps what was written and is finished at the stop, silent from here on.
    auto lose_source = [&](const ModuleError& error) {
      device_.reset();
      health.send(error);
    };
    // Without a device the wait is on the commands, with one on the device (commands seen between reads).
    auto next = [&](bool& closed) -> std::optional<AudioWorkerCommand> {
      // Must not block here: waiting on commands would keep the device from being read.
      if (device_) return commands.try_receive(&closed);
      if (auto c = commands.receive(std::chrono::milliseconds(100))) return c;
      // An empty result above may mean a timeout or a closed channel; this second look sets closed
      // and tells them apart.
      return commands.try_receive(&closed);
    };
    for (;;) {
      bool closed = false;
      std::optional<AudioWorkerCommand> command = next(closed);
      // A command that was received is handled even if the channel has closed since; only an empty
      // and closed channel ends the loop below.
      if (!command && !closed) {
        if (device_) {
          if (auto read = read_device(); !read) lose_source(read.error());
        }
        continue;
      }
      if (!command) return fail(ModuleError::stop_failed("Audio recording controller disconnected"));
      if (auto* c = std::get_if<SwitchCommand>(&*command)) {
        // A failed switch is reported only in the reply. The worker keeps running without a device
        // and can take another switch or a finish.
        c->reply.send(switch_device(c->selection));
      } else if (auto* f = std::get_if<FinishCommand>(&*command)) {
        final_result.send(finish(f->duration));
        return;
      } else {
        device_.reset();
        drop_writer();
        final_result.send(std::unexpected(ModuleError::stop_failed("Audio recording was aborted")));
        return;
      }
    }
  }

 private:
  // Hands each fragment of one read to the placement. An error from placing is kept outside the
  // callback, which returns false, and is returned after the read; an error of the read itself
  // takes precedence.
  std::expected<void, ModuleError> read_device() {
    std::optional<ModuleError> error;
    const std::uint32_t block = placement_->format().block_align;
    auto read = device_->stream->read(100, [&](const platform::AudioFragment& f) {
      // Counts whole frames only: with a block of 4 bytes, 1923 bytes give 480 frames. Fewer bytes
      // than one block give 0, and the fragment is skipped.
      const auto frames = static_cast<std::uint32_t>(f.bytes / block);
      if (frames == 0) return true;
      // A hole is placed as silence, and an overflow marks the fragment's timestamp as unreliable.
      const std::uint32_t flags =
          (f.hole ? AudioPacketFlags::kSilent : 0u) | (f.overflow ? AudioPacketFlags::kTimestampError : 0u);
      std::span<const std::uint8_t> data;
      // Without data the span stays empty, the form handle_packet expects for a silent packet.
      if (f.data) data = {f.data, f.bytes};
      auto placed = placement_->handle_packet(data, frames, f.position, flags, copy_timeline(*timeline_));
      if (!placed) {
        error = placed.error();
        return false;
      }
      return true;
    });
    if (!read) {
      return std::unexpected(
          ModuleError::capture_error(fmt::format("{} became unavailable while recording: {}",
                                                 capitalised(audio_source_label(kind_)), read.error())));
    }
    if (error) return std::unexpected(*error);
    return {};
  }

  // Releases the old device before opening the new one, so a failed open leaves the source without
  // a device. Disabling stops there: writer and placement stay, and the same track goes on when a
  // device is enabled again.
  std::expected<void, ModuleError> switch_device(const AudioDeviceSelection& selection) {
    device_.reset();
    if (!selection.enabled) return {};
    ASSIGN_OR_RETURN(AudioCaptureDevice device, open_audio_capture_device(kind_, selection));
    // The format must be in place before the next read, because read_device divides by the
    // placement's block alignment and the samples are decoded with it.
    placement_->switch_format(device.format);
    device_ = std::move(device);
    return {};
  }

  // Stops capture, lets the placement write what it kept and pad to the duration, and only then
  // finalises the file. A failure still yields an asset if the writer reports that it kept
  // fragments; otherwise the file is deleted and the first error returned.
  AudioResult finish(double duration) {
    device_.reset();
    auto done = [&]() -> std::expected<void, ModuleError> {
      RETURN_IF_ERROR(placement_->finish(duration, copy_timeline(*timeline_)));
      if (!writer_) return std::unexpected(ModuleError::stop_failed("Audio encoder is unavailable"));
      if (auto finished = writer_->finish(); !finished) {
        return std::unexpected(
            ModuleError::stop_failed(fmt::format("Failed to finalize AAC recording: {}", finished.error())));
      }
      return {};
    }();
    if (!done) {
      // What reached the disk whole before the failure (a full disk) is kept: the writer cuts it back.
      if (writer_) (void)writer_->finish();
      // Here the error in done is dropped on purpose: a shortened recording is returned as a
      // success.
      if (!writer_ || !writer_->fragments_kept()) {
        drop_writer();
        return std::unexpected(done.error());
      }
    }
    writer_.reset();
    placement_->drop_sink();
    // Built before the path is cleared, since the asset needs the staged name.
    RecordingAsset asset{staged_path_, final_path_};
    staged_path_.clear();  // finalised: publishing moves it
    return asset;
  }

  // Closes the writer and deletes its unfinished file.
  void drop_writer() {
    // The sink goes first so that nothing more can be placed, and the writer is closed before its
    // file is removed.
    if (placement_) placement_->drop_sink();
    writer_.reset();
    if (!staged_path_.empty()) {
      std::error_code ignored;
      fs::remove(staged_path_, ignored);
      staged_path_.clear();
    }
  }

  AudioSourceKind kind_;
  std::string final_path_;
  // Non-empty means this worker owns the file and will delete it; clearing it gives up that
  // ownership.
  std::string staged_path_;
  std::shared_ptr<AudioTimeline> timeline_;
  // Empty while the source is disabled, after it was lost, and once finishing begins.
  std::optional<AudioCaptureDevice> device_;
  std::unique_ptr<platform::AacFileWriter> writer_;
  std::optional<AudioPlacement> placement_;
};

}  // namespace

// The controller's side of one running worker.
class AudioSourceHandle {
 public:
  // Starts the thread and waits until the worker has opened its device and file, so a handle
  // exists only for a source that is really recording. On failure the thread is joined before the
  // error is returned.
  static std::expected<std::unique_ptr<AudioSourceHandle>, ModuleError> start(
      AudioSourceKind kind, std::string final_path, const AudioDeviceSelection& selection,
      std::shared_ptr<AudioTimeline> timeline) {
    auto commands = make_channel<AudioWorkerCommand>();
    auto started = make_channel<std::expected<void, ModuleError>>();
    auto final_result = make_channel<AudioResult>();
    auto health = make_channel<ModuleError>();
    // Named so its CPU can be told apart per source (top -H, the tracks benchmark).
    auto thread = platform::start_joinable_thread(
        kind == AudioSourceKind::SystemAudio ? "audio-system" : "audio-mic",
        [kind, final_path = std::move(final_path), selection, timeline = std::move(timeline),
         commands = std::make_shared<ChannelReceiver<AudioWorkerCommand>>(std::move(commands.receiver)),
         started =
             std::make_shared<ChannelSender<std::expected<void, ModuleError>>>(std::move(started.sender)),
         final_sender = std::make_shared<ChannelSender<AudioResult>>(std::move(final_result.sender)),
         health_sender = std::make_shared<ChannelSender<ModuleError>>(std::move(health.sender))]() mutable {
          AudioWorker worker(kind, std::move(final_path), std::move(timeline));
          auto ok = worker.start(selection);
          // Taken before ok is moved into the channel, and decides whether the capture loop runs
          // at all.
          const bool running = ok.has_value();
          started->send(std::move(ok));
          started.reset();
          if (running) worker.run(*commands, *final_sender, *health_sender);
        });
    if (!thread) {
      return std::unexpected(ModuleError::start_failed(
          fmt::format("{} capture worker did not start", capitalised(audio_source_label(kind)))));
    }
    auto result = started.receiver.receive();
    // An empty result means the worker ended without reporting, unlike the case below, where it
    // reported an error of its own.
    if (!result) {
      thread->join();
      return std::unexpected(ModuleError::start_failed(
          fmt::format("{} capture worker did not start", capitalised(audio_source_label(kind)))));
    }
    if (!*result) {
      thread->join();
      return std::unexpected(result->error());
    }
    return std::unique_ptr<AudioSourceHandle>(
        new AudioSourceHandle(std::move(commands.sender), std::move(final_result.receiver),
                              std::move(health.receiver), std::move(*thread)));
  }

  // After finish() the thread is already joined and nothing is left to do. Otherwise the recording
  // is aborted, and the join waits until the worker has gone.
  ~AudioSourceHandle() {
    if (!thread_.joinable()) return;
    commands_.send(AbortCommand{});
    thread_.join();
  }

  // Blocks the caller until the worker answers, for at most 5 seconds. The timeout doesn't
  // withdraw the command, so the worker may still carry out the switch later.
  std::expected<void, ModuleError> switch_device(const AudioDeviceSelection& selection) {
    auto reply = make_channel<std::expected<void, ModuleError>>();
    if (!commands_.send(SwitchCommand{selection, std::move(reply.sender)})) {
      return std::unexpected(ModuleError::capture_error("Audio capture worker is unavailable"));
    }
    auto answer = reply.receiver.receive(std::chrono::seconds(5));
    if (!answer) return std::unexpected(ModuleError::capture_error("Audio device did not switch in time"));
    return *answer;
  }

  // Only queues the command, so several sources can be told to finish before any is waited for. A
  // failed send is ignored because finish() reports the worker's outcome.
  void request_finish(double duration) { (void)commands_.send(FinishCommand{duration}); }

  // Call once, after request_finish: without that command a healthy worker keeps recording and the
  // wait has no time limit.
  AudioResult finish() {
    auto result = final_.receive();
    thread_.join();
    if (!result) {
      return std::unexpected(
          ModuleError::stop_failed("Audio capture worker stopped without finalizing its asset"));
    }
    return std::move(*result);
  }

  // Doesn't wait. A reported error is returned ahead of the disconnect message.
  std::optional<ModuleError> check_health() {
    bool closed = false;
    if (auto error = health_.try_receive(&closed)) return error;
    if (closed && !health_closed_seen_) {
      health_closed_seen_ = true;  // said once: the loop polls this every few milliseconds
      return ModuleError::capture_error("Audio capture health channel disconnected");
    }
    return std::nullopt;
  }

 private:
  AudioSourceHandle(ChannelSender<AudioWorkerCommand> commands, ChannelReceiver<AudioResult> final_result,
                    ChannelReceiver<ModuleError> health, platform::JoinableThread thread)
      : commands_(std::move(commands)),
        final_(std::move(final_result)),
        health_(std::move(health)),
        thread_(std::move(thread)) {}

  ChannelSender<AudioWorkerCommand> commands_;
  ChannelReceiver<AudioResult> final_;
  ChannelReceiver<ModuleError> health_;
  bool health_closed_seen_ = false;
  platform::JoinableThread thread_;
};

// Lowercase for use inside a sentence; messages that begin with it pass it through capitalised.
std::string_view audio_source_label(AudioSourceKind kind) {
  return kind == AudioSourceKind::Microphone ? "microphone" : "system audio";
}

// Goes through QString so that letters outside ASCII are folded too: "É" becomes "é", which a
// bytewise conversion of UTF-8 would miss.
std::string unicode_lower(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// System audio takes the default output's monitor and ignores id and name. A microphone is looked
// up by exact id, then by name, then as the default input, so a remembered device that is
// unplugged falls back instead of failing. Monitors are skipped at each step, since they carry
// output sound rather than a microphone's.
std::expected<std::string, ModuleError> select_audio_source(AudioSourceKind kind,
                                                            const std::optional<std::string>& device_id,
                                                            const std::optional<std::string>& device_name,
                                                            const platform::AudioSources& sources) {
  if (kind == AudioSourceKind::SystemAudio) {
    if (sources.default_sink_monitor.empty()) {
      return std::unexpected(ModuleError::configuration_error(
          "No active system audio output is available: the sound server has no default output"));
    }
    return sources.default_sink_monitor;
  }
  if (!blank(device_id)) {
    for (const auto& s : sources.sources) {
      if (!s.monitor && s.name == *device_id) return s.name;
    }
  }
  if (!blank(device_name)) {
    const std::string wanted = unicode_lower(*device_name);
    const platform::AudioSourceInfo* remembered = nullptr;
    for (const auto& s : sources.sources) {
      if (s.monitor) continue;
      const std::string name = unicode_lower(s.description);
      if (name == wanted) return s.name;
      // Keeps the first partial match in either direction and goes on looking: for "usb mic", "usb
      // mic analog stereo" is remembered, but a later "usb mic" still wins.
      if (!remembered && (name.find(wanted) != std::string::npos || wanted.find(name) != std::string::npos)) {
        remembered = &s;
      }
    }
    if (remembered) return remembered->name;
  }
  for (const auto& s : sources.sources) {
    if (s.name == sources.default_source && !s.monitor) return s.name;
  }
  return std::unexpected(ModuleError::configuration_error(
      sources.default_source.empty()
          ? std::string("No active microphone is available: the sound server has no default input")
          : fmt::format("No active microphone is available: the default input {} is not a microphone",
                        sources.default_source)));
}

// Describes the stream in the terms check_capture_format takes. Stereo 32-bit float has 4 bytes a
// sample, giving 32 bits and a block alignment of 8.
MixFormat mix_format_of(const platform::AudioStreamFormat& format) {
  MixFormat mix;
  const bool is_float = format.type == platform::AudioSampleType::Float32;
  const std::uint32_t bytes = platform::audio_sample_bytes(format.type);
  mix.channels = static_cast<std::uint16_t>(format.channels);
  mix.sample_rate = format.rate;
  mix.bits_per_sample = static_cast<std::uint16_t>(bytes * 8);
  mix.block_align = static_cast<std::uint16_t>(bytes * format.channels);
  // Only the extensible form has a place for the speaker mask. Its valid bits equal the
  // container's, so no padding bits are declared; without a mask the plain tag is enough.
  if (format.speaker_mask != 0) {
    mix.tag = MixFormat::kExtensible;
    mix.extra_size = 22;
    mix.valid_bits = mix.bits_per_sample;
    mix.channel_mask = format.speaker_mask;
    mix.sub_format = is_float ? MixFormat::SubFormat::Float : MixFormat::SubFormat::Pcm;
  } else {
    mix.tag = is_float ? MixFormat::kFloat : MixFormat::kPcm;
  }
  return mix;
}

// Lists the sources afresh on each call, so a switch sees devices plugged in since the start. The
// format is checked after opening, because it is the opened stream that tells it.
std::expected<AudioCaptureDevice, ModuleError> open_audio_capture_device(
    AudioSourceKind kind, const AudioDeviceSelection& selection) {
  auto sources = platform::list_audio_sources();
  if (!sources) {
    return std::unexpected(
        ModuleError::configuration_error(fmt::format("Failed to open audio devices: {}", sources.error())));
  }
  ASSIGN_OR_RETURN(std::string source,
                   select_audio_source(kind, selection.device_id, selection.device_name, *sources));
  auto stream = platform::AudioCaptureStream::open(source);
  if (!stream) {
    return std::unexpected(ModuleError::start_failed(
        fmt::format("Failed to start {} capture: {}", audio_source_label(kind), stream.error())));
  }
  ASSIGN_OR_RETURN(CaptureFormat format, check_capture_format(mix_format_of((*stream)->format())));
  return AudioCaptureDevice{std::move(*stream), format};
}

AudioRecordingController::AudioRecordingController(std::string folder,
                                                   std::shared_ptr<AudioTimeline> timeline)
    : folder_(std::move(folder)), timeline_(std::move(timeline)) {}

// A source that wasn't finished is aborted here and its staged file deleted; each reset waits for
// that worker's thread.
AudioRecordingController::~AudioRecordingController() {
  system_.reset();
  microphone_.reset();
}

// The first enabling selection starts the worker and its file. Later calls, disabling ones
// included, go to that worker, so the microphone stays one track; disabling before any start does
// nothing.
std::expected<void, ModuleError> AudioRecordingController::set_microphone_source(
    const AudioDeviceSelection& selection) {
  if (microphone_) return microphone_->switch_device(selection);
  if (!selection.enabled) return {};
  ASSIGN_OR_RETURN(microphone_,
                   AudioSourceHandle::start(AudioSourceKind::Microphone,
                                            (fs::path(folder_) / "mic.m4a").string(), selection, timeline_));
  return {};
}

// Follows the same pattern as the microphone, but passes no id or name, as the default output is
// used.
std::expected<void, ModuleError> AudioRecordingController::set_system_audio_source(bool enabled) {
  if (system_) return system_->switch_device(AudioDeviceSelection{enabled, std::nullopt, std::nullopt});
  if (!enabled) return {};
  ASSIGN_OR_RETURN(system_, AudioSourceHandle::start(AudioSourceKind::SystemAudio,
                                                     (fs::path(folder_) / "system.m4a").string(),
                                                     AudioDeviceSelection{true, {}, {}}, timeline_));
  return {};
}

// Returns the first error found, system audio first. One waiting from the microphone stays in its
// channel for the next call.
std::optional<ModuleError> AudioRecordingController::check_health() {
  for (auto* source : {&system_, &microphone_}) {
    if (*source) {
      if (auto error = (*source)->check_health()) return error;
    }
  }
  return std::nullopt;
}

// Both workers get the request before either is waited for, so they finalise side by side and the
// wait is about that of the slower one. A source that was never started gets no result. Dropping
// the handles lets a later enable start a new worker.
AudioRecordingController::Finished AudioRecordingController::finish(double duration) {
  if (system_) system_->request_finish(duration);
  if (microphone_) microphone_->request_finish(duration);
  Finished out;
  if (system_) out.system_audio = system_->finish();
  if (microphone_) out.microphone = microphone_->finish();
  system_.reset();
  microphone_.reset();
  return out;
}

}  // namespace kestrova
