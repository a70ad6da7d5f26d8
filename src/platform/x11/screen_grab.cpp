/*
 * Reads pixels of the root or another drawable through a shared-memory segment, sends a picture to
 * the server through the same segment, and offers a plain socket read as the fallback. prepare()
 * has to make the segment large enough first; read_drawable() and send_picture() refuse to work on
 * a smaller one. Both directions use the segment from offset 0, so a read overwrites a picture
 * placed there. send_picture() only queues its copy, and finish_picture() must succeed before the
 * segment is written again. trim() drops the segment and the pixmap while the connection stays.
 */
#include "platform/x11/screen_grab.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>

#include "common/expected.h"
#include "platform/io/fd.h"
#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {
namespace {

// The root's pixels must be 32 bits each, little-endian (blue first): what every X server on a
// little-endian machine with a 24- or 32-bit visual gives.
std::expected<void, std::string> check_root_format(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return std::unexpected("Unsupported screen pixel format: most significant byte first");
  }
  // Depth counts a pixel's colour bits; the matching format tells how many bits it occupies in an
  // image. Depth 24 stored in 32 bits passes, while depth 24 packed into 24 bits or depth 16 in 16
  // is refused, since the code here counts 4 bytes per pixel throughout.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) {
      if (it.data->bits_per_pixel == 32) return {};
      return std::unexpected(
          fmt::format("Unsupported screen pixel format: {} bits per pixel", it.data->bits_per_pixel));
    }
  }
  return std::unexpected("Unsupported screen pixel format: no format for the root depth");
}

// One shared-memory segment known to the server: a memfd mapped here and attached there.
struct ShmSegment {
  xcb_connection_t* connection = nullptr;
  xcb_shm_seg_t id = 0;
  void* data = MAP_FAILED;
  std::size_t size = 0;

  ShmSegment() = default;
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  // Undoes just the steps that succeeded, so create() can return early at any point. The flush
  // sends the detach now instead of with some later request.
  ~ShmSegment() {
    if (id) xcb_shm_detach(connection, id);
    if (data != MAP_FAILED) ::munmap(data, size);
    if (connection) xcb_flush(connection);
  }

  static std::expected<std::unique_ptr<ShmSegment>, std::string> create(xcb_connection_t* c,
                                                                        std::size_t size) {
    // Closes the descriptor on the early returns; at the attach, release() hands it to xcb, which
    // closes it after sending.
    UniqueFd fd(::memfd_create("kestrova-capture", MFD_CLOEXEC));
    if (!fd.valid())
      return std::unexpected(fmt::format("Failed to create the capture buffer: {}", errno_text(errno)));
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
      return std::unexpected(fmt::format("Failed to size the capture buffer: {}", errno_text(errno)));
    }
    auto seg = std::make_unique<ShmSegment>();
    // Populated in one call: page by page, the first grab into a fresh segment faults each 4 KiB once
    // here and once in the server, which costs more than the grab itself.
    seg->data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
    if (seg->data == MAP_FAILED) {
      return std::unexpected(fmt::format("Failed to map the capture buffer: {}", errno_text(errno)));
    }
    seg->size = size;
    seg->connection = c;
    xcb_shm_seg_t id = xcb_generate_id(c);
    // The server takes its own copy of the descriptor; ours closes with `fd`.
    XcbError error(xcb_request_check(c, xcb_shm_attach_fd_checked(c, id, fd.release(), 0)));
    if (error)
      return std::unexpected(
          fmt::format("Failed to share the capture buffer: {}", x_error_text(error.get())));
    // Set only once the server has accepted it, so a refused attach is not followed by a detach.
    seg->id = id;
    return seg;
  }
};

// A pixmap of the root's depth; windows showing it keep their own reference after it is freed.
struct PicturePixmap {
  xcb_connection_t* connection = nullptr;
  xcb_pixmap_t id = 0;
  xcb_gcontext_t gc = 0;
  std::uint32_t width = 0, height = 0;

  PicturePixmap() = default;
  PicturePixmap(const PicturePixmap&) = delete;
  PicturePixmap& operator=(const PicturePixmap&) = delete;
  ~PicturePixmap() {
    if (gc) xcb_free_gc(connection, gc);
    if (id) xcb_free_pixmap(connection, id);
    if (connection) xcb_flush(connection);
  }
};

}  // namespace

