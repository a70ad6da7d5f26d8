#include "app/capture/ocr_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <system_error>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include "platform/fs/exclusive_file.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

constexpr double kLanczosRadius = 3.0;
// The longer side the recogniser should see for a small capture, and what the daemon's recognition does
// to the longer side of any picture it is handed below its maximum: it doubles it.
constexpr double kRecognitionSide = 1300.0;
constexpr double kDaemonEnlargement = 2.0;

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= kLanczosRadius) return 0.0;
  const double px = std::numbers::pi * x;
  return kLanczosRadius * std::sin(px) * std::sin(px / kLanczosRadius) / (px * px);
}

// The weights of one resampling pass: for output i, `count` taps starting at source index first[i] (taps
// past the edges already folded onto the border pixel).
struct Taps {
  std::size_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // count per output
};

Taps lanczos_taps(std::uint32_t in, std::uint32_t out) {
  Taps taps;
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);  // widened when shrinking, so no source pixel is skipped
  const double support = kLanczosRadius * stretch;
  taps.count = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(support)) * 2 + 1, in);
  taps.first.resize(out);
  taps.weights.assign(static_cast<std::size_t>(out) * taps.count, 0.0f);
  std::vector<double> raw(taps.count);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::ceil(centre - support));
    const auto hi = static_cast<std::int64_t>(std::floor(centre + support));
    // The window stays inside the image: indices past an edge add their weight to the border pixel.
    const std::int64_t first = std::clamp<std::int64_t>(
        lo, 0, static_cast<std::int64_t>(in) - static_cast<std::int64_t>(taps.count));
    std::fill(raw.begin(), raw.end(), 0.0);
    double sum = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double w = lanczos3((static_cast<double>(j) - centre) / stretch);
      if (w == 0.0) continue;
      const std::int64_t at = std::clamp<std::int64_t>(j, 0, in - 1) - first;
      raw[static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, taps.count - 1))] += w;
      sum += w;
    }
    taps.first[i] = static_cast<std::uint32_t>(first);
    float* dst = &taps.weights[static_cast<std::size_t>(i) * taps.count];
    for (std::size_t k = 0; k < taps.count; ++k) dst[k] = static_cast<float>(sum != 0 ? raw[k] / sum : 0);
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

std::uint32_t rounded_side(std::uint32_t side, double s) {
  const double v = std::round(side * s);  // halves away from zero
  if (!(v >= 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  const auto n = static_cast<std::uint32_t>(v);
  return n < 2 ? 1 : n;
}

std::array<float, 5> gaussian_weights() {
  std::array<float, 5> w{};
  float sum = 0;
  for (int i = 0; i < 5; ++i) {
    const float d = static_cast<float>(i - 2) / 1.2f;
    w[i] = std::exp(-d * d / 2);
    sum += w[i];
  }
  for (float& v : w) v /= sum;
  return w;
}

// One 5-tap pass over a grey image, along rows (`step` 1) or columns (`step` = width).
std::vector<std::uint8_t> blur_pass(const std::vector<std::uint8_t>& in, std::uint32_t width,
                                    std::uint32_t height, bool along_rows) {
  static const std::array<float, 5> w = gaussian_weights();
  std::vector<std::uint8_t> out(in.size());
  const std::int64_t w_max = static_cast<std::int64_t>(width) - 1;
  const std::int64_t h_max = static_cast<std::int64_t>(height) - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc = 0;
      for (int k = -2; k <= 2; ++k) {
        std::size_t at;
        if (along_rows) {
          at = row +
               static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + k, 0, w_max));
        } else {
          at =
              static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(y) + k, 0, h_max)) *
                  width +
              x;
        }
        acc += w[static_cast<std::size_t>(k + 2)] * in[at];
      }
      out[row + x] = to_byte(acc);
    }
  }
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> ocr_target_size(std::uint32_t width, std::uint32_t height) {
  const double longer = std::max<double>({static_cast<double>(width), static_cast<double>(height), 1.0});
  // Enlarging to 1300 here and letting the daemon double that again compounded into up to 2600 pixels for
  // any capture below 1300, whatever its size (a 293 px line of text went in at 9 times its size and came
  // out misread). Prepared at half, the daemon's doubling brings a small capture to 1300, and a larger one
  // gets the daemon's doubling alone: the larger of the two enlargements, not their product.
  const double s = std::max(kRecognitionSide / kDaemonEnlargement / longer, 1.0);
  return {rounded_side(width, s), rounded_side(height, s)};
}

