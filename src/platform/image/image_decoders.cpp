/*
 * Recognises an image from its leading bytes and decodes it with the matching codec into a
 * four-channel, top-down pixel buffer. Control enters at the format guess, goes through one
 * decoder per codec family, and ends in a shared step that converts colours with an embedded
 * profile. Each decoder reads the stated size, checks it against the memory budget, and only then
 * allocates the output; that order must stay. Codecs that report errors by longjmp are called from
 * small functions with their own setjmp, so their C++ callers unwind normally. The caller's bytes
 * are read in place and must stay alive throughout.
 */
#include "platform/image/codec_module.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/image/stb_image_bridge.h"
#include "platform/memory/release_memory.h"

// qoi.h is the reference decoder, header only: its implementation lives here.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace kestrova::platform {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<DecodedImage, ImageDecodeError>;

std::unexpected<ImageDecodeError> fail(ImageDecodeErrorKind kind, std::string message) {
  return std::unexpected(ImageDecodeError{kind, std::move(message)});
}
std::unexpected<ImageDecodeError> decoding(std::string message) {
  return fail(ImageDecodeErrorKind::Decoding, std::move(message));
}

// The header's pixel bytes (width × height × channels × bytes a channel) against the budget.
std::expected<void, ImageDecodeError> check_budget(std::uint64_t width, std::uint64_t height,
                                                   unsigned channels, unsigned bytes_per_channel,
                                                   std::uint64_t budget) {
  // The dimension check comes first, and its error is passed on unchanged.
  if (auto ok = check_image_dimensions(width, height); !ok) return ok;
  // The budget is divided instead of the pixel count being multiplied, so the channel factor
  // cannot overflow. With a budget of 1200 bytes and 3 channels of 1 byte, 1200 / 3 allows 400
  // pixels: 20 × 20 passes and 20 × 21 is refused.
  if (width * height > budget / (std::uint64_t{channels} * bytes_per_channel))
    return fail(ImageDecodeErrorKind::Limits, "the image is larger than the decoding limit");
  return {};
}

// Allocates the zeroed output with four channels whatever the source had, so 100 × 50 pixels in
// U16 take 100 × 50 × 4 × 2 = 40,000 bytes. It makes no size check of its own: callers run
// check_budget first. The GIF decoder relies on the zeros as its transparent canvas.
DecodedImage make_image(std::uint32_t w, std::uint32_t h, DecodedImage::Depth depth) {
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.depth = depth;
  std::size_t bpc = depth == DecodedImage::Depth::U8 ? 1 : depth == DecodedImage::Depth::U16 ? 2 : 4;
  const std::size_t bytes = std::size_t{w} * h * 4 * bpc;
  // The zero fill would fault the new pages in one by one, most of the cost of a large picture's buffer.
  img.data.reserve(bytes);
  // This has to sit between reserve and resize: the block already exists at its full capacity, so
  // the resize fills these same pages and does not move to another block.
  prefault_huge_pages(img.data.data(), bytes);
  img.data.resize(bytes);
  return img;
}

// ---- PNG

struct PngState {
  Bytes bytes;
  std::size_t offset = 0;
  std::string error;
};

// Hands libpng exactly the bytes it asks for or raises an error. The offset never passes the end
// of the span, so the subtraction cannot wrap, and a request beyond the end fails the whole
// decode.
void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (count > s->bytes.size() - s->offset) png_error(png, "truncated file");
  std::memcpy(out, s->bytes.data() + s->offset, count);
  s->offset += count;
}
// libpng requires that an error handler does not return. The message is copied into the state
// first, because the jump leads back to a function that can only return false; decode_png then
// builds its error from it.
void png_on_error(png_structp png, png_const_charp message) {
  static_cast<PngState*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}
// Replaces the default handler, which would print to stderr; a warning does not stop the decode.
void png_on_warning(png_structp, png_const_charp) {}

constexpr std::uint64_t kDeflateMaxRatio = 1032;

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  std::vector<std::uint8_t> icc;
};

// No C++ object with a destructor lives in the frames that libpng may longjmp out of.
bool png_read_header(png_structp png, png_infop info, PngHeader* header) {
  // An error in any libpng call below resumes here with a non-zero value, and the caller reads the
  // reason from PngState.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth, &header->color_type, nullptr,
               nullptr, nullptr);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  // The profile memory belongs to the info struct, so it is copied into the header, which outlives
  // that struct's use.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr)
    header->icc.assign(profile, profile + length);
  return true;
}

