/*
 * Holds the recording state in one process-wide atomic byte, so reads and exchanges need no lock.
 */
#include "app/context/recording_state.h"

namespace kestrova {
namespace {

std::atomic<std::uint8_t> g_recording_state{0};

}  // namespace

RecordingState recording_state() {
  return static_cast<RecordingState>(g_recording_state.load());
}

RecordingState exchange_recording_state(RecordingState state) {
  return static_cast<RecordingState>(g_recording_state.exchange(static_cast<std::uint8_t>(state)));
}

bool recording_is_active() {
  // Compares with Idle, so Paused counts as active.
  return recording_state() != RecordingState::Idle;
}

}  // namespace kestrova
