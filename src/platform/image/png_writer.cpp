/*
 * Drives libpng's write calls and turns its longjmp errors into returned texts. A heap-held
 * Context carries the libpng structs and the error text; start fills it and writes the header,
 * then write_rows and finish run on it in that order. Each runs its libpng calls inside
 * png_guarded, which gives false when on_png_error has jumped back.
 */
#include "platform/image/png_writer.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

namespace kestrova::platform {

struct PngWriter::Context {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};
  // png_destroy_write_struct accepts a null png, so a Context that start drops half built can be
  // destroyed too.
  ~Context() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

namespace {

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngWriter::Context*>(png_get_error_ptr(png));
  // Copied before the jump, because the text may sit in a buffer the jump abandons; snprintf cuts
  // it to 255 characters and a terminator.
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: the jump lands here, and only plain C calls run between this setjmp
// and a jump, so no destructor is ever skipped.
template <class F>
[[gnu::noinline]] bool png_guarded(png_structp png, F&& body) {
  if (setjmp(png_jmpbuf(png))) return false;
  body();
  return true;
}

}  // namespace

PngWriter::PngWriter(std::unique_ptr<Context> context) : context_(std::move(context)) {}
PngWriter::PngWriter(PngWriter&&) noexcept = default;
PngWriter::~PngWriter() = default;

std::expected<PngWriter, std::string> PngWriter::start(std::FILE* stream, std::uint32_t width,
                                                       std::uint32_t height) {
  auto ctx = std::make_unique<Context>();
  ctx->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx.get(), on_png_error, on_png_warning);
  if (!ctx->png) return std::unexpected("Failed to create the PNG encoder");
  ctx->info = png_create_info_struct(ctx->png);
  if (!ctx->info) return std::unexpected("Failed to create the PNG encoder");
  png_structp png = ctx->png;
  png_infop info = ctx->info;
  bool ok = png_guarded(png, [&] {
    png_init_io(png, stream);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The header declares RGBA; from here on libpng swaps blue and red in each row that
    // png_write_row takes.
    png_set_bgr(png);
  });
  if (!ok) return std::unexpected(std::string(ctx->message));
  // Moving the pointer leaves the Context at the same address, so the error pointer given to
  // libpng stays valid.
  return PngWriter(std::move(ctx));
}

std::expected<void, std::string> PngWriter::write_rows(const std::uint8_t* first, std::uint32_t rows,
                                                       std::size_t stride) {
  png_structp png = context_->png;
  bool ok = png_guarded(png, [&] {
    for (std::uint32_t i = 0; i < rows; ++i) png_write_row(png, first + i * stride);
  });
  if (!ok) return std::unexpected(std::string(context_->message));
  return {};
}

std::expected<void, std::string> PngWriter::finish() {
  png_structp png = context_->png;
  png_infop info = context_->info;
  // Writes the closing IEND chunk; the stream stays open for its owner to close.
  bool ok = png_guarded(png, [&] { png_write_end(png, info); });
  if (!ok) return std::unexpected(std::string(context_->message));
  return {};
}

}  // namespace kestrova::platform
