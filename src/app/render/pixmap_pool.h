#pragma once
// Spare pixel buffers kept for the next pixmaps of about the same size. A fresh buffer of a 4K composition
// is thousands of page faults when first written, and its release a TLB shootdown on every thread of the
// process; clearing a kept one costs a fraction of that. For a caller that makes large pixmaps one after
// another (the editor's stage raster jobs while a slider moves), which empties the pool when it rests.
//
// Any thread: one lock, held only to pick, keep or drop a buffer.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "app/render/pixmap.h"

namespace kestrova::render {

struct SkipRect;

class PixmapPool {
 public:
  // Keeps at most `max_buffers` buffers.
  explicit PixmapPool(std::size_t max_buffers = 2) : max_buffers_(max_buffers) {}
  PixmapPool(const PixmapPool&) = delete;
  PixmapPool& operator=(const PixmapPool&) = delete;

  enum class Contents : std::uint8_t { Zeroed, Any };
  // A width × height pixmap on the smallest kept buffer that holds it (at most twice its size), else on
  // the largest kept one grown in place (its pages stay mapped), else on a new buffer with a sixteenth to
  // spare for a size that keeps growing. `Zeroed` clears a kept buffer on row bands; `Any` leaves what it
  // held. None as `Pixmap::create` gives none.
  [[nodiscard]] std::optional<Pixmap> take(std::uint32_t width, std::uint32_t height, Contents contents);
  // Keeps the pixmap's buffer, or frees it when the pool is full.
  void give_back(Pixmap pixmap);
  // Frees every kept buffer.
  void clear();
  [[nodiscard]] std::uint64_t kept_bytes() const;

 private:
  const std::size_t max_buffers_;
  mutable std::mutex mutex_;
  std::vector<PixelStorage> kept_;  // guarded by mutex_
};

// Clears every pixel but those of `keep` (none: all), on row bands: a pixmap taken with `Contents::Any`
// whose `keep` the caller then covers with opaque pixels.
void clear_outside(Pixmap& pixmap, const SkipRect* keep);

}  // namespace kestrova::render
