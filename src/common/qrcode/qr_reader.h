#pragma once
// The QR-code reader underneath our detection passes (ZXing): finds code grids in a prepared image and
// decodes them. Any thread; no shared state.

#include <array>
#include <cstdint>
#include <vector>

namespace kestrova {

struct QrPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// One grid the reader found, decoded or not.
struct QrGrid {
  std::array<QrPoint, 4> corners;   // image coordinates, in the reader's stable order
  std::vector<std::uint8_t> bytes;  // the decoded data segments; empty when decoding failed
  bool decoded = false;
};

enum class QrReaderInput {
  Grey,      // 0 black .. 255 white; the reader prepares it with its own adaptive thresholds
  DarkLight  // already binarised: 0 is dark, any other value light
};

// Every grid in `pixels` (`width` × `height`, stride `width`), in the order the reader reports them.
[[nodiscard]] std::vector<QrGrid> read_qr_grids(const std::uint8_t* pixels, std::uint32_t width,
                                                std::uint32_t height, QrReaderInput input);

}  // namespace kestrova
