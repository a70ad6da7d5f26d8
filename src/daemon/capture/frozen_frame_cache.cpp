#include "daemon/capture/frozen_frame_cache.h"

#include <mutex>
#include <utility>

namespace kestrova {
namespace {

struct FrozenFrameCache {
  std::mutex lock;
  FrozenFrameList frames = std::make_shared<const std::vector<FrozenFrame>>();  // guarded by lock
};

FrozenFrameCache& cache() {
  static auto* c = new FrozenFrameCache;  // never destroyed: workers may still read during exit
  return *c;
}

}  // namespace

FrozenFrameList frozen_frames() {
  std::lock_guard g(cache().lock);
  return cache().frames;
}

void replace_frozen_frames(std::vector<FrozenFrame> frames) {
  auto list = std::make_shared<const std::vector<FrozenFrame>>(std::move(frames));
  FrozenFrameList old;
  {
    std::lock_guard g(cache().lock);
    old = std::exchange(cache().frames, std::move(list));
  }
  // `old` (and, when last, its pixels) goes here, outside the lock.
}

bool frozen_frames_present() {
  return !frozen_frames()->empty();
}

}  // namespace kestrova