struct ScreenGrabber::State {
  XcbDisplay display;
  std::unique_ptr<ShmSegment> segment;     // released by trim; owner's lock
  std::unique_ptr<PicturePixmap> picture;  // likewise
};

ScreenGrabber::ScreenGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {}

ScreenGrabber::~ScreenGrabber() {
  if (state_) {  // before the connection closes
    state_->picture.reset();
    state_->segment.reset();
  }
}

std::expected<std::unique_ptr<ScreenGrabber>, std::string> ScreenGrabber::open() {
  auto state = std::make_unique<State>();
  state->display = open_x_display();
  if (!state->display.connection) return std::unexpected("No X display is reachable");
  xcb_connection_t* c = state->display.connection.get();
  auto version = KESTROVA_XCB_REPLY(xcb_shm_query_version, c, xcb_shm_query_version(c), nullptr);
  // Attaching by file descriptor came with MIT-SHM 1.2, so 1.1 is refused and 1.2 passes.
  if (!version || (version->major_version == 1 && version->minor_version < 2)) {
    return std::unexpected("The X server offers no shared-memory capture");
  }
  if (auto ok = check_root_format(c, state->display.screen); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<ScreenGrabber>(new ScreenGrabber(std::move(state)));
}

// The segment only grows: once made for 3840x2160 (33177600 bytes) it also serves 1920x1080
// (8294400). Growing replaces the mapping, so a pointer from an earlier read is dead afterwards.
std::expected<void, std::string> ScreenGrabber::prepare(std::size_t bytes) {
  xcb_connection_t* c = state_->display.connection.get();
  if (xcb_connection_has_error(c)) return std::unexpected("The X connection was lost");
  if (state_->segment && state_->segment->size >= bytes) return {};
  // Freed before the new one is made, so the two are not mapped here together; if creation fails
  // there is no segment, and reads report that.
  state_->segment.reset();
  ASSIGN_OR_RETURN(state_->segment, ShmSegment::create(c, bytes));
  return {};
}

std::expected<const std::uint8_t*, std::string> ScreenGrabber::read_root(const ScreenRect& rect) {
  return read_drawable(state_->display.screen->root, rect);
}

std::expected<const std::uint8_t*, std::string> ScreenGrabber::read_drawable(std::uint32_t drawable,
                                                                             const ScreenRect& rect) {
  xcb_connection_t* c = state_->display.connection.get();
  // The server writes width * height * 4 bytes from offset 0, so a smaller segment must be refused
  // here. The sizes are widened before multiplying.
  const std::size_t needed =
      static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height()) * 4;
  if (!state_->segment || state_->segment->size < needed)
    return std::unexpected("The capture buffer was not created");
  xcb_generic_error_t* raw_error = nullptr;
  auto reply = KESTROVA_XCB_REPLY(
      xcb_shm_get_image, c,
      xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(rect.left),
                        static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(rect.width()),
                        static_cast<std::uint16_t>(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        state_->segment->id, 0),
      &raw_error);
  XcbError error(raw_error);
  if (!reply)
    return std::unexpected(fmt::format("Failed to read the screen contents: {}", x_error_text(error.get())));
  // Points into the shared segment, not at a copy: the next read, a growing prepare() or trim()
  // ends its use.
  return static_cast<const std::uint8_t*>(state_->segment->data);
}

// Has the server copy the segment's first width * height * 4 bytes into a pixmap and returns its
// id. The pixmap is reused while the size stays the same, so the id then stays the same as well.
std::expected<std::uint32_t, std::string> ScreenGrabber::send_picture(std::uint32_t width,
                                                                      std::uint32_t height) {
  xcb_connection_t* c = state_->display.connection.get();
  xcb_screen_t* screen = state_->display.screen;
  if (!state_->segment || state_->segment->size < std::size_t{width} * height * 4)
    return std::unexpected("The capture buffer was not created");
  // The protocol carries sizes in 16 bits: 65536 would be cut to 0 by the casts below.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF)
    return std::unexpected("The picture is empty or too large");
  auto& picture = state_->picture;
  if (!picture || picture->width != width || picture->height != height) {
    picture.reset();
    auto made = std::make_unique<PicturePixmap>();
    made->connection = c;
    xcb_pixmap_t id = xcb_generate_id(c);
    XcbError error(xcb_request_check(
        c, xcb_create_pixmap_checked(c, screen->root_depth, id, screen->root,
                                     static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height))));
    if (error)
      return std::unexpected(fmt::format("Failed to create the picture: {}", x_error_text(error.get())));
    // Set only after the server accepted the pixmap, because the destructor frees a non-zero id.
    made->id = id;
    made->gc = xcb_generate_id(c);
    xcb_create_gc(c, made->gc, id, 0, nullptr);
    made->width = width;
    made->height = height;
    picture = std::move(made);
  }
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  // Sent without asking for a completion event, so finish_picture() is how a caller learns that
  // the server is done with the segment.
  xcb_shm_put_image(c, picture->id, picture->gc, w, h, 0, 0, w, h, 0, 0, screen->root_depth,
                    XCB_IMAGE_FORMAT_Z_PIXMAP, 0, state_->segment->id, 0);
  xcb_flush(c);
  return picture->id;
}

