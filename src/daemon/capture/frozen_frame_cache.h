#pragma once
// The pictures of all displays kept while the screen is frozen (one cache, in the daemon context).
// Frames are immutable once shared; only the list reference is swapped, under the cache's lock. Readers
// take the list and work without the lock, so a release never disturbs a capture that is still writing
// its file. Every member is callable from any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "common/image/captured_pixels.h"

namespace kestrova {

using FrozenFrame = std::shared_ptr<const CapturedPixels>;
using FrozenFrameList = std::shared_ptr<const std::vector<FrozenFrame>>;

class FrozenFrameCache {
 public:
  // The current list (never null; empty when nothing is frozen).
  [[nodiscard]] FrozenFrameList frames() const;
  // Replaces the list as a whole (freeze: the new frames; release: empty).
  void replace(std::vector<FrozenFrame> frames);
  [[nodiscard]] bool present() const { return !frames()->empty(); }

 private:
  mutable std::mutex lock_;
  FrozenFrameList frames_ = std::make_shared<const std::vector<FrozenFrame>>();  // guarded by lock_
};

}  // namespace kestrova
