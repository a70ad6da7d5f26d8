/*
 * A first-in, first-out queue of callables behind one mutex. Producers push at the back, and the
 * renderer takes from the front and runs the entry itself after the lock is released.
 */
#include "app/render/shared_render_queue.h"

namespace kestrova::render {

void SharedRenderQueue::push(RenderQueueEntry entry) {
  std::lock_guard lock(mutex_);
  ++counters_.queued;
  entries_.push_back(std::move(entry));
}

std::optional<RenderQueueEntry> SharedRenderQueue::take() {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  RenderQueueEntry entry = std::move(entries_.front());
  // Moves the remaining entries down one place, which keeps them oldest first.
  entries_.erase(entries_.begin());
  ++counters_.taken;
  return entry;
}

void SharedRenderQueue::clear() {
  std::vector<RenderQueueEntry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    counters_ = {};
  }
  // The entries' inputs are released outside the lock: their destructors may be heavy.
}

std::size_t SharedRenderQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

SharedRenderQueue::Counters SharedRenderQueue::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

SharedRenderQueue& shared_render_queue() {
  // Initialised once even when several threads make the first call together, as C++ guarantees for
  // local statics.
  static SharedRenderQueue queue;
  return queue;
}

void clear_shared_render_queue() {
  shared_render_queue().clear();
}

}  // namespace kestrova::render
