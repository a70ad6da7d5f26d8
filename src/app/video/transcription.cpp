/*
 * Turns a recording's audio into saved subtitles by running the Whisper command line program.
 * run_transcription makes a work folder and passes it to transcribe, which fetches the model if it
 * is missing, writes a mono WAV, runs the program, parses its JSON and saves the result beside the
 * recording. Progress flows back through the sink while the run lasts, and the closing update is
 * either Finished or Cancelled. Failures travel as text in std::expected and end up in that
 * closing update. The work folder is removed before the closing update is sent, whatever the
 * outcome.
 */
#include "app/video/transcription.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/config/config_dir.h"
#include "app/util/resource.h"
#include "app/video/project/project_folder.h"
#include "app/video/subtitle_import.h"
#include "common/json/json.h"
#include "common/text/decimal.h"
#include "common/text/line_reader.h"
#include "common/text/utf8.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/exclusive_file.h"
#include "platform/fs/file_status.h"
#include "platform/fs/read_regular_file.h"
#include "platform/io/fd.h"
#include "platform/net/http_client.h"
#include "platform/process/child_process.h"
#include "platform/process/executable_path.h"
#include "platform/process/process_alive.h"

namespace kestrova {
namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";
constexpr std::string_view kDefaultModelHost = "https://huggingface.co/ggerganov/whisper.cpp";

// The result is a view into the argument, so it lives no longer than the text behind it. Text that
// is blank throughout gives an empty view.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) + 1 - first);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An absent text and one of nothing but whitespace count the same, so a prompt of spaces is
// neither passed to the program nor stored.
bool blank(const std::optional<std::string>& text) {
  return !text || trim(*text).empty();
}

// Accepts decimal digits with at most one leading plus sign, which std::from_chars would refuse by
// itself. Empty text, a minus sign, inner spaces and values too large for T all give nullopt: for
// 32 bits "+12" is 12, while "4294967296" is refused.
template <typename T>
std::optional<T> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Looks up object[outer][inner] and answers nullopt at the first level that is missing or of the
// wrong type, so callers can chain fallbacks instead of failing the whole transcript.
std::optional<double> number_at(const Json& object, const char* outer, const char* inner) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(outer);
  if (found == object.end() || !found->is_object()) return std::nullopt;
  const auto value = found->find(inner);
  if (value == found->end() || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The fallback for entries without numeric offsets: reads the clock text under "timestamps". The
// caller has already checked that the entry is an object.
std::optional<double> clock_at(const Json& object, const char* inner) {
  const auto found = object.find("timestamps");
  if (found == object.end() || !found->is_object()) return std::nullopt;
  const auto value = found->find(inner);
  if (value == found->end() || !value->is_string()) return std::nullopt;
  return parse_transcript_time(value->get<std::string>());
}

// Joins the program's tokens into words. A token that begins with a space opens a new word and any
// other extends the last one, so " trans", "cri", "ption" become one word running from the first
// token's start to the last one's end. Gives nullopt rather than an empty list when no word
// results.
std::optional<std::vector<SubtitleWord>> words_of(const Json& entry, double start, double end) {
  const auto tokens = entry.find("tokens");
  if (tokens == entry.end() || !tokens->is_array()) return std::nullopt;
  std::vector<SubtitleWord> words;
  for (const Json& token : *tokens) {
    if (!token.is_object()) continue;
    const auto text_at = token.find("text");
    if (text_at == token.end() || !text_at->is_string()) continue;
    const std::string& text = text_at->get_ref<const std::string&>();
    // Tokens whose text begins with "[_" are the program's own markers, not speech.
    if (text.starts_with("[_") || trim(text).empty()) continue;
    // Offsets are milliseconds. Both ends are held inside the segment, and a missing offset takes
    // the segment's own bound: with a segment of 2.0 to 4.0 s, a token from 1900 to 2300 ms
    // becomes 2.0 to 2.3 s.
    const double from = std::max(
        number_at(token, "offsets", "from").transform([](double ms) { return ms / 1000; }).value_or(start),
        start);
    const double to = std::min(
        number_at(token, "offsets", "to").transform([](double ms) { return ms / 1000; }).value_or(end), end);
    if (from >= to) continue;
    // The search cannot fail here, because tokens of pure whitespace were skipped above.
    const std::string_view word = std::string_view(text).substr(text.find_first_not_of(kSpace));
    // The first kept token opens a word even without a leading space, since there is no earlier
    // word to extend.
    if (text.starts_with(' ') || words.empty()) {
      words.push_back({.text = std::string(word), .start = from, .end = to});
    } else {
      words.back().text += word;
      words.back().end = to;
    }
  }
  if (words.empty()) return std::nullopt;
  return words;
}

std::string system_error_text(const std::error_code& error) {
  return error.message();
}

// WAV fields and samples are little-endian, so the low byte goes out first whatever the machine's
// own byte order.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string now_rfc3339() {
  // Flooring to whole seconds matters for the format: with a finer clock, %S would print fractions
  // as well.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace

// Any name other than the two listed falls back to the base model. whisper_arguments makes the
// same choice for its alignment preset, and the two must stay in step because the preset has to
// fit the model file.
std::string whisper_model_file(std::string_view model) {
  if (model == "small") return "ggml-small.bin";
  if (model == "medium") return "ggml-medium.bin";
  return "ggml-base.bin";
}

std::filesystem::path whisper_models_dir() {
  return config_dir() / "whisper";
}

std::optional<std::filesystem::path> whisper_executable_path() {
  // The environment variable wins only when it names a regular file; otherwise it is passed over
  // silently and the program among the app's resources is looked up.
  if (const char* set = std::getenv("KESTROVA_WHISPER_PATH"); set && *set) {
    std::error_code error;
    if (std::filesystem::is_regular_file(set, error)) return std::filesystem::path(set);
  }
  return find_app_resource("binaries/whisper", "whisper");
}

std::string whisper_model_host() {
  if (const char* set = std::getenv("KESTROVA_WHISPER_MODEL_HOST"); set && *set) {
    // Trailing slashes are cut because the download address is built by appending a path that
    // starts with one.
    std::string host(set);
    while (host.ends_with('/')) host.pop_back();
    return host;
  }
  return std::string(kDefaultModelHost);
}

std::vector<std::string> whisper_arguments(const std::filesystem::path& model_path,
                                           const std::filesystem::path& wav,
                                           const std::filesystem::path& output_base, std::string_view model,
                                           const std::optional<std::string>& prompt) {
  const std::string preset = model == "small" || model == "medium" ? std::string(model) : "base";
  // Asks for full JSON output, which carries the tokens words_of reads, and for segments of at
  // most 60 characters split at word boundaries. Flash attention is turned off because the program
  // cannot combine it with DTW token timing.
  std::vector<std::string> out{"-m",
                               model_path.string(),
                               "-f",
                               wav.string(),
                               "-ojf",
                               "-of",
                               output_base.string(),
                               "-ml",
                               "60",
                               "-sow",
                               "-nfa",
                               "-dtw",
                               preset};
  // The prompt is a single argument of its own, so spaces and quotes in it need no escaping.
  if (!blank(prompt)) {
    out.emplace_back("--prompt");
    out.push_back(*prompt);
  }
  return out;
}

// Builds the arguments for the second attempt: "-dtw" goes together with the preset after it, and
// full JSON becomes plain JSON. Without tokens in the output, words_of returns nullopt and the
// segments carry only their text and times.
std::vector<std::string> without_word_alignment(std::vector<std::string> arguments) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "-dtw") {
      // Steps over the preset too; left behind, it would be read as a stray argument.
      ++i;
      continue;
    }
    out.push_back(arguments[i] == "-ojf" ? std::string("-oj") : std::move(arguments[i]));
  }
  return out;
}

