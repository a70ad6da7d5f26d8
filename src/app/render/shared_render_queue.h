#pragma once
// The process-wide queue of render entries waiting for the background renderer (previews of the wallpaper
// sheet and the editor's background renders), with counters of what went through it. The editor's close and
// the idle reclaim empty it, so nothing queued for a window that is gone keeps its images alive.
//
// Any thread: one mutex guards the entries and the counters; an entry's work never runs under it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrova::render {

// Holds the entry's inputs until it runs or is dropped.
using RenderQueueEntry = std::function<void()>;

class SharedRenderQueue {
 public:
  struct Counters {
    std::uint64_t queued = 0;
    std::uint64_t taken = 0;
  };

  void push(RenderQueueEntry entry);
  // The oldest waiting entry, for the renderer to run outside the lock.
  [[nodiscard]] std::optional<RenderQueueEntry> take();
  // Drops every waiting entry and resets the counters.
  void clear();
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] Counters counters() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RenderQueueEntry> entries_;  // guarded by mutex_, oldest first
  Counters counters_;                      // guarded by mutex_
};

// The process's queue (created on first use).
[[nodiscard]] SharedRenderQueue& shared_render_queue();
void clear_shared_render_queue();

}  // namespace kestrova::render