// Reads all rows into buffers the caller owns, as RGBA with 8 or 16 bits a sample. The
// transformations chosen here must agree with the depth and stride decode_png used for the row
// pointers, or libpng would write past the rows. At most one of `sixteen` and `scale_16` is true.
bool png_read_pixels(png_structp png, png_infop info, png_bytepp rows, bool sixteen, bool scale_16) {
  // A new jump target is needed, since the one set in png_read_header belongs to a function that
  // has already returned.
  if (setjmp(png_jmpbuf(png))) return false;
  // Turns palette entries into RGB, grey below 8 bits into 8 bits, and a tRNS chunk into real
  // alpha. Together with the grey-to-RGB step and the added alpha, every colour type ends up with
  // four channels.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  if (scale_16) {
    png_set_scale_16(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  } else if (sixteen) {
    // PNG stores 16-bit samples high byte first; the swap puts them in little-endian order for use
    // as native numbers.
    png_set_swap(png);
    // The filler is written in the output depth, so opaque is 0xffff here and 0xff in the 8-bit
    // branches. Pictures that already have alpha keep theirs.
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  } else {
    png_set_strip_16(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  // Must follow the transformations and precede the first row, since it is what puts them into
  // effect.
  png_read_update_info(png, info);
  png_read_image(png, rows);
  return true;
}

// Works in two phases around the budget check: the header is read, the output depth and size are
// settled, and only then is the buffer made and filled. The profile is handed out through `icc`
// only when the pixels were read in full.
Result decode_png(Bytes bytes, std::vector<std::uint8_t>* icc, bool for_editor) {
  PngState state;
  state.bytes = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_on_error, png_on_warning);
  if (png == nullptr) return decoding("no memory for the PNG reader");
  png_infop info = png_create_info_struct(png);
  // Holds the address of `png`, since the destroy function takes a pointer to the pointer. The
  // info guard is declared later and so runs first, while the read struct it needs still exists.
  std::unique_ptr<png_structp, void (*)(png_structp*)> guard(
      &png, [](png_structp* p) { png_destroy_read_struct(p, nullptr, nullptr); });
  if (info == nullptr) return decoding("no memory for the PNG reader");
  std::unique_ptr<png_infop, std::function<void(png_infop*)>> info_guard(
      &info, [png](png_infop* i) { png_destroy_info_struct(png, i); });
  png_set_read_fn(png, &state, png_read_bytes);
  // The budget below limits the size; libpng's own dimension limits would refuse tall captures. Its chunk
  // cache and chunk size limits stay.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  PngHeader header;
  if (!png_read_header(png, info, &header)) return decoding("PNG: " + state.error);
  // The colour bit is clear for grey and grey with alpha, and set for palette images, which
  // therefore count as colour even when their entries are all grey.
  const bool grey = (header.color_type & PNG_COLOR_MASK_COLOR) == 0;
  // A profile is applied to 16-bit pixels before they become 8-bit; without one libpng scales them while it
  // reads, in a third of the time of 16-bit pixels converted afterwards.
  const bool scale_16 = header.bit_depth == 16 && for_editor && (header.icc.empty() || grey);
  // Only 16-bit pixels that were not scaled while reading need the U16 buffer: those of callers
  // other than the editor, and colour pictures whose profile is still to be applied.
  const bool sixteen = header.bit_depth == 16 && !scale_16;
  unsigned channels = header.color_type == PNG_COLOR_TYPE_PALETTE ? 4 : png_get_channels(png, info);
  if (header.color_type == PNG_COLOR_TYPE_RGB && png_get_valid(png, info, PNG_INFO_tRNS) == 0) channels = 3;
  std::uint64_t budget = kImageDecodeBudget;
  // With three channels counted, three quarters of the budget admits budget / 4 pixels, which is
  // exactly what fits at four bytes each in the RGBA buffer.
  if (for_editor && channels == 3 && !sixteen) budget = budget * 3 / 4;  // the RGBA buffer is a third larger
  if (auto ok = check_budget(header.width, header.height, channels, sixteen ? 2 : 1, budget); !ok)
    return std::unexpected(ok.error());
  // Deflate shrinks data at most 1032 times: a file too small to hold the scanlines its header promises is
  // refused before their buffer is allocated, not after it was filled with nothing.
  const std::uint64_t scanlines =
      std::uint64_t{header.height} * (std::uint64_t{png_get_rowbytes(png, info)} + 1);
  // The extra byte a row is the filter byte. An 8-bit RGB picture of 10,000 × 10,000 needs 10,000
  // × 30,001 = 300,010,000 bytes of scanlines, so a file under 290,707 bytes is refused. Dividing
  // the scanlines avoids multiplying the file size.
  if (scanlines / kDeflateMaxRatio > bytes.size())
    return decoding("PNG: the file is too small to hold a " + std::to_string(header.width) + "×" +
                    std::to_string(header.height) + " picture");
  DecodedImage img =
      make_image(header.width, header.height, sixteen ? DecodedImage::Depth::U16 : DecodedImage::Depth::U8);
  img.grey = grey;
  std::vector<png_bytep> rows(header.height);
  const std::size_t stride = std::size_t{header.width} * 4 * (sixteen ? 2 : 1);
  // libpng writes through these pointers straight into the image, so the stride has to match the
  // output format set in png_read_pixels.
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = img.data.data() + y * stride;
  if (!png_read_pixels(png, info, rows.data(), sixteen, scale_16)) return decoding("PNG: " + state.error);
  *icc = std::move(header.icc);
  return img;
}

// ---- JPEG

struct JpegError {
  // Must stay the first member: libjpeg keeps only a pointer to this struct, and the handlers cast
  // it back to JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
// The default handler would exit the process. This one formats the text while the codec's state is
// intact, then jumps to whichever function last set `jump`.
void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}
// Drops the codec's messages, which would otherwise go to stderr.
void jpeg_on_message(j_common_ptr) {}

// A progressive JPEG may hold any number of scans, each costing a pass over the image: stop after 1,000.
void jpeg_watch_scans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // The library calls the monitor during its passes, so the limit also holds inside one long call.
  // The jump skips jpeg_on_error, which is why the message is written by hand here.
  if (d->is_decompressor && d->input_scan_number > 1000) {
    std::snprintf(reinterpret_cast<JpegError*>(cinfo->err)->message, JMSG_LENGTH_MAX, "too many scans");
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
  }
}