// Recognises a build that does not know the alignment option, by its error text: "unknown
// argument: -dtw" matches. Both parts are required, so an unrelated failure is not retried.
bool refused_word_alignment(std::string_view error_output) {
  const std::string text = lower(error_output);
  return text.contains("dtw") && (text.contains("unsupported") || text.contains("unknown"));
}

// Maps the program's own 0 to 100 onto the 15 to 95 share of the whole run, leaving room for the
// steps before and after: "progress = 40%" gives 15 + 32 = 47. Lines without such a figure give
// nullopt.
std::optional<unsigned> whisper_progress_percent(std::string_view line) {
  const std::string text = lower(line);
  constexpr std::string_view kWord = "progress";
  constexpr std::string_view kBlank = " \t\r\n";
  // Tries every occurrence of the word, as a line may hold it earlier inside a function name: in
  // "print_progress_callback: progress = 40%" the first hit is followed by "_callback" and only
  // the second by an equals sign.
  for (std::size_t at = text.find(kWord); at != std::string::npos; at = text.find(kWord, at + 1)) {
    std::size_t i = text.find_first_not_of(kBlank, at + kWord.size());
    if (i == std::string::npos || text[i] != '=') continue;
    i = text.find_first_not_of(kBlank, i + 1);
    if (i == std::string::npos) continue;
    std::size_t digits_end = i;
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
    if (digits_end == i || digits_end >= text.size() || text[digits_end] != '%') continue;
    // A figure too large for 16 bits is skipped as unreadable; a smaller one above 100 is capped,
    // so the result never exceeds 95.
    std::uint16_t p = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + digits_end, p);
    if (ec != std::errc()) continue;
    return 15 + static_cast<unsigned>(std::lround(std::min<double>(p, 100) * 0.8));
  }
  return std::nullopt;
}

