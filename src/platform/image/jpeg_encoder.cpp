// Baseline JPEG encoding with libjpeg-turbo, inside the codec module (see codec_module.h).

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs size_t and FILE first
#include <memory>

#include <jpeglib.h>

#include "platform/image/codec_module.h"

namespace kestrova::platform {
namespace {

constexpr std::size_t kChunkBytes = 65536;
constexpr std::uint32_t kMaxJpegSide = JPEG_MAX_DIMENSION;

// The state that libjpeg's callbacks reach through `client_data`. It lives on the heap, outside
// `compress`, so a jump out of libjpeg leaves `out` and `message` intact and skips no destructor
// of theirs.
struct Writer {
  jpeg_error_mgr error;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  jpeg_destination_mgr destination;
  std::vector<std::uint8_t> out;
};

Writer* writer_of(j_common_ptr cinfo) {
  return reinterpret_cast<Writer*>(cinfo->client_data);
}

// libjpeg does not expect this handler to return. The text is formatted before the jump, which
// lands at the `setjmp` in `compress`.
void on_error(j_common_ptr cinfo) {
  (*cinfo->err->format_message)(cinfo, writer_of(cinfo)->message);
  std::longjmp(writer_of(cinfo)->jump, 1);
}
// Replaces the default that prints to stderr.
void on_message(j_common_ptr) {}

// The bytes go into `out` a chunk at a time, so nothing is held twice.
void init_destination(j_compress_ptr cinfo) {
  Writer* w = writer_of(reinterpret_cast<j_common_ptr>(cinfo));
  w->out.resize(kChunkBytes);
  w->destination.next_output_byte = w->out.data();
  w->destination.free_in_buffer = w->out.size();
}
// Called when the buffer is full, so all of `out` counts as used. It grows by half, but at least
// by one chunk: 65536, 131072, 196608, then 294912 bytes. The resize may move the bytes, so both
// fields are set again.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  Writer* w = writer_of(reinterpret_cast<j_common_ptr>(cinfo));
  const std::size_t used = w->out.size();
  w->out.resize(used + std::max(kChunkBytes, used / 2));
  w->destination.next_output_byte = w->out.data() + used;
  w->destination.free_in_buffer = w->out.size() - used;
  return TRUE;
}
void term_destination(j_compress_ptr cinfo) {
  Writer* w = writer_of(reinterpret_cast<j_common_ptr>(cinfo));
  // Cuts the unused tail: 131072 bytes with 31072 free leave 100000.
  w->out.resize(w->out.size() - w->destination.free_in_buffer);
}

// The compression itself; false after a libjpeg error (its text in `message`).
bool compress(jpeg_compress_struct* cinfo, const JpegEncodeInput& input) {
  Writer* w = writer_of(reinterpret_cast<j_common_ptr>(cinfo));
  // The jump target is valid only while this function runs, so the libjpeg calls below stay in it.
  if (setjmp(w->jump)) return false;
  cinfo->image_width = input.width;
  cinfo->image_height = input.height;
  // RGBX: the alpha byte is skipped, the colour bytes are encoded as they are.
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBX;
  // Reads `in_color_space`, so that is set first; it also sets a default quality, so the caller's
  // comes after.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, std::clamp(input.quality, 1, 100), TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    auto* row = const_cast<JSAMPLE*>(input.rgba.data() + std::size_t{cinfo->next_scanline} * input.stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_with_codecs(const JpegEncodeInput& input) {
  if (input.width == 0 || input.height == 0) return std::unexpected("JPEG: the image is empty");
  if (input.width > kMaxJpegSide || input.height > kMaxJpegSide)
    return std::unexpected("JPEG: the image is larger than 65500 pixels a side");
  const std::uint64_t row_bytes = std::uint64_t{input.width} * 4;
  // The last row needs no padding: 2 by 3 pixels with a stride of 12 need 2 * 12 + 8 = 32 bytes.
  // The height is not zero here, so the subtraction cannot wrap.
  if (input.stride < row_bytes ||
      input.rgba.size() < (std::uint64_t{input.height} - 1) * input.stride + row_bytes) {
    return std::unexpected("JPEG: the pixels do not cover the image");
  }
  auto w = std::make_unique<Writer>();
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&w->error);
  // Set after `jpeg_std_error`, which fills in every handler.
  w->error.error_exit = on_error;
  w->error.output_message = on_message;
  jpeg_create_compress(&cinfo);
  // Declared after `w`, so it is destroyed first, while the error manager and destination that
  // `cinfo` points to still exist.
  const std::unique_ptr<jpeg_compress_struct, void (*)(jpeg_compress_struct*)> guard(&cinfo,
                                                                                     jpeg_destroy_compress);
  cinfo.client_data = w.get();
  w->destination.init_destination = init_destination;
  w->destination.empty_output_buffer = empty_output_buffer;
  w->destination.term_destination = term_destination;
  cinfo.dest = &w->destination;
  if (!compress(&cinfo, input)) return std::unexpected(std::string("JPEG: ") + w->message);
  return std::move(w->out);
}

}  // namespace kestrova::platform
