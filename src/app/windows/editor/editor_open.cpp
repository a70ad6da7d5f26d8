#include "app/windows/editor/editor_open.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include <QApplication>
#include <QPointer>

#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/runtime/main_thread.h"
#include "app/windows/editor/editor_window.h"
#include "platform/image/image_codecs.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {
namespace {

// Larger pictures are rare; their display image is made after the decode, as it always was.
constexpr std::uint64_t kMaxPrefaultedPixels = std::uint64_t{64} << 20;

}  // namespace

PersistedEditorState load_persisted_editor_state(const std::filesystem::path& config_dir,
                                                 const std::string& path) {
  // The folder's store reads only this entry while it knows where it stands in the file.
  auto stored = history_store_for(config_dir)->find_editor_state(path);
  if (!stored) {
    // The index stays as it is (nothing rewrites an index that does not read), so the marks are not lost;
    // the user is told why the editor opens empty.
    fmt::print(stderr, "[editor] could not read the history for {}: {}\n", path, stored.error().message);
    return {};
  }
  if (!*stored) return {};
  auto state = read_editor_state(**stored);
  return state ? std::move(*state) : PersistedEditorState{};
}

void learn_history_layout_in_background(const std::filesystem::path& config_dir) {
  run_in_background([store = history_store_for(config_dir)] {
    // A larger index is learnt when an editor first needs it, not at every start.
    constexpr std::uint64_t kWarmUpBytes = std::uint64_t{64} << 20;
    store->learn_index_layout(kWarmUpBytes);
    // The parse of a large index leaves its freed blocks in the workers' arenas.
    platform::release_process_memory();
  });
}

namespace {

// Decodes `path` for display; `on_size` hears the picture's size first when its header tells it.
std::expected<EditorImage, render::ImageDecodeError> decode_for_display(
    const std::string& path, const std::function<void(std::uint32_t, std::uint32_t)>& on_size) {
  auto bytes = platform::read_regular_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto size = platform::png_header_size(*bytes);
  // A size the decoder would refuse builds no window: the refusal follows at once.
  if (size) {
    if (auto fits = platform::check_image_dimensions(size->first, size->second); !fits)
      return std::unexpected(std::move(fits.error()));
  }
  if (size && on_size) on_size(size->first, size->second);
  // The display image's new pages are faulted in on a helper while the picture decodes, which would
  // otherwise follow the decode.
  std::shared_ptr<QImage> display_pages;
  std::optional<platform::JoinableThread> helper;
  if (size && std::uint64_t{size->first} * size->second <= kMaxPrefaultedPixels) {
    auto started = platform::start_joinable_thread("display-pages", [&display_pages, size = *size] {
      auto image = std::make_shared<QImage>(static_cast<int>(size.first), static_cast<int>(size.second),
                                            QImage::Format_ARGB32);
      if (image->isNull()) return;
      platform::prefault_huge_pages(image->bits(), static_cast<std::size_t>(image->sizeInBytes()));
      display_pages = std::move(image);
    });
    if (started) helper = std::move(*started);
  }
  auto decoded = render::decode_image_from_memory(*bytes, /*for_editor=*/true);
  bytes->clear();
  bytes->shrink_to_fit();
  if (helper) helper->join();
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return make_editor_image(std::move(*decoded), std::move(display_pages));
}

}  // namespace

std::expected<EditorImage, render::ImageDecodeError> decode_image_for_display(const std::string& path) {
  return decode_for_display(path, {});
}