// Reads "hours:minutes:seconds" with an optional fraction after a comma or a point, and answers in
// seconds: "00:01:02,5" is 62.5. Exactly three clock parts are required. Minutes and seconds are
// not limited to 59, so "00:90:00" is 5400.
std::optional<double> parse_transcript_time(std::string_view text) {
  text = trim(text);
  std::string_view clock = text;
  std::uint32_t millis = 0;
  if (const std::size_t cut = text.find_last_of(",."); cut != std::string_view::npos) {
    std::string fraction(text.substr(cut + 1));
    // Brings the fraction to exactly three digits so it can be read as milliseconds: "5" becomes
    // "500" and "1234" becomes "123". The digit check below then makes std::stoul unable to fail.
    if (fraction.size() < 3) fraction.append(3 - fraction.size(), '0');
    fraction.resize(3);
    if (!std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    millis = static_cast<std::uint32_t>(std::stoul(fraction));
    clock = text.substr(0, cut);
  }
  std::uint32_t parts[3];
  std::size_t count = 0;
  while (true) {
    const std::size_t colon = clock.find(':');
    // Refuses a fourth part before it could be written past the end of the array.
    if (count == 3) return std::nullopt;
    // With no colon left, the length is npos and the rest of the text is the last part.
    auto value = read_unsigned<std::uint32_t>(clock.substr(0, colon));
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (colon == std::string_view::npos) break;
    clock.remove_prefix(colon + 1);
  }
  if (count != 3) return std::nullopt;
  return parts[0] * 3600.0 + parts[1] * 60.0 + parts[2] + millis / 1000.0;
}

// Builds the subtitle data from the program's JSON. Entries that are not objects are skipped; a
// missing list, an empty one, or one with nothing usable left is reported as no speech, so a
// success holds at least one segment.
std::expected<SubtitleData, std::string> read_transcript(std::string_view json, std::string_view model,
                                                         const std::optional<std::string>& prompt,
                                                         std::string generated_at) {
  // The program may split a multi-byte character across tokens: such bytes become U+FFFD, not a failure.
  auto parsed = parse_json(replace_invalid_utf8(json));
  if (!parsed)
    return std::unexpected(fmt::format("the transcript could not be parsed: {}", parsed.error().message));
  const Json& root = parsed->value;
  const auto entries = root.is_object() ? root.find("transcription") : root.end();
  if (!root.is_object() || entries == root.end() || !entries->is_array() || entries->empty())
    return std::unexpected(std::string("No speech was found in this recording"));
  SubtitleData data;
  for (const Json& entry : *entries) {
    if (!entry.is_object()) continue;
    SubtitleSegment segment;
    // Numeric offsets come first, then the clock text, then 0; the end falls back to the start in
    // the same way. Offsets of 1500 and 3200 give 1.5 to 3.2 s.
    segment.start = number_at(entry, "offsets", "from")
                        .transform([](double ms) { return ms / 1000; })
                        .or_else([&] { return clock_at(entry, "from"); })
                        .value_or(0);
    segment.end = number_at(entry, "offsets", "to")
                      .transform([](double ms) { return ms / 1000; })
                      .or_else([&] { return clock_at(entry, "to"); })
                      .value_or(segment.start);
    if (const auto text = entry.find("text"); text != entry.end() && text->is_string())
      segment.text = std::string(trim(text->get_ref<const std::string&>()));
    // Must follow both times, which words_of uses as bounds and as defaults.
    segment.words = words_of(entry, segment.start, segment.end);
    data.segments.push_back(std::move(segment));
  }
  // A segment that ends before it starts cannot be shown or edited; the program's slip is dropped.
  if (const std::size_t dropped = drop_reversed_segments(data.segments); dropped > 0)
    std::fputs(
        fmt::format("[transcribe] left out {} segment(s) ending before their start\n", dropped).c_str(),
        stderr);
  if (data.segments.empty()) return std::unexpected(std::string("No speech was found in this recording"));
  data.meta = {.generated_at = std::move(generated_at),
               .language = "auto",
               .model = std::string(model),
               .prompt = blank(prompt) ? std::nullopt : prompt};
  return data;
}

// Turns interleaved 48 kHz stereo into the bytes of a 16 kHz mono 16-bit PCM WAV. Every third
// frame is taken and its two channels averaged.
std::expected<std::string, std::string> transcription_wav(std::span<const std::int16_t> stereo) {
  const std::string_view kNoAudio = "The recording has no audio to transcribe";
  if (stereo.size() < 2) return std::unexpected(std::string(kNoAudio));
  // Whole frames only: an odd sample at the end is ignored.
  const std::size_t frames = stereo.size() / 2;
  // 48 kHz to 16 kHz: every output sample falls exactly on frame 3k.
  const std::size_t count = static_cast<std::size_t>(std::llround(static_cast<double>(frames) / 3.0));
  // Rounding can leave nothing: one frame gives 0.33, so 0 samples, while two frames give 0.67, so
  // 1.
  if (count == 0) return std::unexpected(std::string(kNoAudio));
  // The RIFF size field has 32 bits and counts 36 header bytes besides the samples. Checked before
  // any cast, this stops longer audio, about 37 hours at 32000 bytes a second, from wrapping to a
  // small size.
  if (count * 2 > std::numeric_limits<std::uint32_t>::max() - 36)
    return std::unexpected("could not write the audio: the recording is too long");
  std::string out;
  // 44 is the full header: 36 bytes counted by the RIFF size plus the 8 bytes of the RIFF tag and
  // the size field itself.
  out.reserve(44 + count * 2);
  out += "RIFF";
  put32(out, static_cast<std::uint32_t>(count * 2 + 36));
  out += "WAVEfmt ";
  // The format block, whose field order and widths are fixed: its length 16, PCM, one channel, the
  // sample rate, bytes per second (16000 * 2), bytes per frame and bits per sample.
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, 16000);
  put32(out, 32000);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, static_cast<std::uint32_t>(count * 2));
  for (std::size_t k = 0; k < count; ++k) {
    // Five frames give two samples, read from frames 0 and 3. The cap keeps the index inside the
    // input.
    const std::size_t i = std::min(k * 3, frames - 1);
    const double mono = (static_cast<double>(stereo[2 * i]) + stereo[2 * i + 1]) * 0.5;
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(mono, -32768.0, 32767.0))));
  }
  return out;
}

