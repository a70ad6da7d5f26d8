#pragma once
// PNG encoding with libpng: 8 bits per channel RGBA, taking BGRA rows as captured (no conversion copy).
// Rows are written as they come, so a caller can stream a large image band by band. Errors are texts
// from libpng. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>

namespace kestrova::platform {

class PngWriter {
 public:
  // Writes the header to `stream` (not owned; must outlive the writer).
  static std::expected<PngWriter, std::string> start(std::FILE* stream, std::uint32_t width,
                                                     std::uint32_t height);
  PngWriter(PngWriter&&) noexcept;
  PngWriter& operator=(PngWriter&&) = delete;
  ~PngWriter();

  // `rows` rows of width * 4 bytes, `stride` bytes apart.
  std::expected<void, std::string> write_rows(const std::uint8_t* first, std::uint32_t rows,
                                              std::size_t stride);
  // Ends the image (after exactly `height` rows).
  std::expected<void, std::string> finish();

  struct Context;  // libpng state; public for the error callback

 private:
  explicit PngWriter(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

}  // namespace kestrova::platform