// Keeps the codec state, its error manager and its progress monitor in one heap block. The codec
// holds pointers to the other two, so the block must not move or be freed before
// jpeg_destroy_decompress has run.
struct JpegRead {
  jpeg_decompress_struct cinfo;
  JpegError error;
  jpeg_progress_mgr progress;
};

bool jpeg_header(JpegRead* r, Bytes bytes, JOCTET** icc, unsigned* icc_length) {
  if (setjmp(r->error.jump)) return false;
  jpeg_mem_src(&r->cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // ICC profiles travel in APP2 markers, which the library discards unless told to keep them, so
  // this must come before the header is read. The limit 0xFFFF keeps markers of any length whole.
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&r->cinfo, TRUE);
  // Joins a profile split over several markers into one block from malloc, which the caller frees.
  // Without a usable profile the pointer is null and decoding goes on without colour conversion.
  if (!jpeg_read_icc_profile(&r->cinfo, icc, icc_length)) *icc = nullptr;
  return true;
}

// Sets its own jump target, since the one in jpeg_header is dead once that function has returned.
// `out` must hold image height × stride bytes.
bool jpeg_pixels(JpegRead* r, std::uint8_t* out, std::size_t stride) {
  if (setjmp(r->error.jump)) return false;
  // Reading the header sets a default output colour space, so the override belongs after it and
  // before decompression starts. The library fills the alpha byte as opaque and expands grey to
  // three equal channels.
  r->cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&r->cinfo);
  // The library advances output_scanline with each row it delivers, so the loop counter and the
  // row address need no update here.
  while (r->cinfo.output_scanline < r->cinfo.output_height) {
    JSAMPROW row = out + std::size_t{r->cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&r->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&r->cinfo);
  return true;
}

Result decode_jpeg(Bytes bytes, std::vector<std::uint8_t>* icc) {
  auto r = std::make_unique<JpegRead>();
  r->cinfo.err = jpeg_std_error(&r->error.mgr);
  r->error.mgr.error_exit = jpeg_on_error;
  r->error.mgr.output_message = jpeg_on_message;
  jpeg_create_decompress(&r->cinfo);
  // Covers every return below, including those after a jump, because the jumps land inside
  // jpeg_header or jpeg_pixels and never skip this frame.
  std::unique_ptr<jpeg_decompress_struct, void (*)(jpeg_decompress_struct*)> guard(&r->cinfo,
                                                                                   jpeg_destroy_decompress);
  r->progress.progress_monitor = jpeg_watch_scans;
  r->cinfo.progress = &r->progress;
  JOCTET* profile = nullptr;
  unsigned profile_length = 0;
  if (!jpeg_header(r.get(), bytes, &profile, &profile_length))
    return decoding(std::string("JPEG: ") + r->error.message);
  if (profile != nullptr) {
    icc->assign(profile, profile + profile_length);
    // The library allocated the block with malloc, so it is released with free once its bytes are
    // copied.
    std::free(profile);
  }
  const bool grey = r->cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (auto ok =
          check_budget(r->cinfo.image_width, r->cinfo.image_height, grey ? 1 : 3, 1, kImageDecodeBudget);
      !ok)
    return std::unexpected(ok.error());
  if (r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK)
    return decoding("JPEG: CMYK images are not supported");
  DecodedImage img = make_image(r->cinfo.image_width, r->cinfo.image_height, DecodedImage::Depth::U8);
  img.grey = grey;
  if (!jpeg_pixels(r.get(), img.data.data(), std::size_t{img.width} * 4))
    return decoding(std::string("JPEG: ") + r->error.message);
  return img;
}

