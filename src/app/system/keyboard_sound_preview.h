#pragma once
// The audible preview of the keyboard click sounds: the four press samples of the chosen sound type in
// turn, one starting every 160 ms, for about five seconds or until stopped (a stop silences the queued
// clicks at once). The samples are the application's own MP3 files, decoded with FFmpeg and played on the
// sound server's default output from the preview's own thread; no other program is started.
//
// Only the shipped sound types are accepted: the type names a folder, so anything else (a path such as
// "../x", an unknown name) plays nothing and opens no file.
//
// Main thread for `toggle`; the preview thread holds only its own state.

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrova {

inline constexpr std::array<std::string_view, 3> kKeyboardSoundTypes = {"cherry-blue", "cherry-brown",
                                                                        "cherry-red"};

[[nodiscard]] bool is_keyboard_sound_type(std::string_view type);

// "sounds/keyboard/{type}/press-{n}.mp3" among the application's resources, for a shipped type and n in
// 1 .. 4; nothing otherwise (or when the file is missing).
[[nodiscard]] std::optional<std::filesystem::path> keyboard_sound_sample(std::string_view type, int n);

class KeyboardSoundPreview {
 public:
  ~KeyboardSoundPreview();  // stops a running preview

  // Stops the running preview; otherwise starts one for `type`. False when no preview runs afterwards
  // (stopped, or a type that is not shipped, or no thread).
  bool toggle(std::string_view type);
  [[nodiscard]] bool running() const;

 private:
  struct Run {
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
  };
  std::shared_ptr<Run> run_;  // the latest preview's; shared with its thread
};

}  // namespace kestrova