bool ScreenGrabber::finish_picture() {
  xcb_connection_t* c = state_->display.connection.get();
  x_sync(c);
  return !xcb_connection_has_error(c);
}

bool ScreenGrabber::holds_picture(std::uint32_t width, std::uint32_t height) const {
  return state_->picture && state_->picture->width == width && state_->picture->height == height;
}

// The next read or send fails until prepare() has made a segment again.
void ScreenGrabber::trim() {
  state_->picture.reset();
  state_->segment.reset();
}

bool ScreenGrabber::holds_segment() const {
  return state_->segment != nullptr;
}

// Counts the server's pixmap at 4 bytes per pixel beside the segment. With a segment and a picture
// of 1920x1080 each, that is 8294400 + 8294400 = 16588800.
std::size_t ScreenGrabber::held_bytes() const {
  std::size_t held = state_->segment ? state_->segment->size : 0;
  if (state_->picture) held += std::size_t{state_->picture->width} * state_->picture->height * 4;
  return held;
}

std::expected<CapturedPixels, std::string> plain_grab_rect(const ScreenRect& rect) {
  // A connection of its own: this path runs when the shared-memory one failed or hung.
  XcbDisplay display = open_x_display();
  if (!display.connection) return std::unexpected("No X display is reachable");
  xcb_connection_t* c = display.connection.get();
  if (auto ok = check_root_format(c, display.screen); !ok) return std::unexpected(ok.error());
  auto w = static_cast<std::uint32_t>(rect.width());
  auto h = static_cast<std::uint32_t>(rect.height());
  auto out = CapturedPixels::allocate(w, h, rect);
  if (!out) return std::unexpected("Not enough memory to read the screen contents");
  // Bands keep each reply well under the server's maximum request size.
  const std::uint32_t band_rows = std::max<std::uint32_t>(1, (16u << 20) / (w * 4));
  // At 3840 wide a row is 15360 bytes, so 16 MiB hold 1092 rows and a height of 2160 takes two
  // bands, of 1092 and 1068 rows. y counts from the top of rect, and each band lands at its own
  // row of the output.
  for (std::uint32_t y = 0; y < h; y += band_rows) {
    std::uint32_t rows = std::min(band_rows, h - y);
    xcb_generic_error_t* raw_error = nullptr;
    auto reply = KESTROVA_XCB_REPLY(
        xcb_get_image, c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display.screen->root,
                      static_cast<std::int16_t>(rect.left),
                      static_cast<std::int16_t>(rect.top + static_cast<std::int32_t>(y)),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(rows), ~0u),
        &raw_error);
    XcbError error(raw_error);
    if (!reply)
      return std::unexpected(
          fmt::format("Failed to read the screen contents: {}", x_error_text(error.get())));
    // copy_opaque reads w * rows * 4 bytes without knowing the reply's length, so a shorter reply
    // must stop here.
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < std::size_t{w} * rows * 4) {
      return std::unexpected("Failed to read the screen contents: short image");
    }
    copy_opaque(xcb_get_image_data(reply.get()), out->row(y), std::size_t{w} * rows);
  }
  return std::move(*out);
}

// Forces the undefined top byte to 0xFF: 0x00336699 becomes 0xFF336699, stored as 99 66 33 FF on a
// little-endian machine. memcpy avoids any alignment demand on src and dst.
void copy_opaque(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixel_count) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    std::uint32_t p;
    std::memcpy(&p, src + i * 4, 4);
    p |= 0xFF000000u;
    std::memcpy(dst + i * 4, &p, 4);
  }
}

}  // namespace kestrova::platform