// ---- WebP

Result decode_webp(Bytes bytes, std::vector<std::uint8_t>* icc) {
  // Only the bitstream header is parsed here, which gives the size for the budget before any pixel
  // is decoded.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return decoding("WebP: bad header");
  if (auto ok = check_budget(static_cast<std::uint64_t>(features.width),
                             static_cast<std::uint64_t>(features.height), features.has_alpha ? 4 : 3, 1,
                             kImageDecodeBudget);
      !ok)
    return std::unexpected(ok.error());
  WebPData data{bytes.data(), bytes.size()};
  // The demuxer is opened only to find the profile. If it cannot parse the container, the profile
  // is skipped and the pixel decoder below decides whether the file is good.
  if (WebPDemuxer* demux = WebPDemux(&data)) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
      // The chunk points into demuxer-managed data, so the bytes are copied before the iterator
      // and then the demuxer are released.
      icc->assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
  }
  DecodedImage img = make_image(static_cast<std::uint32_t>(features.width),
                                static_cast<std::uint32_t>(features.height), DecodedImage::Depth::U8);
  // The decoder gets the buffer's size and stride and writes into it directly; null is its only
  // sign of failure.
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.data.data(), img.data.size(),
                         static_cast<int>(img.width * 4)) == nullptr)
    return decoding("WebP: the data does not decode");
  return img;
}

// ---- GIF

struct GifSource {
  Bytes bytes;
  std::size_t offset = 0;
};
// Returns what is left when the request goes past the end; giflib takes a short count as a read
// error. A negative count becomes 0 instead of turning into a huge unsigned value.
int gif_read(GifFileType* gif, GifByteType* out, int count) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), s->bytes.size() - s->offset);
  std::memcpy(out, s->bytes.data() + s->offset, n);
  s->offset += n;
  return static_cast<int>(n);
}

// The first image only, on a transparent canvas of the logical screen's size.
Result decode_gif(Bytes bytes) {
  GifSource source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, gif_read, &error);
  if (gif == nullptr) return decoding(std::string("GIF: ") + GifErrorString(error));
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> guard(gif, [](GifFileType* g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  // The sizes are signed in giflib, so a negative one is raised to 0 before the conversion to
  // unsigned would make it enormous.
  if (auto ok = check_budget(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                             static_cast<std::uint64_t>(std::max(gif->SHeight, 0)), 4, 1, kImageDecodeBudget);
      !ok)
    return std::unexpected(ok.error());
  // No palette index is negative, so -1 matches nothing when the file names no transparent colour.
  int transparent = -1;
  // Walks the records until the first image, collecting the transparent index on the way, since
  // the graphics control extension comes before the image it describes. Reaching the terminator
  // first means there is nothing to show.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return decoding("GIF: truncated file");
    if (type == TERMINATE_RECORD_TYPE) return decoding("GIF: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return decoding("GIF: bad extension");
      // ext[0] is the length of the block and its data starts at ext[1]. Bit 0 of the flags says
      // whether the fourth data byte, ext[4], is a transparent index, so at least 4 bytes are
      // required.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1))
        transparent = ext[4];
      // The remaining sub-blocks must be consumed, or the next record type would be read from the
      // middle of the extension. giflib sets the pointer to null after the last one.
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return decoding("GIF: bad extension");
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return decoding("GIF: bad image descriptor");
    const GifImageDesc& d = gif->Image;
    // An image's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0) return decoding("GIF: no colours");
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width) * d.Height);
    if (d.Interlace) {
      // Interlaced rows arrive in four passes and are stored at their final place. For a height of
      // 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass])
          if (DGifGetLine(gif, &line[static_cast<std::size_t>(y) * d.Width], d.Width) == GIF_ERROR)
            return decoding("GIF: truncated image");
    } else {
      for (int y = 0; y < d.Height; ++y)
        if (DGifGetLine(gif, &line[static_cast<std::size_t>(y) * d.Width], d.Width) == GIF_ERROR)
          return decoding("GIF: truncated image");
    }
    DecodedImage img = make_image(static_cast<std::uint32_t>(gif->SWidth),
                                  static_cast<std::uint32_t>(gif->SHeight), DecodedImage::Depth::U8);
    for (int y = 0; y < d.Height; ++y) {
      const int cy = d.Top + y;
      // The image may hang over any edge of the logical screen; the parts outside are dropped here
      // and in the column test below.
      if (cy < 0 || cy >= gif->SHeight) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx < 0 || cx >= gif->SWidth) continue;
        const int index = line[static_cast<std::size_t>(y) * d.Width + x];
        // A transparent index, or one beyond the colour table, leaves the canvas pixel at zero,
        // which is fully transparent.
        if (index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p = &img.data[(static_cast<std::size_t>(cy) * img.width + cx) * 4];
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    return img;
  }
}

