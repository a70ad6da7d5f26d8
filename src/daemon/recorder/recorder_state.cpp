#include "daemon/recorder/recorder_state.h"

namespace kestrova {

std::string_view recorder_state_name(RecorderStateKind state) {
  switch (state) {
    case RecorderStateKind::Recording:
      return "recording";
    case RecorderStateKind::Paused:
      return "paused";
    case RecorderStateKind::Idle:
      break;
  }
  return "idle";
}

Json RecorderStopResult::to_json() const {
  auto path = [](const std::optional<std::string>& p) { return p ? Json(*p) : Json(nullptr); };
  Json j = Json::object();
  j["outputPath"] = output_path;
  j["cursorPath"] = cursor_path;
  j["keysPath"] = path(keys_path);
  j["cameraPath"] = path(camera_path);
  j["systemAudioPath"] = path(system_audio_path);
  j["micAudioPath"] = path(mic_audio_path);
  j["duration"] = duration;
  return j;
}

void set_recorder_status(RecorderState& s, std::uint64_t generation, RecorderStateKind state,
                         double duration) {
  std::lock_guard guard(s.lock);
  if (s.generation != generation) return;
  if (s.phase != RecorderPhase::Starting && s.phase != RecorderPhase::Active) return;
  s.state = state;
  s.duration = duration;
  s.phase = RecorderPhase::Active;
}

void set_recorder_duration(RecorderState& s, std::uint64_t generation, double duration) {
  std::lock_guard guard(s.lock);
  if (s.generation != generation || s.phase != RecorderPhase::Active) return;
  s.duration = duration;
}

void reset_recorder_state(RecorderState& s, std::uint64_t generation) {
  std::lock_guard guard(s.lock);
  if (s.generation != generation) return;
  s.phase = RecorderPhase::Idle;
  s.duration = 0;
  s.state = RecorderStateKind::Idle;
  s.command_sender.reset();
}

}  // namespace kestrova
