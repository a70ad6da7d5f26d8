#pragma once
// Values by key, least recently used out past a byte budget (and an entry count, where one is given): the
// one store behind the render caches (layers, pointer glyphs, text labels, artworks, backgrounds, decoded
// pictures), each kept behind its owner's own lock. Not locked itself; one thread at a time.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/render/pixmap.h"

namespace kestrova::render {

// What becomes of a value that costs more than the whole budget.
enum class Oversize : unsigned char {
  NotKept,    // handed back by its maker but not held; the entries stay as they were
  KeptAlone,  // held alone: every other entry goes
};

struct LruLimits {
  std::uint64_t budget = 0;  // bytes, as the cost counts them
  std::size_t max_entries = std::numeric_limits<std::size_t>::max();
  Oversize oversize = Oversize::NotKept;
};

// The bytes of a shared raster (of anything with `byte_size()`); none for a null one.
struct SharedBytes {
  template <class T>
  std::uint64_t operator()(const std::shared_ptr<const T>& value) const {
    return value ? value->byte_size() : 0;
  }
};

// A hash that puts every key in one bucket, for a cache of two or three entries: the index is then a
// search through them, and the key needs no hash of its own.
template <class Key>
struct OneBucket {
  std::size_t operator()(const Key& /*key*/) const { return 0; }
};

// `Cost`: a value's bytes, fixed once it is held. `Hash`: the key's hash (keys compare with ==).
template <class Key, class Value, class Cost = SharedBytes, class Hash = std::hash<Key>>
class ByteLru {
 public:
  explicit ByteLru(LruLimits limits, Cost cost = {}) : limits_(limits), cost_(std::move(cost)) {}

  // The value under `key`, now the most recently used; none when the key is not held.
  [[nodiscard]] std::optional<Value> find(const Key& key) {
    const auto it = index_.find(std::cref(key));
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->value;
  }
  [[nodiscard]] bool contains(const Key& key) const { return index_.contains(std::cref(key)); }

  // Whether a value of `cost` bytes would be held: callers skip making a copy only to keep it.
  [[nodiscard]] bool keeps(std::uint64_t cost) const {
    return limits_.max_entries > 0 && (cost <= limits_.budget || limits_.oversize == Oversize::KeptAlone);
  }

  // Holds `value` under `key` (replacing what the key held), evicting from the least recently used until
  // it fits the budget and the entry count; a value `keeps` refuses is not held and changes nothing.
  void insert(Key key, Value value) {
    const std::uint64_t cost = cost_(value);
    if (!keeps(cost)) return;
    if (const auto it = index_.find(std::cref(key)); it != index_.end()) drop(it->second);
    while (!entries_.empty() && (bytes_ + cost > limits_.budget || entries_.size() >= limits_.max_entries))
      drop(std::prev(entries_.end()));
    entries_.push_front({std::move(key), std::move(value), cost});
    index_.emplace(std::cref(entries_.front().key), entries_.begin());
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
    Key key;  // the index refers to it: entries never move within the list
    Value value;
    std::uint64_t cost = 0;
  };
  using Entries = std::list<Entry>;
  using KeyRef = std::reference_wrapper<const Key>;
  struct RefHash {
    std::size_t operator()(KeyRef key) const { return Hash{}(key.get()); }
  };
  struct RefEqual {
    bool operator()(KeyRef a, KeyRef b) const { return a.get() == b.get(); }
  };

  void drop(typename Entries::iterator it) {
    bytes_ -= it->cost;
    index_.erase(std::cref(it->key));
    entries_.erase(it);
  }

  LruLimits limits_;
  Cost cost_;
  Entries entries_;  // most recently used first
  std::unordered_map<KeyRef, typename Entries::iterator, RefHash, RefEqual> index_;
  std::uint64_t bytes_ = 0, peak_bytes_ = 0;
};

// Rasters by text key, as the pointer glyph cache and the composer's layer cache keep them.
class RasterLru {
 public:
  // `absent_bytes`: what a null raster (a render that failed, kept so it is not retried) counts.
  RasterLru(std::uint64_t budget, std::uint64_t absent_bytes)
      : lru_({.budget = budget}, RasterBytes{absent_bytes}) {}

  // The raster under `key`, now the most recently used; none when the key is not held.
  [[nodiscard]] std::optional<std::shared_ptr<const Pixmap>> find(const std::string& key) {
    auto hit = lru_.find(key);
    if (!hit) return std::nullopt;
    return std::move(hit->raster);
  }

  // Holds `raster` under `key` (replacing what the key held), evicting from the least recently used until
  // it fits; a raster larger than the whole budget is not held. `keep` lives as long as the entry.
  void insert(std::string key, std::shared_ptr<const Pixmap> raster,
              std::shared_ptr<const void> keep = nullptr) {
    lru_.insert(std::move(key), {std::move(raster), std::move(keep)});
  }

  void clear() { lru_.clear(); }
  [[nodiscard]] std::size_t size() const { return lru_.size(); }
  [[nodiscard]] std::uint64_t bytes() const { return lru_.bytes(); }
  [[nodiscard]] std::uint64_t peak_bytes() const { return lru_.peak_bytes(); }

 private:
  struct Held {
    std::shared_ptr<const Pixmap> raster;
    std::shared_ptr<const void> keep;
  };
  struct RasterBytes {
    std::uint64_t absent_bytes = 0;
    std::uint64_t operator()(const Held& held) const {
      return held.raster ? held.raster->byte_size() : absent_bytes;
    }
  };

  ByteLru<std::string, Held, RasterBytes> lru_;
};

}  // namespace kestrova::render