// ---- QOI

Result decode_qoi(Bytes bytes) {
  // The header is 14 bytes, and this check lets the reads at offsets 4 to 12 go ahead without
  // further tests.
  if (bytes.size() < 14) return decoding("QOI: truncated header");
  // Width and height are stored high byte first, so the bytes 00 00 01 00 give 256.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  const unsigned channels = bytes[12] == 3 ? 3 : 4;
  if (auto ok = check_budget(be32(4), be32(8), channels, 1, kImageDecodeBudget); !ok)
    return std::unexpected(ok.error());
  // The decoder takes its length as an int, so the size is tested before the cast.
  if (bytes.size() > INT32_MAX) return fail(ImageDecodeErrorKind::Limits, "QOI: the file is too large");
  qoi_desc desc;
  // Asks for four channels whatever the file holds, which makes the result the same size as the
  // image buffer copied below. The decoder allocates with malloc, hence free.
  std::unique_ptr<void, void (*)(void*)> pixels(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4), std::free);
  if (!pixels) return decoding("QOI: the data does not decode");
  DecodedImage img = make_image(desc.width, desc.height, DecodedImage::Depth::U8);
  std::memcpy(img.data.data(), pixels.get(), img.data.size());
  return img;
}

// ---- BMP and Radiance HDR through stb_image

// Whether the run-length coded scanlines of a Radiance file hold every pixel. stb_image reads a missing
// byte as 0, and a run of length 0 never advances: a file cut inside its runs (or holding such a run) would
// keep its loop turning for ever. The walk is the one stb_image makes; a flat (not run-length coded) file
// is left to it, since its reads end with the picture.
bool hdr_runs_complete(Bytes bytes) {
  std::size_t at = 0;
  // Returns the text up to the next newline and moves past it; none when no newline is left, so an
  // unfinished header counts as incomplete.
  const auto line = [&]() -> std::optional<std::string_view> {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = std::find(begin, bytes.end(), std::uint8_t{'\n'});
    if (end == bytes.end()) return std::nullopt;
    at = static_cast<std::size_t>(end - bytes.begin()) + 1;
    return std::string_view(reinterpret_cast<const char*>(&*begin), static_cast<std::size_t>(end - begin));
  };
  for (;;) {  // the header ends with an empty line
    const auto text = line();
    if (!text) return false;
    if (text->empty()) break;
  }
  const auto size = line();
  int height = 0, width = 0;
  // Only the usual orientation, rows downwards and columns rightwards, is accepted. The view has
  // no terminating zero, so it is copied to a string for sscanf.
  if (!size || std::sscanf(std::string(*size).c_str(), "-Y %d +X %d", &height, &width) != 2) return false;
  // Run-length coding applies only to widths from 8 to 32767; other widths are stored flat.
  if (width < 8 || width >= 32768) return true;
  const auto next = [&](std::uint8_t& byte) {
    if (at >= bytes.size()) return false;
    byte = bytes[at++];
    return true;
  };
  for (int row = 0; row < height; ++row) {
    std::uint8_t head[4];
    for (std::uint8_t& byte : head)
      if (!next(byte)) return false;
    // A coded row starts with 2, 2 and the width's high byte, whose top bit is clear. Anything
    // else is flat pixel data.
    if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0) return true;  // flat from here on
    for (int channel = 0; channel < 4; ++channel) {
      // Each of the four channels is coded separately across the full row. For a width of 10, the
      // bytes 133, v give a run of 133 - 128 = 5 pixels, and a count of 5 followed by five bytes
      // fills the other 5.
      for (int filled = 0; filled < width;) {
        std::uint8_t count = 0, value = 0;
        if (!next(count)) return false;
        if (count > 128) {
          if (!next(value)) return false;
          count = static_cast<std::uint8_t>(count - 128);
        } else {
          // A literal block needs all its bytes to be present. The count of 0 is refused because
          // `filled` would never grow.
          if (count == 0 || bytes.size() - at < count) return false;
          at += count;
        }
        if (count > width - filled) return true;  // stb_image refuses this itself
        filled += count;
      }
    }
  }
  return true;
}