namespace {

// The program's error output, split into lines of at most `kWhisperLineBytes`, each looked at for progress
// and kept in the last `kWhisperOutputKeptBytes`.
class WhisperOutput {
 public:
  // Holds references to the callback and to the kept text, so both must outlive this object.
  WhisperOutput(const std::function<void(unsigned)>& progress, std::string& kept)
      : progress_(progress), kept_(kept) {}
  // Takes pieces of any size, since a read may stop in the middle of a line. The unfinished rest
  // waits in pending_ until a newline comes, the length limit is reached or finish is called.
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      // On entry to each round pending_ is shorter than the limit, so a round consumes at least
      // one byte and the loop ends.
      const std::size_t room = kWhisperLineBytes - pending_.size();
      const std::size_t take = std::min(end == std::string_view::npos ? bytes.size() : end, room);
      pending_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (!bytes.empty() && bytes.front() == '\n') {
        bytes.remove_prefix(1);
        finish_line();
      } else if (pending_.size() == kWhisperLineBytes) {
        finish_line();
      }
    }
  }
  // Call once after the last piece: a final line without a newline, often the error message
  // itself, would otherwise be lost.
  void finish() {
    if (!pending_.empty()) finish_line();
  }

 private:
  void finish_line() {
    // Works on the completed line, not on each piece, so a character split between two reads is
    // whole again before invalid bytes are replaced.
    std::string text = replace_invalid_utf8(pending_);
    pending_.clear();
    if (auto p = whisper_progress_percent(text); p && progress_) progress_(*p);
    kept_ += text;
    kept_ += '\n';
    // Cut by halves, so a flood costs no more than twice the kept size and a copy now and then.
    if (kept_.size() > 2 * kWhisperOutputKeptBytes) kept_.erase(0, kept_.size() - kWhisperOutputKeptBytes);
  }

  const std::function<void(unsigned)>& progress_;
  std::string& kept_;
  std::string pending_;
};

}  // namespace

