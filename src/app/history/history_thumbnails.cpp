/*
 * Builds the picture and track flags of history entries. Worker threads take requests through one
 * shared index, and each goes down the recording or the screenshot path. A screenshot is answered
 * from its cached JPEG if there is one; otherwise the scaled decoder is tried, then a full decode,
 * and the result is written to the cache. Finished entries gather in a batch under a mutex and are
 * delivered outside it. A failed decode or write still yields an entry, perhaps without a
 * thumbnail.
 */
#include "app/history/history_thumbnails.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <QImage>

#include "app/render/images.h"
#include "app/video/project/project_folder.h"
#include "platform/fs/atomic_file.h"
#include "platform/image/image_codecs.h"
#include "platform/image/image_decode.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

void log_line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
}

// Links are followed: one to a folder counts as a folder, one whose target is gone as absent.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::directory;
}

// `target` serves only the log message; nothing is written here. `stride` is in bytes and may
// include row padding.
std::optional<std::vector<std::uint8_t>> encode_rgba(const std::uint8_t* rgba, std::uint32_t width,
                                                     std::uint32_t height, std::size_t stride,
                                                     const fs::path& target) {
  platform::JpegEncodeInput input;
  input.rgba = std::span<const std::uint8_t>(rgba, stride * height);
  input.width = width;
  input.height = height;
  input.stride = stride;
  input.quality = 80;
  auto bytes = platform::encode_jpeg(input);
  if (!bytes) {
    log_line(fmt::format("[thumbnails] failed to encode {}: {}", target.string(), bytes.error()));
    return std::nullopt;
  }
  return std::move(*bytes);
}

// The scaled decoder: only the pixels of the thumbnail are ever made.
std::optional<std::vector<std::uint8_t>> encode_scaled(const std::string& capture_path,
                                                       const fs::path& target) {
  // Read and decode failures stay silent because the caller then tries the full decode, which logs
  // its own.
  auto size = platform::read_image_size(capture_path);
  if (!size) return std::nullopt;
  // For example, 1920 × 1080 gives a factor of 0.15625 and so 300 × 169.
  const ThumbnailSize wanted = history_thumbnail_size(size->width, size->height);
  auto image = platform::decode_rgba_image_scaled(capture_path, wanted.width, wanted.height);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  return encode_rgba(image->pixels.data(), image->width, image->height, std::size_t{image->width} * 4,
                     target);
}

// Whatever the codecs read, fitted into 300 × 300 (small pictures are enlarged on this path).
std::optional<std::vector<std::uint8_t>> encode_decoded(const std::string& capture_path,
                                                        const fs::path& target) {
  auto decoded = render::decode_image_file(capture_path);
  if (!decoded || decoded->width == 0 || decoded->height == 0) {
    log_line(fmt::format("[thumbnails] failed to read {}: {}", capture_path,
                         decoded ? std::string("the image is empty") : decoded.error().message));
    return std::nullopt;
  }
  // QImage wraps this buffer without copying it, so `rgba` has to live until the encoding is done.
  std::vector<std::uint8_t> rgba = decoded->to_rgba8();
  const QImage whole(rgba.data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                     static_cast<qsizetype>(decoded->width) * 4, QImage::Format_RGBA8888);
  // The smaller ratio makes both sides fit: 100 × 50 gives min(3, 6) = 3 and so 300 × 150.
  const double f = std::min(double(kHistoryThumbnailSide) / decoded->width,
                            double(kHistoryThumbnailSide) / decoded->height);
  const int w = std::max(1, static_cast<int>(std::lround(decoded->width * f)));
  // A very flat picture would round to nothing: 3000 × 2 gives a height of 0.2, raised to 1.
  const int h = std::max(1, static_cast<int>(std::lround(decoded->height * f)));
  // Smooth scaling may return another pixel format, so the RGBA byte order is restored before the
  // encoder reads the bytes.
  const QImage scaled = whole.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGBA8888);
  return encode_rgba(scaled.constBits(), static_cast<std::uint32_t>(scaled.width()),
                     static_cast<std::uint32_t>(scaled.height()),
                     static_cast<std::size_t>(scaled.bytesPerLine()), target);
}

// No thumbnail is made for a recording; only one already on disk is reported. Without a project
// folder all four flags stay false.
HistoryThumbnailEntry recording_entry(const fs::path& config_dir, const std::string& path) {
  HistoryThumbnailEntry entry;
  entry.thumbnail = existing_thumbnail_path(config_dir, path);
  if (auto folder = find_project_folder(path)) {
    // The order must match the values of `RecordingFeature`, which index this array.
    entry.features = {is_existing_file(*folder / "mic.m4a"), is_existing_file(*folder / "system.m4a"),
                      is_existing_file(*folder / "camera.mov"), is_existing_file(*folder / "cursor.json")};
  }
  return entry;
}

