#include "platform/x11/overlay_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <fmt/format.h>
#include <sys/mman.h>
#include <xcb/render.h>

#include "platform/io/fd.h"
#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Strips stay under glibc's first mmap threshold, so their replies reuse heap memory, and a few are in
// flight at once to keep the server busy.
constexpr std::size_t kStripBytes = 96 * 1024;
constexpr std::size_t kStripsInFlight = 8;

// 8 bits to RENDER's 16: the server takes the high byte back, so the blend is the 8-bit one.
std::uint16_t channel16(std::uint32_t argb, int shift) {
  return static_cast<std::uint16_t>(((argb >> shift) & 0xff) * 257);
}

// Private memory for one frame, asked for in 2 MiB pages.
class FrameMemory {
 public:
  static std::expected<FrameMemory, std::string> allocate(std::size_t bytes);
  FrameMemory() = default;
  FrameMemory(FrameMemory&& other) noexcept;
  FrameMemory& operator=(FrameMemory&& other) noexcept;
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;
  ~FrameMemory();

  [[nodiscard]] std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  FrameMemory(std::uint8_t* data, std::size_t mapped, std::size_t size);
  std::uint8_t* data_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

FrameMemory::FrameMemory(std::uint8_t* data, std::size_t mapped, std::size_t size)
    : data_(data), mapped_(mapped), size_(size) {}

FrameMemory::FrameMemory(FrameMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)) {}

FrameMemory& FrameMemory::operator=(FrameMemory&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FrameMemory::~FrameMemory() {
  if (data_) ::munmap(data_, mapped_);
}

std::expected<FrameMemory, std::string> FrameMemory::allocate(std::size_t bytes) {
  // Whole huge pages, aligned: mapped one more page over and the ends cut off.
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED)
    return std::unexpected(fmt::format("Failed to allocate the overlay's frame: {}", errno_text(errno)));
  auto* start = static_cast<std::uint8_t*>(raw);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  auto* aligned = reinterpret_cast<std::uint8_t*>((address + kHugePage - 1) / kHugePage * kHugePage);
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail = static_cast<std::size_t>(start + size + kHugePage - (aligned + size));
  if (tail > 0) ::munmap(aligned + size, tail);
  (void)::madvise(aligned, size, MADV_HUGEPAGE);  // a kernel without it gives 4 KiB pages
  return FrameMemory(aligned, size, bytes);
}

namespace {

std::expected<void, std::string> read_root_strips(xcb_connection_t* c, const ScreenRect& rect,
                                                  std::uint8_t* dst) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return std::unexpected("Unsupported screen pixel format: most significant byte first");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  const auto width = static_cast<std::size_t>(rect.width());
  const auto height = static_cast<std::int64_t>(rect.height());
  const std::size_t row_bytes = width * 4;
  const auto rows = static_cast<std::int64_t>(std::max<std::size_t>(1, kStripBytes / row_bytes));
  std::deque<std::pair<xcb_get_image_cookie_t, std::int64_t>> pending;  // cookie, first row
  std::int64_t next = 0;
  std::string error;
  while (next < height || !pending.empty()) {
    while (next < height && pending.size() < kStripsInFlight) {
      const std::int64_t count = std::min(rows, height - next);
      pending.emplace_back(
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(rect.left),
                        static_cast<std::int16_t>(rect.top + next), static_cast<std::uint16_t>(width),
                        static_cast<std::uint16_t>(count), ~0u),
          next);
      next += count;
    }
    const auto [cookie, first] = pending.front();
    pending.pop_front();
    xcb_generic_error_t* raw_error = nullptr;
    auto reply = KESTROVA_XCB_REPLY(xcb_get_image, c, cookie, &raw_error);
    XcbError x_error(raw_error);
    if (!error.empty()) continue;  // the rest are only collected
    if (!reply) {
      error = fmt::format("Failed to read the screen contents: {}", x_error_text(x_error.get()));
      next = height;
      continue;
    }
    const std::int64_t count = std::min(rows, height - first);
    const std::size_t bytes = row_bytes * static_cast<std::size_t>(count);
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) != bytes) {
      error = "Unsupported screen pixel format: not 32 bits per pixel";
      next = height;
      continue;
    }
    std::memcpy(dst + static_cast<std::size_t>(first) * row_bytes, xcb_get_image_data(reply.get()), bytes);
  }
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace

struct FrameReader::State {
  XcbDisplay display;
  std::optional<FrameMemory> memory;
};

FrameReader::FrameReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FrameReader::~FrameReader() = default;

std::expected<std::unique_ptr<FrameReader>, std::string> FrameReader::open() {
  auto state = std::make_unique<State>();
  state->display = open_x_display();
  if (!state->display.connection) return std::unexpected("Cannot connect to the X server");
  return std::unique_ptr<FrameReader>(new FrameReader(std::move(state)));
}

std::expected<const std::uint8_t*, std::string> FrameReader::read_root(const ScreenRect& rect) {
  if (rect.empty()) return std::unexpected("Nothing to read");
  const std::size_t bytes =
      static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height()) * 4;
  if (!state_->memory || state_->memory->size() < bytes) {
    state_->memory.reset();
    auto memory = FrameMemory::allocate(bytes);
    if (!memory) return std::unexpected(memory.error());
    state_->memory = std::move(*memory);
  }
  auto read = read_root_strips(state_->display.connection.get(), rect, state_->memory->data());
  if (!read) return std::unexpected(read.error());
  return state_->memory->data();
}

void FrameReader::trim() {
  state_->memory.reset();
}

std::optional<std::uint32_t> window_picture_format(void* xcb_connection, std::uint32_t window) {
  auto* c = static_cast<xcb_connection_t*>(xcb_connection);
  if (c == nullptr || window == 0) return std::nullopt;
  const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
  if (!render || !render->present) return std::nullopt;
  const auto attributes_cookie = xcb_get_window_attributes(c, window);
  const auto formats_cookie = xcb_render_query_pict_formats(c);
  auto attributes = KESTROVA_XCB_REPLY(xcb_get_window_attributes, c, attributes_cookie, nullptr);
  auto formats = KESTROVA_XCB_REPLY(xcb_render_query_pict_formats, c, formats_cookie, nullptr);
  if (!attributes || !formats) return std::nullopt;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem;
       xcb_render_pictscreen_next(&s)) {
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d)) {
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v)) {
        if (v.data->visual == attributes->visual) return v.data->format;
      }
    }
  }
  return std::nullopt;
}

void keep_contents_under(void* xcb_connection, std::uint32_t window) {
  auto* c = static_cast<xcb_connection_t*>(xcb_connection);
  if (c == nullptr || window == 0) return;
  const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &none);
}

void dim_window(void* xcb_connection, std::uint32_t window, std::uint32_t format, int width, int height,
                std::uint32_t argb) {
  auto* c = static_cast<xcb_connection_t*>(xcb_connection);
  if (c == nullptr || window == 0 || format == 0) return;
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, window, format, 0, nullptr);
  const xcb_render_color_t color{.red = channel16(argb, 16),
                                 .green = channel16(argb, 8),
                                 .blue = channel16(argb, 0),
                                 .alpha = channel16(argb, 24)};
  const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, picture, color, 1, &all);
  xcb_render_free_picture(c, picture);
}

}  // namespace kestrova::platform