// Runs the program to its end or until cancelled. An error means it could not be run or watched; a
// nonzero exit is a normal result with success false and the tail of its error output kept for the
// caller to examine.
std::expected<WhisperExit, std::string> run_whisper(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    const std::function<void(unsigned)>& progress,
                                                    const platform::WakeEvent* cancel) {
  WhisperExit result;
  // Checked before starting anything, which also stops the second attempt when the cancel arrives
  // between the two runs.
  if (cancel && cancel->signalled()) {
    result.cancelled = true;
    return result;
  }
  auto spawned = platform::ChildProcess::spawn(program, arguments, platform::ChildProcess::Pipes::ErrorOnly,
                                               platform::ChildProcess::Group::Own);
  if (!spawned)
    return std::unexpected(
        fmt::format("Whisper could not be started: {}", platform::errno_text(spawned.error())));
  platform::ChildProcess& child = spawned->child;
  // Ends the group on every way out: what the program started must not outlive the run.
  const auto end_group = [&] {
    (void)child.terminate();
    return child.wait();
  };
  // The program's end is watched beside its pipe: something it started may hold the pipe open after it.
  auto ended = child.end_watch();
  // Lines are gathered straight into the result, which therefore has to stay in place until
  // output.finish has run.
  WhisperOutput output(progress, result.error_output);
  // Cancel first: a program that floods its pipe must not keep the cancel from being seen.
  std::vector<int> fds{cancel ? cancel->fd() : -1, spawned->stderr_read.get(), ended ? ended->fd() : -1};
  std::string buffer(kWhisperLineBytes, '\0');
  const ByteSource read_pipe = platform::fd_byte_source(spawned->stderr_read.get());
  bool pipe_open = true;
  for (;;) {
    // The answer is the position in fds of the ready entry: 0 for the cancel, 1 for the pipe, 2
    // for the program's end. Changing the order of fds means changing the tests below.
    auto ready = platform::wait_readable(fds, -1);
    if (!ready) {
      (void)end_group();
      return std::unexpected(
          fmt::format("Whisper could not be started: {}", platform::errno_text(ready.error())));
    }
    if (*ready == 0) {
      (void)end_group();
      result.cancelled = true;
      return result;
    }
    if (*ready == 1 && pipe_open) {
      auto got = read_pipe(std::span<char>(buffer));
      if (!got) {
        (void)end_group();
        return std::unexpected(
            std::string("Whisper could not be started: the error output could not be read"));
      }
      if (*got == 0) {
        pipe_open = false;
        // A pipe at its end stays readable, so leaving it in the list would make the loop spin
        // until the program ends.
        fds[1] = -1;
        if (fds[2] < 0) break;  // no watch: the pipe's end stands for the program's
        continue;
      }
      output.add(std::string_view(buffer).substr(0, *got));
      continue;
    }
    // The program ended: what it wrote is read up to what is there now, without waiting for more.
    // Bounded: something the program left behind may keep writing.
    for (std::size_t drained = 0; pipe_open && drained < 2 * kWhisperOutputKeptBytes;) {
      // Looks at the pipe alone, with a wait of 0, so the loop stops as soon as nothing is
      // pending.
      auto more = platform::wait_readable(std::span<const int>(&fds[1], 1), 0);
      if (!more || !*more) break;
      auto got = read_pipe(std::span<char>(buffer));
      if (!got || *got == 0) break;
      drained += *got;
      output.add(std::string_view(buffer).substr(0, *got));
    }
    break;
  }
  output.finish();
  spawned->stderr_read.reset();
  if (auto waited = end_group(); !waited)
    return std::unexpected(
        fmt::format("Whisper could not be started: {}", platform::errno_text(waited.error())));
  // The exit code is read only after end_group has waited for the child.
  result.success = child.exit_code() == 0;
  return result;
}

