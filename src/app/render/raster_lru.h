#pragma once
// Rasters by text key, least recently used out past a byte budget: the store that the pointer glyph cache
// and the composer's layer cache each keep behind their own lock. Not locked itself; one thread at a time.

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/render/pixmap.h"

namespace kestrova::render {

class RasterLru {
 public:
  // `absent_bytes`: what a null raster (a render that failed, kept so it is not retried) counts.
  RasterLru(std::uint64_t budget, std::uint64_t absent_bytes)
      : budget_(budget), absent_bytes_(absent_bytes) {}

  // The raster under `key`, now the most recently used; none when the key is not held.
  [[nodiscard]] std::optional<std::shared_ptr<const Pixmap>> find(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->raster;
  }

  // Holds `raster` under `key` (replacing what the key held), evicting from the least recently used until
  // it fits; a raster larger than the whole budget is not held. `keep` lives as long as the entry.
  void insert(std::string key, std::shared_ptr<const Pixmap> raster,
              std::shared_ptr<const void> keep = nullptr) {
    const std::uint64_t cost = cost_of(raster);
    if (cost > budget_) return;
    if (const auto it = index_.find(key); it != index_.end()) drop(it->second);
    while (!entries_.empty() && bytes_ + cost > budget_) drop(std::prev(entries_.end()));
    entries_.push_front({std::move(key), std::move(raster), std::move(keep)});
    index_.emplace(entries_.front().key, entries_.begin());
    bytes_ += cost;
    peak_bytes_ = std::max(peak_bytes_, bytes_);
  }

  void clear() {
    index_.clear();
    entries_.clear();
    bytes_ = 0;
  }

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  [[nodiscard]] std::uint64_t peak_bytes() const { return peak_bytes_; }

 private:
  struct Entry {
    std::string key;  // the index's views point into it: entries never move within the list
    std::shared_ptr<const Pixmap> raster;
    std::shared_ptr<const void> keep;
  };

  [[nodiscard]] std::uint64_t cost_of(const std::shared_ptr<const Pixmap>& raster) const {
    return raster ? raster->byte_size() : absent_bytes_;
  }
  void drop(std::list<Entry>::iterator it) {
    bytes_ -= cost_of(it->raster);
    index_.erase(it->key);
    entries_.erase(it);
  }

  std::uint64_t budget_, absent_bytes_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::uint64_t bytes_ = 0, peak_bytes_ = 0;
};

}  // namespace kestrova::render
