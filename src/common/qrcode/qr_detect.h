#pragma once
// Finds a QR code in an 8-bit grey image and gives its text: several binarisations of the whole image,
// retries on crops around grids that did not decode, and a contrast-stretched copy for faint codes.
// Pure functions over the reader of qr_reader.h; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// One binarisation recipe.
struct QrStrategy {
  enum class Kind {
    ReaderDefault,  // the reader's own adaptive preparation
    Otsu,           // one global threshold
    Block,          // local thresholds per block of `block_size` pixels
    CheckedBlock    // as Block, only when some row shows at least 4 dark/light changes
  };
  Kind kind = Kind::ReaderDefault;
  std::uint32_t block_size = 0;
};

inline constexpr QrStrategy kQrFullImagePass[] = {{QrStrategy::Kind::ReaderDefault, 0},
                                                  {QrStrategy::Kind::Block, 8},
                                                  {QrStrategy::Kind::Otsu, 0},
                                                  {QrStrategy::Kind::Block, 4},
                                                  {QrStrategy::Kind::Block, 16}};
inline constexpr QrStrategy kQrCropPass[] = {
    {QrStrategy::Kind::Otsu, 0}, {QrStrategy::Kind::Block, 12}, {QrStrategy::Kind::Block, 16}};
inline constexpr QrStrategy kQrSecondFullPass[] = {{QrStrategy::Kind::CheckedBlock, 24},
                                                   {QrStrategy::Kind::CheckedBlock, 10}};
inline constexpr QrStrategy kQrStretchedPass[] = {{QrStrategy::Kind::CheckedBlock, 8},
                                                  {QrStrategy::Kind::CheckedBlock, 10},
                                                  {QrStrategy::Kind::CheckedBlock, 12},
                                                  {QrStrategy::Kind::CheckedBlock, 20}};

// A grey image borrowed from its owner: `width` × `height` bytes, stride `width`.
struct QrGreyView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Candidate rectangle around a grid that was found but not decoded; x1 and y1 exclusive.
struct QrRegion {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const QrRegion&) const = default;
};
inline constexpr std::size_t kMaxQrRegions = 8;

// The text of the first code found, or the empty string.
[[nodiscard]] std::string detect_qr_payload(const std::uint8_t* grey, std::size_t size, std::uint32_t width,
                                            std::uint32_t height);

// ZXing and these passes live in a module of their own, "kestrova-qr.so", which the daemon loads at its
// first detection (`module_table` of platform/process/shared_module.h): its entry point hands out this table.
struct QrFunctions {
  decltype(&detect_qr_payload) detect_payload;
};

// The first payload that `strategies` give in list order; fills `regions` (when given) with at most
// kMaxQrRegions candidates from grids that found no payload.
[[nodiscard]] std::optional<std::string> try_qr_strategies(QrGreyView image,
                                                           std::span<const QrStrategy> strategies,
                                                           std::vector<QrRegion>* regions);

// The dark/light bitmap a strategy makes (0 dark, 255 light), or none when the strategy declines.
// ReaderDefault has no bitmap of ours and always gives none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> binarize_for_qr(QrGreyView image, QrStrategy strategy);

// Otsu's threshold (values at or below it are dark), or none when no threshold separates two classes.
[[nodiscard]] std::optional<std::uint8_t> otsu_threshold(QrGreyView image);

// The grey values stretched to span 0..255, or none when the range is empty or already 128 or wider.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> stretch_contrast(QrGreyView image);

}  // namespace kestrova