// Writes the body to a ".part" file beside the target and renames it once complete. An interrupted
// transfer thus never leaves a file under the model's name, which matters because transcribe takes
// the mere existence of that name as proof that the model is there.
std::expected<void, std::string> download_whisper_model(const std::string& url,
                                                        const std::filesystem::path& target,
                                                        const std::string& ca_file,
                                                        const std::function<void(unsigned)>& progress) {
  std::filesystem::path part = target;
  part += ".part";
  std::ofstream file;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  unsigned last_percent = 0;
  // Failures of the disk and of the network both come back as the error of http_send; this flag
  // tells them apart for the message.
  bool write_failed = false;
  platform::HttpResponseSink sink{
      .head = [&](const platform::HttpResponseHead& head) -> std::expected<void, std::string> {
        if (head.status < 200 || head.status > 299) return {};  // reported below with the status
        // Truncates, so the remains of an earlier attempt are overwritten rather than continued.
        file.open(part, std::ios::binary | std::ios::trunc);
        if (!file) {
          write_failed = true;
          return std::unexpected(std::string(std::strerror(errno)));
        }
        // A missing or unreadable length leaves total unset: no percentages are reported on the
        // way and the length check at the end is skipped.
        if (head.content_length) total = read_unsigned<std::uint64_t>(trim(*head.content_length));
        return {};
      },
      .body = [&](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
        // The file is still closed when the status was an error, so the body of an error page is
        // thrown away.
        if (!file.is_open()) return {};
        file.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        if (!file) {
          write_failed = true;
          return std::unexpected(std::string(std::strerror(errno)));
        }
        received += piece.size();
        if (total && *total > 0) {
          // Reports only when the whole percentage changes, not for each piece: 150 of 200 bytes
          // is 75. The cap holds the figure at 100 if more arrives than was announced.
          const auto percent = static_cast<unsigned>(std::min(received, *total) * 100 / *total);
          if (percent != last_percent && progress) progress(percent);
          last_percent = percent;
        }
        return {};
      },
  };
  platform::HttpRequest request{.method = "GET",
                                .url = url,
                                .headers = {{"User-Agent", "Kestrova"}},
                                .body_length = 0,
                                .body = {},
                                .ca_file = ca_file,
                                .time_limit_ms = 1'800'000};
  auto status = platform::http_send(request, sink);
  if (!status) {
    if (write_failed) return std::unexpected(fmt::format("could not write the model: {}", status.error()));
    return std::unexpected(fmt::format("the model could not be downloaded: {}", status.error()));
  }
  if (*status < 200 || *status > 299)
    return std::unexpected(fmt::format("the model could not be downloaded: {}", *status));
  if (!file.is_open()) file.open(part, std::ios::binary | std::ios::trunc);  // an empty body
  // Closing flushes what is still buffered, so a full disk may show only here; the check must come
  // after it and before the rename.
  file.close();
  if (!file) return std::unexpected(fmt::format("could not write the model: {}", std::strerror(errno)));
  // A body cut short of its announced length is no model: it stays ".part" and is fetched again next time.
  if (total && received != *total) {
    return std::unexpected(fmt::format(
        "the model could not be downloaded: the transfer ended after {} of {} bytes", received, *total));
  }
  std::error_code error;
  std::filesystem::rename(part, target, error);
  if (error) return std::unexpected(fmt::format("could not save the model: {}", system_error_text(error)));
  // Without a known length no percentage was sent, so the listener still gets its final 100.
  if (progress && last_percent != 100) progress(100);
  return {};
}

