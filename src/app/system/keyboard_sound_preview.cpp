#include "app/system/keyboard_sound_preview.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/util/resource.h"
#include "common/sync/thread_check.h"
#include "platform/audio/audio_module.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr auto kPace = 160ms;        // from one click's start to the next
constexpr auto kPreviewSeconds = 4;  // whole seconds after which no new click starts

// Exactly `kPace` of the sample: cut, or padded with silence, so that clicks queued back to back start
// one pace apart on the server's own clock.
std::vector<float> one_click(const platform::DecodedAudio& audio) {
  const std::size_t length = static_cast<std::size_t>(audio.rate) * audio.channels * kPace.count() / 1000;
  std::vector<float> out(audio.samples.begin(), audio.samples.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                            length, audio.samples.size())));
  out.resize(length, 0.0f);
  return out;
}

void run_preview(std::string type, std::shared_ptr<std::atomic<bool>> stop) {
  const auto audio_module = platform::audio_functions();
  if (!audio_module) {
    fmt::print(stderr, "[sound] no audio output: {}\n", audio_module.error());
    return;
  }
  const platform::AudioFunctions& audio_io = **audio_module;
  const auto start = std::chrono::steady_clock::now();
  std::array<std::optional<std::vector<float>>, 4> clicks;
  std::unique_ptr<platform::AudioPlayback> output;
  std::uint32_t rate = 0, channels = 0;
  // Each click is queued at its own pace mark, while the one before still sounds: the queue never runs
  // dry, so the clicks keep the pace however long the server takes to answer.
  auto next = start;
  for (int n = 1;; n = n % 4 + 1) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed.count() > kPreviewSeconds || *stop) break;
    auto& click = clicks[static_cast<std::size_t>(n - 1)];
    if (!click) {
      // Failures are skipped: the preview is a courtesy, never an error.
      if (auto path = keyboard_sound_sample(type, n)) {
        if (auto audio = audio_io.decode_audio_file(*path);
            audio && (!output || (audio->rate == rate && audio->channels == channels))) {
          rate = audio->rate;
          channels = audio->channels;
          click = one_click(*audio);
        }
      }
    }
    if (click && !output) {
      if (auto opened = audio_io.open_audio_playback(rate, channels, "Keyboard sound preview")) {
        output = std::move(*opened);
      }
    }
    if (click && output) (void)output->write(*click);
    next += kPace;
    std::this_thread::sleep_until(next);
  }
  // A stop is heard at once; a preview that ran out lets its last click sound.
  if (output && *stop) (void)output->flush();
  if (output && !*stop) (void)output->play({});
}

}  // namespace

bool is_keyboard_sound_type(std::string_view type) {
  return std::ranges::find(kKeyboardSoundTypes, type) != kKeyboardSoundTypes.end();
}

std::optional<std::filesystem::path> keyboard_sound_sample(std::string_view type, int n) {
  // The folder comes from our own table, never from the text we were given.
  const auto shipped = std::ranges::find(kKeyboardSoundTypes, type);
  if (shipped == kKeyboardSoundTypes.end() || n < 1 || n > 4) return std::nullopt;
  return find_app_resource(fmt::format("sounds/keyboard/{}", *shipped), fmt::format("press-{}.mp3", n));
}

KeyboardSoundPreview::~KeyboardSoundPreview() {
  if (run_) run_->stop = true;
}

bool KeyboardSoundPreview::running() const {
  return run_ && !run_->finished && !run_->stop;
}

bool KeyboardSoundPreview::toggle(std::string_view type) {
  KESTROVA_CHECK_UI_THREAD();
  if (running()) {
    run_->stop = true;
    return false;
  }
  if (!is_keyboard_sound_type(type)) {
    fmt::print(stderr, "[sound] not a keyboard sound type: {:?}\n", std::string(type));
    return false;
  }
  auto run = std::make_shared<Run>();
  auto stop = std::shared_ptr<std::atomic<bool>>(run, &run->stop);
  auto started = platform::start_detached_thread({}, [run, stop, type = std::string(type)]() mutable {
    run_preview(std::move(type), std::move(stop));
    run->finished = true;
  });
  if (!started) {
    fmt::print(stderr, "[sound] the preview cannot start: {}\n", started.error());
    return false;
  }
  run_ = std::move(run);
  return true;
}

}  // namespace kestrova
