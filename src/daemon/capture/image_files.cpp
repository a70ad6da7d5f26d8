/*
 * Saves a captured image as PNG or BMP, chosen by the path's ending, and holds two text helpers
 * for output paths and timestamps. Both writers follow the same order: check a frozen crop's size,
 * create the output file, stream the pixels and commit last, so a failure along the way returns
 * before the commit. Live pixels are written from the memory they already occupy, while a frozen
 * crop is rendered into a band buffer piece by piece. The band geometry check is shared by both
 * formats, and BMP adds a limit of its own for its 32-bit size fields.
 */
#include "daemon/capture/image_files.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "common/expected.h"
#include "daemon/capture/frame_source.h"
#include "daemon/trace/trace_log.h"
#include "platform/image/png_encoder.h"
#include "platform/io/output_file.h"

namespace kestrova {
namespace {

constexpr const char* kRowTooWide = "The frozen capture row is too wide to encode";

// Stores the low byte first whatever the host's byte order, as the BMP header requires.
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Band buffer of a frozen crop; allocation failure is an error text, not an exception.
std::expected<std::unique_ptr<std::uint8_t[]>, std::string> allocate_band(std::size_t bytes) {
  // The bytes are left uninitialised, so a band has to be filled before it is written out.
  std::unique_ptr<std::uint8_t[]> band(new (std::nothrow) std::uint8_t[bytes]);
  if (!band)
    return std::unexpected(fmt::format("Failed to allocate frozen capture band: {}", "out of memory"));
  return band;
}

// Calls `sink(first_row, rows, data)` for each band of the crop, filled from the frozen frames.
template <class Sink>
std::expected<void, std::string> for_each_band(const FrozenCrop& crop, const FrozenBands& bands,
                                               std::uint8_t* buffer, Sink&& sink) {
  // The last band may be short: a 1920 x 1200 crop has 546 rows per band, so the bands start at
  // rows 0, 546 and 1092 and the last holds 108. rows_per_band must not be 0 or the loop would not
  // advance; frozen_bands ensures that for a crop with rows.
  for (std::uint32_t row = 0; row < crop.height; row += bands.rows_per_band) {
    std::uint32_t rows = std::min(bands.rows_per_band, crop.height - row);
    fill_frozen_band(crop, row, rows, buffer);
    RETURN_IF_ERROR(sink(rows, buffer));
  }
  return {};
}

// Whether every pixel of the crop is opaque: its alpha source says so, or, without one, the frames
// cover the whole area (what no frame covers is transparent).
bool frozen_crop_opaque(const FrozenCrop& crop) {
  if (crop.alpha_source) {
    return platform::all_opaque(crop.alpha_source->pixels.get(),
                                std::size_t{crop.alpha_source->width} * crop.alpha_source->height);
  }
  std::vector<ScreenRect> covered;
  for (const FrozenFrame& frame : *crop.frames) {
    ScreenRect clip = intersect(frame->rect, crop.area);
    // A frame that overlaps the area but has no texture mapping for the overlap counts as not
    // covering it.
    if (!clip.empty() && map_rect_to_texture(clip, frame->rect, frame->width, frame->height))
      covered.push_back(clip);
  }
  // Sweep the horizontal slabs between the frames' edges; each must be covered from left to right.
  std::vector<std::int32_t> edges{crop.area.top, crop.area.bottom};
  for (const auto& r : covered) edges.insert(edges.end(), {r.top, r.bottom});
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  // Between two neighbouring edges no covering rectangle starts or ends, so one left-to-right pass
  // settles the whole slab. The area's own top and bottom are among the edges, so a strip above or
  // below all frames becomes a slab without spans and fails the test.
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;
    for (const auto& r : covered) {
      if (r.top <= edges[i] && r.bottom >= edges[i + 1]) spans.emplace_back(r.left, r.right);
    }
    std::sort(spans.begin(), spans.end());
    std::int32_t reached = crop.area.left;
    for (const auto& [left, right] : spans) {
      // The spans are sorted by left edge, so once one starts beyond the reached point no later
      // one can close the gap. For an area from 0 to 100, spans 0-60 and 40-100 reach 100, while
      // 0-40 and 60-100 stop at 40 and the crop is not opaque.
      if (left > reached) break;
      reached = std::max(reached, right);
    }
    if (reached < crop.area.right) return false;
  }
  return true;
}

std::expected<void, std::string> write_png_file(platform::WorkerPool& pool, const CapturedImage& image,
                                                const std::string& path) {
  trace_log("write_png enter");
  const auto* crop = std::get_if<FrozenCrop>(&image);
  const auto* live = std::get_if<CapturedPixels>(&image);
  platform::PngImageInfo info;
  info.width = crop ? crop->width : live->width;
  info.height = crop ? crop->height : live->height;
  info.order = platform::PngSourceOrder::Bgra;
  if (crop) {  // a crop we cannot write never creates a file
    RETURN_IF_ERROR(frozen_bands(crop->width, crop->height));
  }
  // Live pixels carry their alpha, which the encoder looks at as it reads them.
  const bool opaque = crop && frozen_crop_opaque(*crop);
  info.channels = opaque ? platform::PngChannels::Rgb : platform::PngChannels::Rgba;
  auto file = platform::OutputFile::create(path);
  if (!file) return std::unexpected(fmt::format("Failed to create '{}': {}", path, file.error()));
  trace_log("write_png stream ok");
  trace_log("write_png writing pixels");
  // Live pixels are read in place; a crop's bands are made by the encoder's threads as they need them.
  auto read_rows = [&](std::uint32_t first, std::uint32_t count,
                       std::uint8_t* scratch) -> const std::uint8_t* {
    // Returns a pointer into the caller's image and leaves scratch unused, so the image must stay
    // unchanged until encode_png returns.
    if (live) return live->row(first);
    fill_frozen_band(*crop, first, count, scratch);
    return scratch;
  };
  auto written = platform::encode_png(
      pool, info, read_rows, [&](std::span<const std::uint8_t> bytes) { return file->write(bytes); });
  if (!written) return std::unexpected(fmt::format("Failed to write the PNG frame: {}", written.error()));
  trace_log("write_png committing");
  if (auto saved = file->commit(); !saved) {
    return std::unexpected(fmt::format("Failed to save '{}': {}", path, saved.error()));
  }
  trace_log("write_png done");
  return {};
}

std::expected<void, std::string> write_bmp_file(const CapturedImage& image, const std::string& path) {
  const auto* crop = std::get_if<FrozenCrop>(&image);
  std::optional<FrozenBands> bands;
  std::unique_ptr<std::uint8_t[]> band;
  if (crop) {
    if (crop->width > kMaxFrozenRowPixels) return std::unexpected(kRowTooWide);
    const std::uint64_t image_size = std::uint64_t{crop->width} * 4 * crop->height;
    // The limit is 2^32 - 1 less the 54 header bytes, so that the file size field still fits in 32
    // bits. The product above is computed in 64 bits, otherwise it could wrap and pass this test.
    if (image_size > 4'294'967'241ull) return std::unexpected("The frozen capture is too large for BMP");
    // The geometry and the buffer are settled before the output file is created, so a crop that
    // fails here leaves nothing on disk.
    ASSIGN_OR_RETURN(bands, frozen_bands(crop->width, crop->height));
    ASSIGN_OR_RETURN(band, allocate_band(bands->band_bytes));
  }
  auto file = platform::OutputFile::create(path);
  if (!file) return std::unexpected(fmt::format("Failed to create '{}': {}", path, file.error()));
  auto write_failed = [&](const std::string& why) {
    return fmt::format("Failed to write '{}': {}", path, why);
  };
  const std::uint32_t width = crop ? crop->width : std::get<CapturedPixels>(image).width;
  const std::uint32_t height = crop ? crop->height : std::get<CapturedPixels>(image).height;
  auto header = bmp_header(width, height);
  if (auto ok = file->write(header); !ok) return std::unexpected(write_failed(ok.error()));
  std::expected<void, std::string> written;
  if (crop) {
    written = for_each_band(*crop, *bands, band.get(), [&](std::uint32_t rows, const std::uint8_t* data) {
      return file->write(std::span(data, rows * bands->stride));
    });
  } else {
    const auto& live = std::get<CapturedPixels>(image);
    written = file->write(std::span<const std::uint8_t>(live.pixels.get(), live.byte_size()));
  }
  if (!written) return std::unexpected(write_failed(written.error()));
  if (auto ok = file->commit(); !ok) return std::unexpected(write_failed(ok.error()));
  return {};
}

}  // namespace

bool is_bmp_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) {
    // Only ASCII letters are folded, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".bmp";
}