namespace {

// The run's steps; the error is the text its Finished update carries. A cancelled run sets `cancelled`.
std::expected<std::size_t, std::string> transcribe(const TranscriptionRequest& request,
                                                   const TranscriptionTools& tools,
                                                   const TranscriptionSink& sink,
                                                   const std::filesystem::path& work, bool& cancelled) {
  // Sends a progress update only; the closing one is left to run_transcription.
  auto send = [&](TranscriptionUpdate::Kind kind, unsigned percent) {
    if (sink) sink({.kind = kind, .percent = percent, .error = std::nullopt, .segments = 0});
  };
  // Empty or unset fields in tools mean the app's own defaults.
  const std::filesystem::path models = tools.models_dir.empty() ? whisper_models_dir() : tools.models_dir;
  const std::filesystem::path model_path = models / whisper_model_file(request.model);
  std::error_code error;
  if (!std::filesystem::exists(model_path, error)) {
    std::filesystem::create_directories(models, error);
    if (error)
      return std::unexpected(
          fmt::format("could not create {}: {}", models.string(), system_error_text(error)));
    const std::string host = tools.model_host.empty() ? whisper_model_host() : tools.model_host;
    auto downloaded = download_whisper_model(
        fmt::format("{}/resolve/main/{}", host, whisper_model_file(request.model)), model_path, tools.ca_file,
        [&](unsigned percent) { send(TranscriptionUpdate::Kind::Downloading, percent); });
    if (!downloaded) return std::unexpected(downloaded.error());
  }
  const std::optional<std::filesystem::path> program =
      tools.program ? tools.program : whisper_executable_path();
  if (!program || !std::filesystem::is_regular_file(*program, error))
    return std::unexpected(std::string("Whisper binary not found"));
  if (!std::filesystem::is_regular_file(model_path, error))
    return std::unexpected(fmt::format("Model {} not found", request.model));
  send(TranscriptionUpdate::Kind::Generating, 5);

  std::optional<std::vector<std::int16_t>> samples;
  if (tools.decode) {
    // The microphone is preferred, and the system sound is decoded only when that gives nothing.
    // The two are not mixed.
    samples = tools.decode(mic_audio_path(request.recording));
    if (!samples) samples = tools.decode(system_audio_path(request.recording));
  }
  if (!samples) return std::unexpected(std::string("Audio file not found"));
  auto wav_bytes = transcription_wav(*samples);
  // The samples are no longer needed once converted and are large: five minutes of 48 kHz stereo
  // take 57.6 MB, against 9.6 MB for the WAV. Releasing them keeps that memory free while the
  // program runs.
  samples.reset();
  if (!wav_bytes) return std::unexpected(wav_bytes.error());
  const std::filesystem::path wav = work / "temp_transcribe.wav";
  // Given without an extension, because the program adds ".json" itself; the name read back
  // further down has to match.
  const std::filesystem::path output_base = work / "temp_transcribe";
  if (auto written = platform::write_file_atomically(wav, *wav_bytes); !written)
    return std::unexpected(fmt::format("could not write the audio: {}", written.error().message));
  wav_bytes->clear();
  send(TranscriptionUpdate::Kind::Generating, 15);

  std::vector<std::string> arguments =
      whisper_arguments(model_path, wav, output_base, request.model, request.prompt);
  auto on_progress = [&](unsigned percent) { send(TranscriptionUpdate::Kind::Generating, percent); };
  const platform::WakeEvent* cancel = request.cancel.get();
  auto ran = run_whisper(*program, arguments, on_progress, cancel);
  if (!ran) return std::unexpected(ran.error());
  // One more attempt without alignment, only after a failure that names that option. The arguments
  // are moved from here, so they must not be used afterwards.
  if (!ran->success && !ran->cancelled && refused_word_alignment(ran->error_output)) {
    ran = run_whisper(*program, without_word_alignment(std::move(arguments)), on_progress, cancel);
    if (!ran) return std::unexpected(ran.error());
  }
  // Tested before success, since a cancelled run is not a failure to report. The 0 returned is a
  // placeholder; the caller looks at the flag first.
  if (ran->cancelled) {
    cancelled = true;
    return 0;
  }
  if (!ran->success) return std::unexpected(fmt::format("Whisper failed: {}", trim(ran->error_output)));
  std::filesystem::remove(wav, error);
  send(TranscriptionUpdate::Kind::Generating, 95);

  const std::filesystem::path transcript_path = work / "temp_transcribe.json";
  // Its own name must hold the text: a link, a FIFO or a device is refused unread, as is a huge file.
  auto transcript = platform::read_regular_file_no_follow(transcript_path, kMaxTranscriptBytes);
  if (!transcript && transcript.error().kind == platform::IoErrorKind::NotFound)
    return std::unexpected(std::string("Whisper produced no transcript"));
  if (!transcript)
    return std::unexpected(fmt::format("Whisper produced no transcript: {}", transcript.error().message));
  std::filesystem::remove(transcript_path, error);
  auto data = read_transcript(*transcript, request.model, request.prompt, now_rfc3339());
  if (!data) return std::unexpected(data.error());
  // The text is complete before the recording's subtitle file is touched, and the write is atomic,
  // so a failure up to there leaves an earlier transcript as it was.
  auto text = serialize_subtitle_data(*data);
  if (!text) return std::unexpected(fmt::format("the transcript could not be saved: {}", text.error()));
  if (auto written = platform::write_file_atomically(subtitle_data_path(request.recording), *text); !written)
    return std::unexpected(fmt::format("the transcript could not be saved: {}", written.error().message));
  send(TranscriptionUpdate::Kind::Generating, 100);
  return data->segments.size();
}

constexpr std::string_view kWorkFolderPrefix = "kestrova-transcribe-";

// A run that was killed leaves its folder ("kestrova-transcribe-{pid}-XXXXXX"); the next run in the same
// place removes those whose process has ended. Only real folders are touched, never a link.
void remove_leftover_work_folders(const std::filesystem::path& parent) {
  const platform::FolderListing listing = platform::list_folder(parent);
  for (const std::string& name : listing.names) {
    if (!name.starts_with(kWorkFolderPrefix)) continue;
    // From "kestrova-transcribe-4242-ab12cd" this reads 4242. Names without a process number are
    // left alone.
    const std::optional<std::uint32_t> pid =
        leading_pid(std::string_view(name).substr(kWorkFolderPrefix.size()));
    // Folders with this process's own number are kept, because another run in the same process may
    // be using them.
    if (!pid || *pid == platform::current_process_id() || platform::process_is_alive(*pid)) continue;
    auto status = platform::file_status(parent / name, platform::LinkMode::NoFollow);
    if (!status || status->kind != platform::FileKind::Directory) continue;
    std::error_code error;
    std::filesystem::remove_all(parent / name, error);
  }
}

}  // namespace

