/*
 * Lends out large pixel buffers and takes them back for reuse. A buffer leaves the kept list under
 * the lock, is grown or cleared outside it, and belongs to the caller's pixmap until given back.
 * Its allocated capacity travels with it, so a buffer lent for a smaller picture can serve a
 * larger one later.
 */
#include "app/render/pixmap_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/render/canvas.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

// `storage` reallocated to `capacity` bytes; glibc moves a large block's pages with mremap instead of
// copying or faulting them again. Empty storage when no memory.
PixelStorage grown(PixelStorage storage, std::uint64_t capacity) {
  // On failure the old block is still owned by `storage` and freed on return; on success realloc
  // has consumed it, so it is released without a free.
  void* moved = std::realloc(storage.bytes.get(), capacity);
  if (moved == nullptr) return {};
  (void)storage.bytes.release();
  return {detail::Bytes(static_cast<std::uint8_t*>(moved)), capacity};
}

}  // namespace

std::optional<Pixmap> PixmapPool::take(std::uint32_t width, std::uint32_t height, Contents contents) {
  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || need > kMaxPixelBytes) return std::nullopt;
  std::optional<PixelStorage> storage;
  {
    std::lock_guard lock(mutex_);
    // The smallest that holds it, else the largest smaller one.
    auto fit = kept_.end(), smaller = kept_.end();
    // For a need of 100 bytes, a capacity of 200 fits, 300 is passed over and stays kept, and 80
    // is a candidate for growing.
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->capacity < need) {
        if (smaller == kept_.end() || it->capacity > smaller->capacity) smaller = it;
      } else if (it->capacity / 2 <= need && (fit == kept_.end() || it->capacity < fit->capacity)) {
        fit = it;
      }
    }
    if (fit == kept_.end()) fit = smaller;
    if (fit != kept_.end()) {
      storage = std::move(*fit);
      kept_.erase(fit);
    }
  }
  // A need of 1600 bytes asks for 1700; the cap keeps the spare from pushing an allowed size over
  // the limit.
  const std::uint64_t spare = std::min(need + need / 16, kMaxPixelBytes);
  // A failed growth leaves null bytes, which falls through to a fresh buffer.
  if (storage && storage->capacity < need) storage = grown(std::move(*storage), spare);
  if (storage && storage->bytes) {
    if (auto pixmap = Pixmap::adopt(std::move(*storage), width, height)) {
      // Both old pixels and the grown tail hold arbitrary bytes, so all of it is cleared.
      if (contents == Contents::Zeroed) clear_outside(*pixmap, nullptr);
      return pixmap;
    }
  }
  // calloc's fresh pages read as zeros without being written.
  if (auto fresh = detail::zeroed_bytes(spare))
    return Pixmap::adopt({std::move(fresh), spare}, width, height);
  // Last try, without the spare.
  return Pixmap::create(width, height);
}

void PixmapPool::give_back(Pixmap pixmap) {
  PixelStorage storage = std::move(pixmap).release_storage();
  if (!storage.bytes) return;
  std::lock_guard lock(mutex_);
  // When full, `storage` keeps the buffer and frees it after the lock is gone.
  if (kept_.size() < max_buffers_) kept_.push_back(std::move(storage));
}

void PixmapPool::clear() {
  // Declared before the lock, so the buffers are freed after it is released.
  std::vector<PixelStorage> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(kept_);
}

// On row bands: one thread would write the whole buffer alone.
void clear_outside(Pixmap& pixmap, const SkipRect* keep) {
  const std::uint32_t w = pixmap.width(), h = pixmap.height();
  // The kept rectangle within the pixmap, as columns and rows.
  std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  // A null `keep` or a negative origin leaves the rectangle empty, and everything is cleared.
  if (keep != nullptr && keep->x >= 0 && keep->y >= 0) {
    x0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(keep->x), w);
    x1 = std::min<std::uint64_t>(x0 + keep->width, w);
    y0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(keep->y), h);
    y1 = std::min<std::uint64_t>(y0 + keep->height, h);
  }
  const unsigned bands = std::max(render_thread_count(w, h), 1u);
  // Rounded up: 10 rows in 4 bands gives 3 rows each, the last band 1.
  const std::uint32_t per = (h + bands - 1) / bands;
  platform::run_scoped_workers((h + per - 1) / per, [&](std::size_t i) {
    const auto from = static_cast<std::uint32_t>(i) * per, to = std::min(h, from + per);
    for (std::uint32_t y = from; y < to; ++y) {
      std::uint8_t* row = pixmap.row(y);
      if (y < y0 || y >= y1 || x0 == x1) {
        std::memset(row, 0, pixmap.stride());
        continue;
      }
      std::memset(row, 0, x0 * 4);
      std::memset(row + x1 * 4, 0, (w - x1) * 4);
    }
  });
}

std::uint64_t PixmapPool::kept_bytes() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  // Counts whole capacities, spare included; lent buffers are not in the list.
  for (const auto& s : kept_) total += s.capacity;
  return total;
}

}  // namespace kestrova::render
