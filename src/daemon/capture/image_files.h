#pragma once
// Capture image files: PNG (our band-parallel encoder: RGB when opaque, else RGBA) or, for a path ending in
// ".bmp" in any case, an uncompressed 32-bit top-down BMP. A frozen crop is produced and written band by band
// (at most 4 MiB at a time), never whole. Files appear atomically: written beside the target, then renamed
// over it. Runs on the calling worker thread (a PNG's bands on the pool it is given); errors are texts for
// CAPTURE_FAILED.
//
// Also the two small helpers the screen recorder uses for its output: `output_parent_dir` and
// `format_iso8601_utc`.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "common/image/captured_pixels.h"
#include "common/wire/wire.h"
#include "daemon/capture/frozen_frames.h"
#include "platform/thread/worker_pool.h"

namespace kestrova {

// What a screenshot worker hands to the writer: live pixels or a crop of the frozen frames.
using CapturedImage = std::variant<CapturedPixels, FrozenCrop>;

[[nodiscard]] bool is_bmp_path(std::string_view path);

// Band geometry of a frozen crop. Errors: "The frozen capture row is too wide to encode", "The frozen
// capture band is too large".
struct FrozenBands {
  std::size_t stride = 0;
  std::uint32_t rows_per_band = 0;
  std::size_t band_bytes = 0;
};
inline constexpr std::size_t kMaxBandBytes = 4'194'304;
[[nodiscard]] std::expected<FrozenBands, std::string> frozen_bands(std::uint32_t width, std::uint32_t height);

// The 54 header bytes of a top-down 32-bit BMP.
[[nodiscard]] std::array<std::uint8_t, 54> bmp_header(std::uint32_t width, std::uint32_t height);

// Writes `image` to `path` (named write_png in traces; it writes BMP as well).
[[nodiscard]] std::expected<void, std::string> write_png(platform::WorkerPool& pool,
                                                         const CapturedImage& image, const std::string& path);

// The parent directory of an output path; CONFIGURATION_ERROR "outputPath must have a parent
// directory" for an empty path or a bare root. A bare file name has the empty parent and passes.
[[nodiscard]] std::expected<std::string, ModuleError> output_parent_dir(std::string_view path);

// A Windows file time (100 ns intervals since 1601-01-01 UTC) as "2026-12-12T21:35:18.042Z"; times
// before 1970 give the epoch.
[[nodiscard]] std::string format_iso8601_utc(std::uint64_t file_time);

}  // namespace kestrova
