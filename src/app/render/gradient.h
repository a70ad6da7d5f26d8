#pragma once
// The shared background painter of the wallpaper and the video compositor: a linear gradient through the
// box centre, or a built-in artwork rasterised at a 4:3 size that covers the box.
//
// Any thread. Artwork rasters are kept in a cache of at most two rasters within a byte budget, behind a
// mutex held only to look up and insert; its owner keeps it (`RenderCaches`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/render/canvas.h"

namespace kestrova::render {

// The artwork rasters drawn last. Any thread.
class ArtworkCache {
 public:
  ArtworkCache();
  ~ArtworkCache();
  ArtworkCache(const ArtworkCache&) = delete;
  ArtworkCache& operator=(const ArtworkCache&) = delete;

  struct State;  // gradient.cpp
  [[nodiscard]] State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct VideoBackground {
  std::string id;                   // a built-in artwork id, or any other text for a gradient
  std::vector<std::string> colors;  // colour texts, first stop to last
  double angle = 0;                 // degrees; 0 runs from bottom to top, 90 from left to right
};

// Draws over (0, 0, width, height); nothing when a side is not positive, or for fewer than two colours and
// no built-in id. Gradient colours that do not parse are transparent; the gradient is padded beyond its
// ends and filled through the canvas transform and clip. Artwork rasters come through `artworks`.
void paint_video_background(ArtworkCache& artworks, Canvas& canvas, const VideoBackground& background,
                            float width, float height, std::optional<SkipRect> skip = std::nullopt);

// The size an artwork is rasterised at to cover width × height: 4:3, each side rounded up, at least 1.
struct ArtworkSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ArtworkSize&, const ArtworkSize&) = default;
};
[[nodiscard]] std::optional<ArtworkSize> artwork_cover_size(float width, float height);

inline constexpr std::uint64_t kArtworkCacheBudget = std::uint64_t{96} << 20;

struct ArtworkCacheStats {
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t rasterised = 0;  // artwork rasters made since the cache was made
};
[[nodiscard]] ArtworkCacheStats artwork_cache_stats(const ArtworkCache& artworks);
void clear_artwork_cache(ArtworkCache& artworks);

}  // namespace kestrova::render