// Serves both formats: `hdr` selects float samples, the run check and the wording of errors. The
// header is examined first, so neither the run check nor the decoder works on a picture over the
// budget.
Result decode_stb(Bytes bytes, bool hdr) {
  if (bytes.size() > INT32_MAX) return fail(ImageDecodeErrorKind::Limits, "the file is too large");
  auto info = stb_bridge_info(bytes.data(), static_cast<int>(bytes.size()));
  if (!info) return decoding(hdr ? "HDR: bad header" : "BMP: bad header");
  if (auto ok =
          check_budget(static_cast<std::uint64_t>(info->width), static_cast<std::uint64_t>(info->height),
                       static_cast<unsigned>(info->channels), hdr ? 4 : 1, kImageDecodeBudget);
      !ok)
    return std::unexpected(ok.error());
  if (hdr && !hdr_runs_complete(bytes)) return decoding("HDR: the file ends before its last pixel");
  auto decoded = stb_bridge_decode(bytes.data(), static_cast<int>(bytes.size()), hdr);
  if (!decoded) return decoding(hdr ? "HDR: the data does not decode" : "BMP: the data does not decode");
  DecodedImage img =
      make_image(static_cast<std::uint32_t>(decoded->width), static_cast<std::uint32_t>(decoded->height),
                 hdr ? DecodedImage::Depth::F32 : DecodedImage::Depth::U8);
  // One or two source channels mean grey, without or with alpha. The HDR path is never marked
  // grey.
  img.grey = !hdr && info->channels <= 2;
  // Copies width × height × 4 samples in the image's depth, so the bridge must deliver four
  // channels of bytes, or of floats for HDR.
  std::memcpy(img.data.data(), decoded->pixels.get(), img.data.size());
  return img;
}

// ---- TIFF

struct TiffSource {
  Bytes bytes;
  toff_t offset = 0;
};
tmsize_t tiff_read(thandle_t h, void* out, tmsize_t size) {
  auto* s = static_cast<TiffSource*>(h);
  // A seek may leave the offset beyond the end, where the subtraction below would wrap; such a
  // read yields nothing.
  if (size < 0 || s->offset > s->bytes.size()) return 0;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s->bytes.size() - s->offset);
  std::memcpy(out, s->bytes.data() + s->offset, n);
  s->offset += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return 0;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_CUR ? s->offset : whence == SEEK_END ? s->bytes.size() : 0;
  // The offset type is unsigned, and a step backwards still works through wraparound: from 100, an
  // offset of -20 lands on 80. The result is not clamped, because tiff_read handles positions past
  // the end.
  s->offset = base + off;
  return s->offset;
}
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t h) {
  return static_cast<TiffSource*>(h)->bytes.size();
}
// Zero tells libtiff that mapping is unavailable, so all data goes through tiff_read.
int tiff_no_map(thandle_t, void**, toff_t*) {
  return 0;
}
void tiff_no_unmap(thandle_t, void*, toff_t) {}
// A return of 1 marks the message as handled, which keeps libtiff from passing it on to its
// process-wide handlers.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

Result decode_tiff(Bytes bytes, std::vector<std::uint8_t>* icc) {
  // libtiff keeps this address as its client handle, so the source is declared before the guard
  // that closes the file and outlives it.
  TiffSource source{bytes};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return decoding("TIFF: no memory");
  // Also caps each single allocation libtiff makes for itself, which the pixel budget below does
  // not see.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kImageDecodeBudget));
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_no_map, tiff_no_unmap, options);
  // The options are needed only while opening, so they are freed before the result is tested and
  // no return can leak them.
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return decoding("TIFF: bad header");
  std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
  std::uint32_t w = 0, h = 0;
  std::uint16_t samples = 1, photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // Read as RGBA8 whatever the source, so the budget counts four bytes a pixel.
  if (auto ok = check_budget(w, h, 4, 1, kImageDecodeBudget); !ok) return std::unexpected(ok.error());
  std::uint32_t icc_length = 0;
  void* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_length, &profile) && profile != nullptr)
    icc->assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + icc_length);
  DecodedImage img = make_image(w, h, DecodedImage::Depth::U8);
  // Both grey interpretations count, whichever end of the scale is black; apply_icc then leaves
  // the picture alone.
  img.grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  std::uint16_t bits = 8, planar = PLANARCONFIG_CONTIG, extra = 0;
  std::uint16_t* kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool has_alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds) && extra > 0;
  // 8-bit RGBA with straight alpha in strips is read as it is stored: the RGBA interface would premultiply it
  // and lose the colour under low alpha.
  if (!TIFFIsTiled(tif) && bits == 8 && samples == 4 && planar == PLANARCONFIG_CONTIG &&
      photometric == PHOTOMETRIC_RGB && has_alpha && kinds[0] == EXTRASAMPLE_UNASSALPHA &&
      TIFFScanlineSize64(tif) == std::uint64_t{w} * 4) {
    for (std::uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(tif, img.data.data() + std::size_t{y} * w * 4, y, 0) < 0)
        return decoding("TIFF: the data does not decode");
    return img;
  }
  if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(img.data.data()),
                                 ORIENTATION_TOPLEFT, 0))
    return decoding("TIFF: the data does not decode");
  // libtiff packs ABGR into native 32-bit words (on this little-endian machine the bytes are R, G, B, A),
  // with any alpha premultiplied: straighten it.
  if (has_alpha) {
    for (std::size_t i = 0; i < img.data.size(); i += 4) {
      unsigned a = img.data[i + 3];
      // Full alpha needs no change and zero alpha would divide by zero. Otherwise half the alpha
      // is added to round: a colour of 64 under alpha 128 gives (64 × 255 + 64) / 128 = 128. The
      // cap catches colours above their alpha, such as 200 under 100, which would give 510.
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c)
        img.data[i + c] = static_cast<std::uint8_t>(std::min(255u, (img.data[i + c] * 255u + a / 2) / a));
    }
  }
  return img;
}

