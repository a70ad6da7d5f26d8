#include "daemon/capture/frozen_frame_cache.h"

#include <utility>

namespace kestrova {

FrozenFrameList FrozenFrameCache::frames() const {
  std::lock_guard g(lock_);
  return frames_;
}

void FrozenFrameCache::replace(std::vector<FrozenFrame> frames) {
  auto list = std::make_shared<const std::vector<FrozenFrame>>(std::move(frames));
  FrozenFrameList old;
  {
    std::lock_guard g(lock_);
    old = std::exchange(frames_, std::move(list));
  }
  // `old` (and, when last, its pixels) goes here, outside the lock.
}

}  // namespace kestrova
