/*
 * Takes the pictures for a freeze and later cuts areas out of them. `run_frozen_capture` passes
 * the gate, grabs the displays in parallel and sends each result into a channel, where a waiter
 * collects what has arrived by its deadline. For a crop, `frozen_crop_of` checks the area and
 * keeps the frame list, and `fill_frozen_band` then composes the pixels a band of rows at a time.
 * Because the crop holds its own reference to the list, a release of the freeze doesn't affect
 * bands still to be filled.
 */
#include "daemon/capture/frozen_frames.h"

#include <algorithm>
#include <cstring>

#include "daemon/capture/frame_source.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {

// Three outcomes: an empty optional when nothing is frozen, an error when the area can't be served
// from the frames, else the crop. The list is fetched once, so the check and the crop see the same
// frames.
std::expected<std::optional<FrozenCrop>, std::string> frozen_crop_for_area(const FrozenFrameCache& cache,
                                                                           const ScreenRect& area) {
  FrozenFrameList frames = cache.frames();
  if (frames->empty()) return std::optional<FrozenCrop>{};
  auto crop = frozen_crop_of(std::move(frames), area);
  if (!crop) return std::unexpected(std::move(crop).error());
  return std::optional<FrozenCrop>(std::move(*crop));
}

std::expected<FrozenCrop, std::string> frozen_crop_of(FrozenFrameList frames, const ScreenRect& area) {
  const std::int64_t width = area.width();
  const std::int64_t height = area.height();
  if (width <= 0 || height <= 0) return std::unexpected("The frozen capture area has invalid dimensions");
  // Both factors are below 2^33, so the product fits in 64 bits.
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > kMaxFrozenCropPixels) return std::unexpected("The frozen capture area is too large to encode");
  if (width > kMaxFrozenRowPixels) return std::unexpected("The frozen capture row is too wide to encode");
  // Applies the same two tests as `fill_frozen_band`, so an accepted crop has at least one frame
  // that draws into it.
  bool touches = std::any_of(frames->begin(), frames->end(), [&](const FrozenFrame& f) {
    ScreenRect clip = intersect(f->rect, area);
    return !clip.empty() && map_rect_to_texture(clip, f->rect, f->width, f->height).has_value();
  });
  if (!touches) return std::unexpected("The capture area does not intersect the frozen displays");
  return FrozenCrop{std::move(frames), area, static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height), std::nullopt};
}

// `band` must hold `rows` times the crop width times 4 bytes. Rows count from the top of the crop,
// not of the screen.
void fill_frozen_band(const FrozenCrop& crop, std::uint32_t first_row, std::uint32_t rows,
                      std::uint8_t* band) {
  const std::size_t stride = std::size_t{crop.width} * 4;
  // Parts of the area that no display covers stay transparent black. Where frames overlap, the
  // later one in the list wins.
  std::memset(band, 0, stride * rows);
  const ScreenRect& area = crop.area;
  const std::int64_t band_end = std::int64_t{first_row} + rows;
  for (const FrozenFrame& frame : *crop.frames) {
    ScreenRect clip = intersect(frame->rect, area);
    if (clip.empty()) continue;
    auto mapped = map_rect_to_texture(clip, frame->rect, frame->width, frame->height);
    if (!mapped) continue;
    const std::int64_t clip_top = std::int64_t{clip.top} - area.top;
    const std::int64_t clip_left = std::int64_t{clip.left} - area.left;
    const std::int64_t clip_w = clip.width();
    const std::int64_t clip_h = clip.height();
    const std::int64_t span_x = mapped->x1 - mapped->x0;
    const std::int64_t span_y = mapped->y1 - mapped->y0;
    // Rows shared by the band and this frame. For a band of rows 40 to 60 and a clip covering rows
    // 50 to 100, this gives 50 to 60, written from band row 10 on.
    const std::int64_t r_begin = std::max<std::int64_t>(first_row, clip_top);
    const std::int64_t r_end = std::min<std::int64_t>(clip_top + clip_h, band_end);
    for (std::int64_t r = r_begin; r < r_end; ++r) {
      // Scales by rounding down. With 200 image rows for 100 screen rows, the 25th row below the
      // clip's top reads image row `y0` + 50. The offset stays below `clip_h`, so the result stays
      // below `y1`.
      const std::int64_t sy = mapped->y0 + ((r - clip_top) * span_y) / clip_h;
      const std::uint8_t* src_row = frame->row(static_cast<std::uint32_t>(sy));
      std::uint8_t* dst = band + static_cast<std::size_t>(r - first_row) * stride + clip_left * 4;
      // Only the width decides this; the source row has been scaled above either way.
      if (span_x == clip_w) {  // one to one: a plain copy
        std::memcpy(dst, src_row + std::size_t{mapped->x0} * 4, static_cast<std::size_t>(clip_w) * 4);
        continue;
      }
      for (std::int64_t i = 0; i < clip_w; ++i) {
        const std::int64_t sx = mapped->x0 + (i * span_x) / clip_w;
        std::memcpy(dst + i * 4, src_row + sx * 4, 4);
      }
    }
  }
  // Replaces only the fourth byte of each pixel and keeps the colour. It runs after all frames are
  // drawn, since their copies write alpha too, and it also covers pixels that no display reached.
  // The source must be at least as large as the crop.
  if (crop.alpha_source) {
    for (std::uint32_t j = 0; j < rows; ++j) {
      const std::uint8_t* alpha_row = crop.alpha_source->row(first_row + j);
      std::uint8_t* dst = band + j * stride;
      for (std::uint32_t x = 0; x < crop.width; ++x) dst[x * 4 + 3] = alpha_row[x * 4 + 3];
    }
  }
}