// Runs the whole job on the calling thread and sends one closing update, if there is a sink. The
// steps are in order: clear leftovers, create the folder, transcribe, remove the folder, report.
void run_transcription(const TranscriptionRequest& request, const TranscriptionTools& tools,
                       const TranscriptionSink& sink) {
  // The temporary files live in a folder of this run's own (0700), so nothing planted beside them and no
  // second run can meet them.
  std::optional<std::filesystem::path> folder = find_project_folder(request.recording);
  std::error_code error;
  // Without a project folder for the recording, the system's temporary directory holds the work
  // folder.
  const std::filesystem::path parent = folder ? *folder : std::filesystem::temp_directory_path(error);
  std::expected<std::size_t, std::string> outcome = std::unexpected(std::string());
  bool cancelled = false;
  remove_leftover_work_folders(parent);
  auto work = platform::create_private_folder(
      parent, fmt::format("{}{}-", kWorkFolderPrefix, platform::current_process_id()));
  if (!work) {
    outcome = std::unexpected(fmt::format("could not write the audio: {}", work.error().message));
  } else {
    outcome = transcribe(request, tools, sink, *work, cancelled);
    // Done here rather than in transcribe, so its many early returns need no clean-up of their
    // own.
    std::filesystem::remove_all(*work, error);
  }
  if (!sink) return;
  // The flag comes before the outcome, which for a cancelled run holds a value and would otherwise
  // be reported as finished with no segments.
  if (cancelled)
    sink({.kind = TranscriptionUpdate::Kind::Cancelled, .percent = 0, .error = std::nullopt, .segments = 0});
  else if (outcome)
    sink({.kind = TranscriptionUpdate::Kind::Finished,
          .percent = 100,
          .error = std::nullopt,
          .segments = *outcome});
  else
    sink(
        {.kind = TranscriptionUpdate::Kind::Finished, .percent = 0, .error = outcome.error(), .segments = 0});
}

}  // namespace kestrova