namespace {

using ImageResult = std::expected<EditorImage, render::ImageDecodeError>;
using PlaceSink = std::function<void(const EditorWindow::PicturePlace&)>;

// The main thread's halves of an open. A window is built while the picture decodes once its size (from
// the file's header) and its document are known: `window` first, which tells the window's frames to
// `place`, then `picture` with the decode and its copy for the last place told before the decode ended.
// When the decode ends before that, `whole` gets both at once. A failed decode comes with no document.
struct OpenSteps {
  std::move_only_function<void(std::uint32_t width, std::uint32_t height, PersistedEditorState document,
                               PlaceSink place)>
      window;
  std::move_only_function<void(ImageResult image, std::optional<ScaledCopies::Copy> copy)> picture;
  std::move_only_function<void(ImageResult image, std::optional<PersistedEditorState> document)> whole;
};

// The picture's copy for where the pending window draws it, made on this thread and the render workers
// instead of in the window's first frame with the picture.
std::optional<ScaledCopies::Copy> copy_for_place(const ImageResult& image,
                                                 const std::optional<EditorWindow::PicturePlace>& place) {
  if (!image || !place || !image->tiles.empty()) return std::nullopt;
  const QRectF whole(0, 0, image->width, image->height);
  if (place->source != whole) return std::nullopt;
  return ScaledCopies::make(image->display, place->target, place->source, place->dpr, place->hints,
                            image->opaque ? ScaledCopies::Alpha::Opaque : ScaledCopies::Alpha::Any);
}

// Decodes `path` and reads its document on two background jobs side by side (a 4K decode and a large
// history index take about as long as each other), handing each step to `post` (to the main thread, in
// order) as soon as it can run.
void read_open_inputs(std::string path, std::filesystem::path folder,
                      std::function<void(std::move_only_function<void()>)> post, OpenSteps steps) {
  struct Join {
    std::mutex mutex;  // guards all below; the steps are posted under it, so they keep their order
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<PersistedEditorState> document;
    std::optional<ImageResult> image;
    std::optional<ScaledCopies::Copy> copy;
    std::optional<EditorWindow::PicturePlace> place;  // where the window last drew the pending picture
    bool window_posted = false;
    std::function<void(std::move_only_function<void()>)> post;
    OpenSteps steps;
  };
  auto join = std::make_shared<Join>();
  join->post = std::move(post);
  join->steps = std::move(steps);
  // Posts what the inputs so far allow; the caller holds the mutex.
  const auto advance = [](const std::shared_ptr<Join>& j) {
    if (!j->window_posted && !j->image && j->size && j->document) {
      j->window_posted = true;
      j->post([j, size = *j->size, document = std::move(*j->document)]() mutable {
        std::weak_ptr<Join> weak = j;
        j->steps.window(size.first, size.second, std::move(document),
                        [weak](const EditorWindow::PicturePlace& place) {
                          if (auto join = weak.lock()) {
                            std::lock_guard lock(join->mutex);
                            join->place = place;
                          }
                        });
      });
      return;
    }
    if (!j->image) return;
    if (j->window_posted) {
      j->post([j, image = std::move(*j->image), copy = std::move(j->copy)]() mutable {
        j->steps.picture(std::move(image), std::move(copy));
      });
    } else if (j->document) {
      std::optional<PersistedEditorState> document;
      if (*j->image) document = std::move(j->document);
      j->post([j, image = std::move(*j->image), document = std::move(document)]() mutable {
        j->steps.whole(std::move(image), std::move(document));
      });
    } else {
      return;  // the document's job posts when it ends
    }
    j->image.reset();
    j->copy.reset();
    j->document.reset();
  };
  run_in_background([join, advance, path]() mutable {
    auto image = decode_for_display(path, [&](std::uint32_t width, std::uint32_t height) {
      std::lock_guard lock(join->mutex);
      join->size = {width, height};
      advance(join);
    });
    std::optional<EditorWindow::PicturePlace> place;
    {
      std::lock_guard lock(join->mutex);
      place = join->place;
    }
    std::optional<ScaledCopies::Copy> copy = copy_for_place(image, place);
    std::lock_guard lock(join->mutex);
    join->image = std::move(image);
    join->copy = std::move(copy);
    advance(join);
  });
  run_in_background([join, advance, path = std::move(path), folder = std::move(folder)]() mutable {
    auto document = load_persisted_editor_state(folder, path);
    std::lock_guard lock(join->mutex);
    join->document = std::move(document);
    advance(join);
  });
}

// The window a two-step open built, between its steps; main thread only.
struct PendingWindow {
  QPointer<EditorWindow> window;
};

}  // namespace

