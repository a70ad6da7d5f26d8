// The render caches' one store: least recently used out first, within the bytes and the entry count; a
// value above the whole budget kept alone or not at all; a replaced key counted once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/render/raster_lru.h"

namespace kestrova::render {
namespace {

// Values are their own cost in bytes.
struct OwnCost {
  std::uint64_t operator()(std::uint64_t value) const { return value; }
};
using Lru = ByteLru<std::string, std::uint64_t, OwnCost>;

std::vector<std::string> held(Lru& lru, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const std::string& key : keys)
    if (lru.contains(key)) out.push_back(key);
  return out;
}

TEST(ByteLru, EvictsTheLeastRecentlyUsedFirst) {
  Lru lru({.budget = 30});
  lru.insert("a", 10);
  lru.insert("b", 10);
  lru.insert("c", 10);
  EXPECT_EQ(lru.find("a"), 10u);  // a is now the most recent: b goes first
  lru.insert("d", 15);
  EXPECT_EQ(held(lru, {"a", "b", "c", "d"}), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(lru.bytes(), 25u);
  EXPECT_EQ(lru.peak_bytes(), 30u);
  EXPECT_FALSE(lru.find("b"));
}

TEST(ByteLru, TheEntryCountBoundsItAsTheBytesDo) {
  Lru lru({.budget = 1000, .max_entries = 2});
  lru.insert("a", 1);
  lru.insert("b", 1);
  lru.insert("c", 1);
  EXPECT_EQ(held(lru, {"a", "b", "c"}), (std::vector<std::string>{"b", "c"}));
  Lru none({.budget = 1000, .max_entries = 0});
  EXPECT_FALSE(none.keeps(1));
  none.insert("a", 1);
  EXPECT_EQ(none.size(), 0u);
}

TEST(ByteLru, ReplacingAKeyCountsItOnce) {
  Lru lru({.budget = 30});
  lru.insert("a", 10);
  lru.insert("b", 10);
  lru.insert("a", 20);  // fits once a's old value is gone: b stays
  EXPECT_EQ(held(lru, {"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lru.find("a"), 20u);
  EXPECT_EQ(lru.bytes(), 30u);
}

TEST(ByteLru, AValueAboveTheBudgetIsKeptAloneOrNotAtAll) {
  for (const Oversize oversize : {Oversize::NotKept, Oversize::KeptAlone}) {
    SCOPED_TRACE(static_cast<int>(oversize));
    Lru lru({.budget = 30, .oversize = oversize});
    lru.insert("a", 10);
    lru.insert("b", 10);
    lru.insert("a", 31);
    if (oversize == Oversize::NotKept) {
      EXPECT_FALSE(lru.keeps(31));
      EXPECT_EQ(held(lru, {"a", "b"}), (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(lru.find("a"), 10u);  // the key keeps what it held
      EXPECT_EQ(lru.bytes(), 20u);
    } else {
      EXPECT_TRUE(lru.keeps(31));
      EXPECT_EQ(held(lru, {"a", "b"}), (std::vector<std::string>{"a"}));
      EXPECT_EQ(lru.find("a"), 31u);
      EXPECT_EQ(lru.bytes(), 31u);
    }
    lru.clear();
    EXPECT_EQ(lru.size(), 0u);
    EXPECT_EQ(lru.bytes(), 0u);
  }
}

TEST(ByteLru, OneBucketKeysWorkAsHashedOnes) {
  struct Key {
    int a = 0, b = 0;
    bool operator==(const Key&) const = default;
  };
  ByteLru<Key, std::uint64_t, OwnCost, OneBucket<Key>> lru({.budget = 20, .max_entries = 2});
  lru.insert({1, 2}, 5);
  lru.insert({2, 1}, 6);
  EXPECT_EQ(lru.find({1, 2}), 5u);
  lru.insert({3, 3}, 7);  // {2, 1} was the least recently used
  EXPECT_FALSE(lru.contains({2, 1}));
  EXPECT_EQ(lru.find({3, 3}), 7u);
  EXPECT_EQ(lru.bytes(), 12u);
}

TEST(RasterLru, AFailedRenderCountsItsAbsentBytes) {
  RasterLru lru(100, 40);
  lru.insert("missing", nullptr);
  lru.insert("also missing", nullptr);
  lru.insert("third", nullptr);  // 120 bytes would be over: the first goes
  EXPECT_EQ(lru.size(), 2u);
  EXPECT_EQ(lru.bytes(), 80u);
  EXPECT_FALSE(lru.find("missing"));
  auto hit = lru.find("third");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, nullptr);
}

}  // namespace
}  // namespace kestrova::render