HistoryThumbnailEntry screenshot_entry(const fs::path& config_dir, const std::string& path) {
  HistoryThumbnailEntry entry;
  const fs::path target = current_thumbnail_path(config_dir, path);
  if (is_existing_file(target)) {
    entry.thumbnail = target;
    return entry;
  }
  entry.thumbnail = existing_thumbnail_path(config_dir, path);  // the fall-back, unless a new one is made
  if (!is_existing_file(path)) return entry;
  std::error_code ec;
  // The return value is no test here: it is also false when the folder already exists. Only `ec`
  // tells a failure.
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    log_line(
        fmt::format("[thumbnails] failed to create {}: {}", target.parent_path().string(), ec.message()));
    return entry;
  }
  auto bytes = encode_history_thumbnail(path, target);
  if (!bytes) return entry;
  // The check at the top takes any existing file as finished, so a half-written one would be shown
  // on every later run.
  auto written = platform::write_file_atomically(
      target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!written) {
    log_line(fmt::format("[thumbnails] failed to save {}: {}", target.string(), written.error().message));
    return entry;
  }
  entry.thumbnail = target;
  return entry;
}

}  // namespace

std::optional<fs::path> existing_thumbnail_path(const fs::path& config_dir, std::string_view capture_path) {
  fs::path path = thumbnail_path_for(config_dir, capture_path);
  if (is_existing_file(path)) return path;
  return std::nullopt;
}

// Both names are tried because a capture may have a thumbnail under either, or under both.
void remove_thumbnails(const fs::path& config_dir, std::string_view capture_path) {
  for (const fs::path& thumb :
       {thumbnail_path_for(config_dir, capture_path), current_thumbnail_path(config_dir, capture_path)}) {
    std::error_code ignored;
    if (is_existing_file(thumb)) fs::remove(thumb, ignored);
  }
}

ThumbnailSize history_thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {1, 1};
  const std::uint32_t longer = std::max(width, height);
  if (longer <= kHistoryThumbnailSide) return {width, height};
  const double f = double(kHistoryThumbnailSide) / longer;
  auto side = [f](std::uint32_t v) {
    // The lower bound keeps thin frames visible: 1000 × 1 has a factor of 0.3, and its height of
    // 0.3 rounds to 0, then becomes 1.
    const double scaled = std::round(v * f);  // halves away from zero
    return static_cast<std::uint32_t>(
        std::clamp(scaled, 1.0, double(std::numeric_limits<std::uint32_t>::max())));
  };
  return {side(width), side(height)};
}

std::optional<std::vector<std::uint8_t>> encode_history_thumbnail(const std::string& capture_path,
                                                                  const fs::path& target) {
  // An empty result counts as a failure too and leads to the full decode.
  if (auto bytes = encode_scaled(capture_path, target); bytes && !bytes->empty()) return bytes;
  return encode_decoded(capture_path, target);
}

std::vector<HistoryThumbnailRequest> generate_history_thumbnails(
    const fs::path& config_dir, std::vector<HistoryThumbnailRequest> requests,
    std::weak_ptr<const int> window_end) {
  std::vector<HistoryThumbnailRequest> done;
  // One worker: the results come in request order.
  generate_history_thumbnails_in_batches(config_dir, std::move(requests), window_end, 1,
                                         [&](std::vector<HistoryThumbnailRequest> batch) {
                                           for (auto& result : batch) done.push_back(std::move(result));
                                         });
  return done;
}

void generate_history_thumbnails_in_batches(const fs::path& config_dir,
                                            std::vector<HistoryThumbnailRequest> requests,
                                            const std::weak_ptr<const int>& window_end, unsigned workers,
                                            const ThumbnailBatchSink& deliver) {
  using Clock = std::chrono::steady_clock;
  // Each index is handed out once, so workers change different elements of `requests`, which keeps
  // its size, and need no lock for that.
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::vector<HistoryThumbnailRequest> batch;  // guarded by lock
  Clock::time_point delivered = Clock::now();  // guarded by lock
  // Eight workers for three requests become three. The inner max keeps the upper bound at 1 for an
  // empty list, as clamp needs bounds in order.
  const std::size_t count = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(requests.size(), 1));
  platform::run_scoped_workers(count, [&](std::size_t) {
    for (;;) {
      // Checked before an index is taken, so a request once taken is finished and delivered even
      // if the handle is dropped meanwhile.
      if (window_end.expired()) return;
      const std::size_t taken = next.fetch_add(1);
      if (taken >= requests.size()) return;
      HistoryThumbnailRequest& request = requests[taken];
      request.result = request.kind == HistoryItemKind::Video ? recording_entry(config_dir, request.path)
                                                              : screenshot_entry(config_dir, request.path);
      std::vector<HistoryThumbnailRequest> ready;
      {
        std::lock_guard guard(lock);
        batch.push_back(std::move(request));
        // Tested only when a result arrives; there is no timer. With results at 40, 90 and 130 ms,
        // the third sends all three and restarts the interval.
        if (Clock::now() - delivered >= kThumbnailBatchInterval) {
          ready.swap(batch);
          delivered = Clock::now();
        }
      }
      // Delivered after the lock is released, so a slow sink does not hold up the other workers.
      if (!ready.empty()) deliver(std::move(ready));
    }
  });
  // The workers have ended, so `batch` is read without the lock. This also sends what was finished
  // before a cancellation.
  if (!batch.empty()) deliver(std::move(batch));
}

}  // namespace kestrova