// ---- OpenEXR

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(Bytes bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    // OpenEXR expects a short read to be reported by an exception; decode_exr catches it and turns
    // it into an error.
    if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - offset_)
      throw std::runtime_error("truncated file");
    std::memcpy(c, bytes_.data() + offset_, static_cast<std::size_t>(n));
    offset_ += static_cast<std::uint64_t>(n);
    // The result says whether more data follows, not whether this read succeeded.
    return offset_ < bytes_.size();
  }
  std::uint64_t tellg() override { return offset_; }
  // A position past the end is clamped, so the next read of at least one byte throws.
  void seekg(std::uint64_t pos) override { offset_ = std::min<std::uint64_t>(pos, bytes_.size()); }

 private:
  Bytes bytes_;
  std::uint64_t offset_ = 0;
};

// The data window from a single-part header (attributes: name, type, 32-bit size, value; an empty name ends
// them), read before OpenEXR sizes its tables from it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> exr_window_size(Bytes b) {
  // The attributes start after the 4-byte magic number and the 4-byte version field.
  std::size_t pos = 8;
  // Reads a zero-terminated string and moves past its terminator. The search is bounded by the
  // file, so a missing terminator gives none.
  auto text = [&]() -> std::optional<std::string_view> {
    const void* end = pos < b.size() ? std::memchr(b.data() + pos, 0, b.size() - pos) : nullptr;
    if (end == nullptr) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(b.data() + pos),
                       static_cast<const std::uint8_t*>(end) - (b.data() + pos));
    pos += s.size() + 1;
    return s;
  };
  auto le32 = [&](std::size_t at) {
    return static_cast<std::int32_t>(std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 |
                                     std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24);
  };
  for (;;) {
    auto name = text();
    if (!name || name->empty()) return std::nullopt;
    auto type = text();
    if (!type || pos + 4 > b.size()) return std::nullopt;
    const std::int32_t size = le32(pos);
    pos += 4;
    // The attribute must lie wholly inside the file. This also covers the four window numbers read
    // below and keeps `pos` from passing the end.
    if (size < 0 || static_cast<std::size_t>(size) > b.size() - pos) return std::nullopt;
    if (*name == "dataWindow" && *type == "box2i" && size == 16) {
      // The box holds min x, min y, max x, max y, with both corners included: from 0 to 1919 is
      // 1919 - 0 + 1 = 1920 columns. The sums use 64 bits because the corners may span the whole
      // 32-bit range.
      const std::int64_t w = std::int64_t{le32(pos + 8)} - le32(pos) + 1,
                         h = std::int64_t{le32(pos + 12)} - le32(pos + 4) + 1;
      if (w <= 0 || h <= 0) return std::nullopt;
      return std::pair{static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
    }
    pos += static_cast<std::size_t>(size);
  }
}

Result decode_exr(Bytes bytes) {
  auto declared = exr_window_size(bytes);
  if (!declared) return decoding("EXR: no data window");
  // Half floats are read, then widened to 32-bit floats: count the larger.
  if (auto ok = check_budget(declared->first, declared->second, 4, 4 + 2, kImageDecodeBudget); !ok)
    return std::unexpected(ok.error());
  // OpenEXR reports failures by exception, including those MemoryStream throws; all of them become
  // a decoding error here.
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream);
    const Imath::Box2i window = file.dataWindow();
    const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
    // The budget was checked on the window parsed above, so the library must agree on the size
    // before any pixel memory is taken.
    if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) != declared->first ||
        static_cast<std::uint64_t>(h) != declared->second)
      return decoding("EXR: unexpected data window");
    // The halves take 8 bytes a pixel while the float image takes 16, which together are the 4 × 6
    // = 24 bytes the budget check counted.
    std::vector<Imf::Rgba> halves(static_cast<std::size_t>(w * h));
    // The library addresses a pixel as base + x + y × width in window coordinates, and the window
    // need not start at 0. The base is shifted back so that its top left corner falls on the first
    // element.
    file.setFrameBuffer(halves.data() - window.min.x - window.min.y * w, 1, static_cast<std::size_t>(w));
    file.readPixels(window.min.y, window.max.y);
    DecodedImage img =
        make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), DecodedImage::Depth::F32);
    auto* out = reinterpret_cast<float*>(img.data.data());
    for (std::size_t i = 0; i < halves.size(); ++i) {
      out[i * 4] = halves[i].r;
      out[i * 4 + 1] = halves[i].g;
      out[i * 4 + 2] = halves[i].b;
      out[i * 4 + 3] = halves[i].a;
    }
    return img;
  } catch (const std::exception& e) {
    return decoding(std::string("EXR: ") + e.what());
  }
}

