#pragma once
// The parts of the capture coordinator shared by the files that implement it (capture_coordinator*.cpp):
// the texts and recording targets they use, and the member templates that run a job in the background and
// come back to the main thread. The files split the one class along its seams: creation, services, the
// editor's attach request, toggle and quit (capture_coordinator.cpp); intents (_dispatch); the capture kinds
// (_kinds); start sequences and opening overlays (_start); what the overlays pick (_picks); ending cycles
// and releasing what they held (_cycles).

#include <cstdint>
#include <string_view>
#include <utility>

#include "app/capture/capture_coordinator.h"
#include "app/context/app_context.h"
#include "app/context/generation_ledger.h"
#include "app/runtime/main_thread.h"

namespace kestrova {
namespace coordinator_detail {

inline constexpr std::string_view kCouldNotRelease = "Could not release the frozen screen";
inline constexpr std::string_view kCouldNotRestoreIcons = "Could not restore desktop icons";
inline constexpr std::uint8_t kNoAttach = 0xFF;

// A target as the settings store it ("area", "window", "screen"; anything else is the area).
CaptureTarget parse_recording_target(std::string_view text);
Capability recording_target_capability(CaptureTarget target);

}  // namespace coordinator_detail

template <class Work, class Then>
void CaptureCoordinator::in_background(Work work, Then then) {
  run_in_background([work = std::move(work), then = std::move(then), self = weak_from_this()]() mutable {
    auto result = work();
    post_to_main_thread([result = std::move(result), then = std::move(then), self]() mutable {
      if (auto coordinator = self.lock()) then(*coordinator, std::move(result));
    });
  });
}

template <class Then>
void CaptureCoordinator::release_in_background(CaptureGeneration generation, Then then) {
  in_background([ledger = context_.state.ledger, wire = daemon_freeze_wire(context_.state.daemon),
                 generation] { return ledger->release_freeze_for_generation(wire, generation); },
                std::move(then));
}

}  // namespace kestrova
