#pragma once
// Subtitles from speech: an external speech-to-text program (whisper.cpp's command line and JSON
// transcript) run on a model file that is downloaded once, fed a 16 kHz mono WAV of the recording's
// sound. The program is found by `KESTROVA_WHISPER_PATH`, else as "binaries/whisper/whisper" among the
// application's resources; any program that keeps the same arguments, progress lines and JSON will do.
//
// Blocking (download, decoding, the child process): `run_transcription` runs on a background thread and
// reports through its sink, from that thread, in order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/project/recording_data.h"
#include "platform/io/wake_event.h"

namespace kestrova {

// What a run reports: download and generation progress (percent), then exactly one end.
struct TranscriptionUpdate {
  // The end is Finished, or Cancelled (nothing written, no error) for a run that was cancelled.
  enum class Kind : std::uint8_t { Downloading, Generating, Finished, Cancelled };
  Kind kind = Kind::Generating;
  unsigned percent = 0;
  std::optional<std::string> error;  // Finished: the failure's text; none on success
  std::size_t segments = 0;          // Finished without error: the subtitle segments written
  bool operator==(const TranscriptionUpdate&) const = default;
};
using TranscriptionSink = std::function<void(const TranscriptionUpdate&)>;

// "ggml-small.bin", "ggml-medium.bin", else "ggml-base.bin" ("base", "auto", anything else).
[[nodiscard]] std::string whisper_model_file(std::string_view model);
// "whisper" in the configuration folder.
[[nodiscard]] std::filesystem::path whisper_models_dir();
// The program: `KESTROVA_WHISPER_PATH` when it names an existing file, else the bundled one; never a bare
// name looked up on PATH.
[[nodiscard]] std::optional<std::filesystem::path> whisper_executable_path();
// The host the models come from: `KESTROVA_WHISPER_MODEL_HOST` when set, else whisper.cpp's repository on
// Hugging Face. The file is fetched from "{host}/resolve/main/{file}".
[[nodiscard]] std::string whisper_model_host();

// The program's arguments: model, input, JSON output with tokens, the output base, 60-character segments
// split on words, no flash attention, token alignment preset by model; "--prompt" when it is not blank.
[[nodiscard]] std::vector<std::string> whisper_arguments(const std::filesystem::path& model_path,
                                                         const std::filesystem::path& wav,
                                                         const std::filesystem::path& output_base,
                                                         std::string_view model,
                                                         const std::optional<std::string>& prompt);
// The same without the alignment option and with the plain JSON output, for a program that refuses it.
[[nodiscard]] std::vector<std::string> without_word_alignment(std::vector<std::string> arguments);
// Whether a failed run's error output says it refused the alignment option.
[[nodiscard]] bool refused_word_alignment(std::string_view error_output);

// The generation percent (15..95) of a "progress = N%" line, the word in any case; none when no phrase in
// the line parses.
[[nodiscard]] std::optional<unsigned> whisper_progress_percent(std::string_view line);
// "00:01:02,345" → 62.345 seconds; the fraction follows the last ',' or '.'. None for anything else.
[[nodiscard]] std::optional<double> parse_transcript_time(std::string_view text);

// The program's JSON transcript as subtitles: its "transcription" entries as segments (their tokens as
// words). Errors: "the transcript could not be parsed: {}", "No speech was found in this recording".
[[nodiscard]] std::expected<SubtitleData, std::string> read_transcript(
    std::string_view json, std::string_view model, const std::optional<std::string>& prompt,
    std::string generated_at);

// Interleaved 16-bit stereo at 48 kHz as the bytes of a 16 kHz mono 16-bit WAV file. Fewer than 2
// samples (or none out): "The recording has no audio to transcribe".
[[nodiscard]] std::expected<std::string, std::string> transcription_wav(std::span<const std::int16_t> stereo);

// The most of the program's error output a run keeps (the latest), and the longest line it looks at for
// progress (a longer one is cut there and the rest read as the next line).
inline constexpr std::size_t kWhisperOutputKeptBytes = 64 * 1024;
inline constexpr std::size_t kWhisperLineBytes = 8192;
// The largest transcript a run reads.
inline constexpr std::uint64_t kMaxTranscriptBytes = std::uint64_t{64} << 20;

struct WhisperExit {
  bool success = false;
  bool cancelled = false;    // `cancel` was signalled: the program was killed
  std::string error_output;  // the last `kWhisperOutputKeptBytes` of what it wrote on its error output
};
// Runs the program in a process group of its own with its error output piped and followed line by line
// for progress (`progress` gets the generation percent). Whatever the program leaves running when it ends,
// and the whole group when `cancel` (may be null) is signalled, is killed; nothing of it outlives the call.
// Error: "Whisper could not be started: {}".
[[nodiscard]] std::expected<WhisperExit, std::string> run_whisper(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::function<void(unsigned)>& progress, const platform::WakeEvent* cancel = nullptr);

// Fetches `url` into `target` through "{target}.part", renamed into place only when the whole body came.
// `progress` gets each new whole percent when the length is known, and 100 at the end.
[[nodiscard]] std::expected<void, std::string> download_whisper_model(
    const std::string& url, const std::filesystem::path& target, const std::string& ca_file,
    const std::function<void(unsigned)>& progress);

struct TranscriptionRequest {
  std::filesystem::path recording;  // a project folder, a file inside one, or a bare video
  std::string model;                // "base", "small", "medium" or "auto"
  std::optional<std::string> prompt;
  // Signalled from any thread: the run ends early, its program killed and its folder removed, with a
  // Cancelled update as its end. Null: the run cannot be cancelled.
  std::shared_ptr<const platform::WakeEvent> cancel;
};

struct TranscriptionTools {
  // Interleaved 16-bit stereo at 48 kHz; none when the file does not decode.
  std::function<std::optional<std::vector<std::int16_t>>(const std::filesystem::path&)> decode;
  std::optional<std::filesystem::path> program;  // none: `whisper_executable_path`
  std::filesystem::path models_dir;              // empty: `whisper_models_dir`
  std::string model_host;                        // empty: `whisper_model_host`
  std::string ca_file;                           // empty: the system's CA store
};

// The whole run: the model (downloaded when missing), the WAV, the program (once more without alignment
// when it refuses it), the transcript written to the recording's subtitle file. Each run works in a
// private folder of its own (in the project folder, or the temporary folder for a bare video), removed
// afterwards on every end. The transcript must be a regular file (a link is not followed) of at most
// `kMaxTranscriptBytes`. Ends with exactly one Finished or Cancelled update.
void run_transcription(const TranscriptionRequest& request, const TranscriptionTools& tools,
                       const TranscriptionSink& sink);

}  // namespace kestrova
