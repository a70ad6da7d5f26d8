// The spare pixel buffers: a kept buffer serves the next pixmap of about its size, cleared when asked, and
// the pool never holds more than its count.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/render/pixmap_pool.h"

namespace kestrova::render {
namespace {

bool all_zero(const Pixmap& p) {
  return std::all_of(p.data(), p.data() + p.byte_size(), [](std::uint8_t b) { return b == 0; });
}

TEST(PixmapPool, AKeptBufferServesTheNextPixmapOfAboutItsSize) {
  PixmapPool pool(2);
  auto first = pool.take(300, 200, PixmapPool::Contents::Zeroed);
  ASSERT_TRUE(first);
  EXPECT_TRUE(all_zero(*first));
  std::fill_n(first->data(), first->byte_size(), 0xAB);
  const std::uint8_t* bytes = first->data();
  pool.give_back(std::move(*first));
  EXPECT_GE(pool.kept_bytes(), 300u * 200 * 4);

  // The same bytes, cleared; then a slightly larger size on them as they are.
  auto again = pool.take(300, 200, PixmapPool::Contents::Zeroed);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data(), bytes);
  EXPECT_TRUE(all_zero(*again));
  EXPECT_EQ(pool.kept_bytes(), 0u);
  std::fill_n(again->data(), again->byte_size(), 0xCD);
  pool.give_back(std::move(*again));
  auto wider = pool.take(304, 200, PixmapPool::Contents::Any);
  ASSERT_TRUE(wider);
  EXPECT_EQ(wider->data(), bytes);
  EXPECT_EQ(wider->data()[0], 0xCD);

  // Grown past its room: reallocated with its contents, then cleared when asked.
  pool.give_back(std::move(*wider));
  auto grown = pool.take(600, 400, PixmapPool::Contents::Zeroed);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->width(), 600u);
  EXPECT_TRUE(all_zero(*grown));

  // A buffer more than twice the size is not spent on a small pixmap.
  pool.give_back(std::move(*grown));
  auto small = pool.take(20, 10, PixmapPool::Contents::Zeroed);
  ASSERT_TRUE(small);
  EXPECT_TRUE(all_zero(*small));
  EXPECT_GE(pool.kept_bytes(), 600u * 400 * 4);

  // At most two kept; clear drops them; sizes Pixmap::create refuses are refused.
  for (int i = 0; i < 3; ++i) pool.give_back(*Pixmap::create(64, 64));
  EXPECT_LE(pool.kept_bytes(), 2 * 600u * 400 * 4 * 17 / 16);
  pool.clear();
  EXPECT_EQ(pool.kept_bytes(), 0u);
  EXPECT_FALSE(pool.take(0, 10, PixmapPool::Contents::Zeroed));
  EXPECT_FALSE(pool.take(65536, 65536, PixmapPool::Contents::Any));
}

}  // namespace
}  // namespace kestrova::render