std::expected<FrozenBands, std::string> frozen_bands(std::uint32_t width, std::uint32_t height) {
  if (width > kMaxFrozenRowPixels) return std::unexpected(kRowTooWide);
  const std::size_t stride = std::size_t{width} * 4;
  if (stride == 0 || stride > kMaxBandBytes) return std::unexpected(kRowTooWide);
  // The widest permitted row, 1,048,576 pixels, is exactly 4 MiB and gives one row per band. A
  // small crop is capped at its own height, so its buffer is no larger than the image.
  const auto rows = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxBandBytes / stride, height));
  return FrozenBands{stride, rows, std::size_t{rows} * stride};
}

// Bytes not set below stay 0, among them the compression field at offset 30, where 0 means
// uncompressed. The pixel data starts at 54, after a 14-byte file header and a 40-byte info
// header.
std::array<std::uint8_t, 54> bmp_header(std::uint32_t width, std::uint32_t height) {
  std::array<std::uint8_t, 54> h{};
  const std::uint32_t image_size = width * 4 * height;  // callers keep it within 32 bits
  h[0] = 'B';
  h[1] = 'M';
  put_u32(&h[2], 54 + image_size);
  put_u32(&h[10], 54);
  put_u32(&h[14], 40);
  put_u32(&h[18], width);
  // A negative height marks the rows as stored top to bottom, the order in which they are written;
  // a positive one would show the image upside down. Height 1080 is stored as 0xFFFFFBC8.
  put_u32(&h[22], static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)));
  put_u16(&h[26], 1);
  put_u16(&h[28], 32);
  put_u32(&h[34], image_size);
  return h;
}

