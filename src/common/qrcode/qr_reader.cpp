#include "common/qrcode/qr_reader.h"

#include <exception>
#include <limits>

#include <ZXing/ReadBarcode.h>

namespace kestrova {

std::vector<QrGrid> read_qr_grids(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                  QrReaderInput input) {
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};

  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setReturnErrors(true);  // grids that do not decode become candidate regions
  hints.setTryRotate(false);    // finder patterns already work at any angle
  if (input == QrReaderInput::DarkLight) {
    // Our bitmap is final: the reader must neither re-threshold it nor average it down.
    hints.setBinarizer(ZXing::Binarizer::BoolCast);
    hints.setTryDownscale(false);
  }
  const ZXing::ImageView view(pixels, static_cast<int>(width), static_cast<int>(height),
                              ZXing::ImageFormat::Lum);

  ZXing::Results results;
  try {
    results = ZXing::ReadBarcodes(view, hints);
  } catch (const std::exception&) {
    return {};  // no memory for the reader's own buffers: nothing found in this image
  }
  std::vector<QrGrid> grids;
  for (const ZXing::Result& result : results) {
    QrGrid grid;
    const auto& position = result.position();
    for (int i = 0; i < 4; ++i) grid.corners[static_cast<std::size_t>(i)] = {position[i].x, position[i].y};
    grid.decoded = result.isValid();
    if (grid.decoded) grid.bytes.assign(result.bytes().begin(), result.bytes().end());
    grids.push_back(std::move(grid));
  }
  return grids;
}

}  // namespace kestrova
