#pragma once
// The pictures of all displays kept while the screen is frozen. Frames are immutable once shared;
// only the list reference is swapped, under the cache's lock. Readers take the list and work without
// the lock, so a release never disturbs a capture that is still writing its file.

#include <memory>
#include <vector>

#include "common/image/captured_pixels.h"

namespace kestrova {

using FrozenFrame = std::shared_ptr<const CapturedPixels>;
using FrozenFrameList = std::shared_ptr<const std::vector<FrozenFrame>>;

// The current list (never null; empty when nothing is frozen). Any thread.
[[nodiscard]] FrozenFrameList frozen_frames();
// Replaces the list as a whole (freeze: the new frames; release: empty). Any thread.
void replace_frozen_frames(std::vector<FrozenFrame> frames);
[[nodiscard]] bool frozen_frames_present();

}  // namespace kestrova