std::vector<std::uint8_t> resize_rgb_lanczos3(const std::uint8_t* rgb, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t out_width,
                                              std::uint32_t out_height) {
  if (width == out_width && height == out_height) {
    return std::vector<std::uint8_t>(rgb, rgb + static_cast<std::size_t>(width) * height * 3);
  }
  // Across the rows first (source height, new width), then down the columns.
  const Taps across = lanczos_taps(width, out_width);
  std::vector<float> mid(static_cast<std::size_t>(out_width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * width * 3;
    float* dst = &mid[static_cast<std::size_t>(y) * out_width * 3];
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const float* wt = &across.weights[static_cast<std::size_t>(x) * across.count];
      const std::uint8_t* s = src + static_cast<std::size_t>(across.first[x]) * 3;
      float r = 0, g = 0, b = 0;
      for (std::size_t k = 0; k < across.count; ++k) {
        r += wt[k] * s[k * 3];
        g += wt[k] * s[k * 3 + 1];
        b += wt[k] * s[k * 3 + 2];
      }
      dst[x * 3] = r;
      dst[x * 3 + 1] = g;
      dst[x * 3 + 2] = b;
    }
  }
  const Taps down = lanczos_taps(height, out_height);
  const std::size_t row_len = static_cast<std::size_t>(out_width) * 3;
  std::vector<std::uint8_t> out(row_len * out_height);
  std::vector<float> acc(row_len);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = &down.weights[static_cast<std::size_t>(y) * down.count];
    for (std::size_t k = 0; k < down.count; ++k) {
      const float* src = &mid[(down.first[y] + k) * row_len];
      const float wk = wt[k];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += wk * src[i];
    }
    std::uint8_t* dst = &out[static_cast<std::size_t>(y) * row_len];
    for (std::size_t i = 0; i < row_len; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

GreyImage prepare_ocr_pixels(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  const auto [w, h] = ocr_target_size(width, height);
  const std::vector<std::uint8_t> sized = resize_rgb_lanczos3(rgb, width, height, w, h);
  GreyImage grey{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    const std::uint32_t luma = 299u * sized[i * 3] + 587u * sized[i * 3 + 1] + 114u * sized[i * 3 + 2];
    grey.pixels[i] = static_cast<std::uint8_t>((luma + 500) / 1000);
  }
  const std::vector<std::uint8_t> blurred = blur_pass(blur_pass(grey.pixels, w, h, true), w, h, false);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    const int g = grey.pixels[i];
    const int b = blurred[i];
    if (std::abs(g - b) > 1) grey.pixels[i] = static_cast<std::uint8_t>(std::clamp(2 * g - b, 0, 255));
  }
  return grey;
}

std::optional<fs::path> processed_image_path(const fs::path& capture) {
  const std::string stem = capture.stem().string();
  const QByteArray bytes(stem.data(), static_cast<qsizetype>(stem.size()));
  if (stem.empty() || QString::fromUtf8(bytes).toUtf8() != bytes) return std::nullopt;  // not valid text
  return capture.parent_path() / (stem + "-processed.png");
}

std::optional<fs::path> prepare_ocr_image(const fs::path& capture) {
  auto target = processed_image_path(capture);
  if (!target) return std::nullopt;
  QImageReader reader(QString::fromStdString(capture.string()));
  QImage image = reader.read();
  if (image.isNull() || image.width() < 1 || image.height() < 1) return std::nullopt;
  image = image.convertToFormat(QImage::Format_RGB888);
  if (image.isNull()) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(image.width());
  const auto height = static_cast<std::uint32_t>(image.height());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const uchar* line = image.constScanLine(static_cast<int>(y));
    std::copy_n(line, static_cast<std::size_t>(width) * 3, &rgb[static_cast<std::size_t>(y) * width * 3]);
  }
  image = QImage();
  const GreyImage grey = prepare_ocr_pixels(rgb.data(), width, height);
  if (grey.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      grey.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  const QImage out(grey.pixels.data(), static_cast<int>(grey.width), static_cast<int>(grey.height),
                   static_cast<qsizetype>(grey.width), QImage::Format_Grayscale8);

  // Created new: a name that is taken is never written through.
  QFile file(QString::fromStdString(target->string()));
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
  QImageWriter writer(&file, "png");
  const bool written = writer.write(out) && file.flush();
  file.close();
  std::error_code ec;
  if (!written || !fs::is_regular_file(fs::symlink_status(*target, ec))) {
    if (written || file.exists()) (void)platform::remove_file(*target);
    return std::nullopt;
  }
  return target;
}

}  // namespace kestrova