// ---- Colour management

// Converts an RGB image from its embedded profile to sRGB; grey images, other colour spaces and profiles that
// do not parse keep their pixels.
void apply_icc(DecodedImage& img, const std::vector<std::uint8_t>& icc) {
  // Formats whose decoder supplies no profile arrive with an empty vector and pass through
  // untouched.
  if (icc.empty() || img.grey) return;
  cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (source == nullptr) return;
  std::unique_ptr<void, void (*)(void*)> source_guard(source, [](void* p) { cmsCloseProfile(p); });
  // The transform is set up for RGB input, so a profile for another colour space cannot be used
  // with these pixels.
  if (cmsGetColorSpace(source) != cmsSigRgbData) return;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (srgb == nullptr) return;
  std::unique_ptr<void, void (*)(void*)> srgb_guard(srgb, [](void* p) { cmsCloseProfile(p); });
  if (img.depth == DecodedImage::Depth::F32) {
    img.data = img.to_rgba8();
    img.depth = DecodedImage::Depth::U8;
  }
  const bool sixteen = img.depth == DecodedImage::Depth::U16;
  const cmsUInt32Number format = sixteen ? TYPE_RGBA_16 : TYPE_RGBA_8;
  cmsHTRANSFORM transform =
      cmsCreateTransform(source, format, srgb, format, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
  if (transform == nullptr) return;
  const std::size_t row_bytes = std::size_t{img.width} * 4 * (sixteen ? 2 : 1);
  // Converts in place, which works because input and output share one format and one row length.
  cmsDoTransformLineStride(transform, img.data.data(), img.data.data(), img.width, img.height,
                           static_cast<cmsUInt32Number>(row_bytes), static_cast<cmsUInt32Number>(row_bytes),
                           0, 0);
  cmsDeleteTransform(transform);
}

}  // namespace

// Decides from the content alone, never from a file name. Each test checks the length first, so
// short or empty input gives none.
std::optional<ImageFormat> guess_image_format(std::span<const std::uint8_t> b) {
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts("\xff\xd8\xff")) return ImageFormat::Jpeg;
  // Bytes 4 to 7 hold the RIFF size and are skipped; RIFF alone is not enough, since other kinds
  // of file use the same container.
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::Webp;
  // The explicit length is needed because the signature contains a zero byte, at which a plain
  // literal would be cut off. The two forms are the little-endian and big-endian byte orders.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return ImageFormat::Tiff;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  if (starts("BM")) return ImageFormat::Bmp;
  if (starts("#?RADIANCE") || starts("#?RGBE")) return ImageFormat::Hdr;
  if (starts("qoif")) return ImageFormat::Qoi;
  if (starts("\x76\x2f\x31\x01")) return ImageFormat::Exr;
  return std::nullopt;
}

std::expected<DecodedImage, ImageDecodeError> decode_image_with_codecs(std::span<const std::uint8_t> bytes,
                                                                       bool for_editor) {
  auto format = guess_image_format(bytes);
  if (!format) return fail(ImageDecodeErrorKind::UnknownFormat, "the image format is not recognised");
  // Filled by the PNG, JPEG, WebP and TIFF decoders and left empty by the others, which makes the
  // colour step below do nothing for them.
  std::vector<std::uint8_t> icc;
  Result result = [&]() -> Result {
    switch (*format) {
      case ImageFormat::Png:
        return decode_png(bytes, &icc, for_editor);
      case ImageFormat::Jpeg:
        return decode_jpeg(bytes, &icc);
      case ImageFormat::Webp:
        return decode_webp(bytes, &icc);
      case ImageFormat::Tiff:
        return decode_tiff(bytes, &icc);
      case ImageFormat::Gif:
        return decode_gif(bytes);
      case ImageFormat::Bmp:
        return decode_stb(bytes, false);
      case ImageFormat::Hdr:
        return decode_stb(bytes, true);
      case ImageFormat::Qoi:
        return decode_qoi(bytes);
      case ImageFormat::Exr:
        return decode_exr(bytes);
    }
    return fail(ImageDecodeErrorKind::UnknownFormat, "the image format is not recognised");
  }();
  // Colour conversion runs once, after a successful decode, and cannot turn it into a failure:
  // when a profile is unusable the pixels stay as decoded.
  if (result) apply_icc(*result, icc);
  return result;
}

}  // namespace kestrova::platform