std::expected<void, std::string> write_png(platform::WorkerPool& pool, const CapturedImage& image,
                                           const std::string& path) {
  // The pool serves PNG only; a BMP is written entirely on the calling thread.
  return is_bmp_path(path) ? write_bmp_file(image, path) : write_png_file(pool, image, path);
}

// Trailing and repeated slashes are dropped on both sides of the last name: "/a//b/" is trimmed to
// "/a//b", cut to "/a/" and returned as "/a". For "/b" nothing is left before the slash, so the
// parent is "/".
std::expected<std::string, ModuleError> output_parent_dir(std::string_view path) {
  auto no_parent = [] {
    return std::unexpected(ModuleError::configuration_error("outputPath must have a parent directory"));
  };
  if (path.empty()) return no_parent();
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return no_parent();  // "/" alone is a root
  std::string_view trimmed = path.substr(0, end + 1);
  std::size_t slash = trimmed.find_last_of('/');
  if (slash == std::string_view::npos) return std::string();  // a bare file name
  std::string_view parent = trimmed.substr(0, slash);
  std::size_t parent_end = parent.find_last_not_of('/');
  if (parent_end == std::string_view::npos) return std::string("/");
  return std::string(parent.substr(0, parent_end + 1));
}

std::string format_iso8601_utc(std::uint64_t file_time) {
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ull;
  // Clamping to the epoch also keeps the unsigned subtraction from wrapping, and keeps the day
  // count below non-negative, so plain division finds the era.
  const std::uint64_t since = file_time > kUnixEpoch ? file_time - kUnixEpoch : 0;
  const std::uint64_t seconds = since / 10'000'000;
  const std::uint64_t millis = (since % 10'000'000) / 10'000;
  // Days since 1970-01-01 to a civil date (era-based, March-based months).
  const std::int64_t z = static_cast<std::int64_t>(seconds / 86'400) + 719'468;
  // An era is 400 years, or 146,097 days, counted from 1 March of year 0. For 1970-01-01 z is
  // 719,468, which gives era 4, day 135,080 of the era, year 369 of the era and day 306 of that
  // year.
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Years start in March here, so that the leap day comes last; mp 10 and 11 are January and
  // February and belong to the next calendar year. Day 306 gives mp 10, so month 1, day 1 and year
  // 369 + 1600 + 1 = 1970.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::uint64_t in_day = seconds % 86'400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, in_day / 3600,
                     (in_day / 60) % 60, in_day % 60, millis);
}

}  // namespace kestrova