void open_image_in_editor(AppContext& context, std::string path, bool activate) {
  context.trace.line("open-editor", path);
  QObject* owner = context.app != nullptr ? static_cast<QObject*>(context.app) : QCoreApplication::instance();
  auto pending = std::make_shared<PendingWindow>();
  OpenSteps steps{
      .window =
          [&context, pending, path, activate](std::uint32_t width, std::uint32_t height,
                                              PersistedEditorState document, PlaceSink place) {
            pending->window = EditorWindow::open_pending(context, path, width, height, std::move(document));
            if (pending->window) pending->window->on_picture_place(std::move(place));
            if (pending->window && activate) activate_application(context);
          },
      .picture =
          [pending](ImageResult image, std::optional<ScaledCopies::Copy> copy) {
            if (pending->window) (void)pending->window->hand_in_picture(std::move(image), std::move(copy));
          },
      .whole =
          [&context, path, activate](ImageResult image, std::optional<PersistedEditorState> document) {
            (void)EditorWindow::open(context, path, std::move(image), std::move(document));
            if (activate) activate_application(context);
          },
  };
  read_open_inputs(
      path, config_dir(), [owner](std::move_only_function<void()> job) { post_to(owner, std::move(job)); },
      std::move(steps));
}

void open_decoded_in_editor(AppContext& context, std::string path,
                            std::expected<render::DecodedImage, render::ImageDecodeError> decoded) {
  QObject* owner = context.app != nullptr ? static_cast<QObject*>(context.app) : QCoreApplication::instance();
  if (!decoded) {
    post_to(owner, [&context, path = std::move(path), error = std::move(decoded.error())]() mutable {
      (void)EditorWindow::open(context, std::move(path), std::unexpected(std::move(error)),
                               PersistedEditorState{});
    });
    return;
  }
  // The window is built while the picture is made ready for display.
  auto pending = std::make_shared<PendingWindow>();
  post_to(owner, [&context, pending, path, width = decoded->width, height = decoded->height] {
    pending->window = EditorWindow::open_pending(context, path, width, height, PersistedEditorState{});
    if (pending->window) activate_application(context);
  });
  run_in_background([owner, pending, decoded = std::move(*decoded)]() mutable {
    ImageResult image = make_editor_image(std::move(decoded));
    decoded = {};  // the decoded copy goes before the picture is handed in
    post_to(owner, [pending, image = std::move(image)]() mutable {
      if (pending->window) (void)pending->window->hand_in_picture(std::move(image));
    });
  });
}

void open_history_item_in_editor(AppContext& context, std::string path, QObject* requester,
                                 std::function<bool()> still_wanted, std::function<void(bool opened)> done) {
  context.trace.line("open-editor", path);
  // The requester belongs to the main thread: it is looked at only there, as are the shared callbacks.
  struct Request {
    QPointer<QObject> owner;
    std::function<bool()> still_wanted;
    std::function<void(bool)> done;
    PendingWindow pending;
    // The requester's answer, at most once and only while it lives.
    void answer(bool opened) {
      if (!owner || !done) return;
      std::exchange(done, nullptr)(opened);
    }
    [[nodiscard]] bool wanted() {
      if (!owner) return false;
      if (still_wanted()) return true;
      answer(false);
      return false;
    }
  };
  auto request = std::make_shared<Request>(Request{requester, std::move(still_wanted), std::move(done), {}});
  OpenSteps steps{
      .window =
          [&context, request, path](std::uint32_t width, std::uint32_t height, PersistedEditorState document,
                                    PlaceSink place) {
            if (!request->wanted()) return;
            request->pending.window =
                EditorWindow::open_pending(context, path, width, height, std::move(document));
            if (!request->pending.window) request->answer(false);
            if (request->pending.window) request->pending.window->on_picture_place(std::move(place));
          },
      .picture =
          [request](ImageResult image, std::optional<ScaledCopies::Copy> copy) {
            const bool opened = request->pending.window &&
                                request->pending.window->hand_in_picture(std::move(image), std::move(copy));
            request->answer(opened);
          },
      .whole =
          [&context, request, path](ImageResult image, std::optional<PersistedEditorState> document) {
            if (!request->wanted()) return;
            request->answer(EditorWindow::open(context, path, std::move(image), std::move(document)) !=
                            nullptr);
          },
  };
  read_open_inputs(
      path, config_dir(), [](std::move_only_function<void()> job) { post_to_main_thread(std::move(job)); },
      std::move(steps));
}

}  // namespace kestrova