// A frame that arrives after the taker has closed the channel is dropped, so a slow display can't
// add to a result already in use.
void FrozenCaptureChannel::send(FrozenGrab frame) {
  std::lock_guard g(lock_);
  if (!closed_) frames_.push_back(std::move(frame));
}

void FrozenCaptureChannel::complete() {
  {
    std::lock_guard g(lock_);
    complete_ = true;
  }
  completed_.notify_all();
}

// True when all displays are done, false when the deadline came first. A completion before the
// call returns at once, as the predicate is checked before waiting.
bool FrozenCaptureChannel::wait_complete_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock g(lock_);
  return completed_.wait_until(g, deadline, [&] { return complete_; });
}

// Doesn't require completion: after a timeout it hands over the frames that made it, in order of
// arrival. Closing and taking share one lock, so no frame can slip in between.
std::vector<FrozenGrab> FrozenCaptureChannel::take_and_close() {
  std::lock_guard g(lock_);
  closed_ = true;
  return std::move(frames_);
}

// Falls back to the plain copy when the device path fails. Such a frame has no server picture, and
// its buffer doesn't go to the pool. None means this display is missing from the freeze.
std::optional<FrozenGrab> capture_frozen_display(FrameSource& source, const DisplayInfo& display) {
  auto captured = source.capture_display_for_freeze(display);  // evicts a failing device
  if (captured) return std::move(*captured);
  auto plain = plain_capture_rect(display.rect);
  if (!plain) return std::nullopt;
  return FrozenGrab{std::make_shared<const CapturedPixels>(std::move(*plain)), std::nullopt};
}

void run_frozen_capture(FrozenCaptureRequest request, CaptureGate& gate, FrameSource& source) {
  if (!gate.enter(request.ticket, request.cancelled)) return;
  std::vector<DisplayInfo> displays = platform::list_monitors();
  source.evict_missing_displays(displays);
  if (request.priority) {
    // The priority display is started first, and the stable partition keeps the others in their
    // listed order.
    std::stable_partition(displays.begin(), displays.end(),
                          [&](const DisplayInfo& d) { return d.monitor == *request.priority; });
  }
  auto capture_one = [&request, &source](const DisplayInfo& display) {
    if (auto frame = capture_frozen_display(source, display)) request.channel->send(std::move(*frame));
  };
  if (displays.size() >= 2) {
    std::vector<platform::JoinableThread> threads;  // joined as they go, before the channel completes
    // The threads hold references to `d` and `capture_one`, so `displays` must not change before
    // the vector of threads goes out of scope.
    for (const DisplayInfo& d : displays) {
      // Unnamed, like the capture workers.
      auto started = platform::start_joinable_thread({}, [&capture_one, &d] { capture_one(d); });
      if (started) {
        threads.push_back(std::move(*started));
      } else {
        capture_one(d);  // no thread: capture it here
      }
    }
  } else if (!displays.empty()) {
    capture_one(displays.front());
  }
  // Comes after the block that joins the threads, so every frame has been sent before a waiter
  // learns that the set is complete.
  request.channel->complete();
  gate.leave(request.ticket);
}

}  // namespace kestrova
