#include "app/editor/editor_open.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <QApplication>
#include <QPointer>

#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/editor/editor_window.h"
#include "app/history/history_store.h"
#include "app/runtime/main_thread.h"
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

std::expected<EditorImage, render::ImageDecodeError> decode_image_for_display(const std::string& path) {
  auto bytes = platform::read_regular_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The display image's new pages are faulted in on a helper while the picture decodes: a 4K image's cost
  // some 25 ms, which would otherwise follow the decode.
  std::shared_ptr<QImage> display_pages;
  std::optional<platform::JoinableThread> helper;
  if (const auto size = render::png_header_size(*bytes);
      size && std::uint64_t{size->first} * size->second <= kMaxPrefaultedPixels) {
    auto started = platform::start_joinable_thread("display-pages", [&display_pages, size = *size] {
      auto image = std::make_shared<QImage>(static_cast<int>(size.first), static_cast<int>(size.second),
                                            QImage::Format_ARGB32);
      if (image->isNull()) return;
      std::uint8_t* bits = image->bits();
      for (qsizetype at = 0; at < image->sizeInBytes(); at += 4096) bits[at] = 0;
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

namespace {

// A picture and its document; the document only when the picture decoded.
struct OpenInputs {
  std::expected<EditorImage, render::ImageDecodeError> image = std::unexpected(render::ImageDecodeError{});
  std::optional<PersistedEditorState> document;
};

// Decodes `path` and reads its document on two background jobs side by side: a 4K decode and a large
// history index take about as long as each other, so neither waits for the other. `done` runs on the job
// that ends last.
void read_open_inputs(std::string path, std::filesystem::path folder,
                      std::move_only_function<void(OpenInputs)> done) {
  struct Join {
    std::mutex mutex;
    int left = 2;       // guarded by mutex
    OpenInputs inputs;  // guarded by mutex
    std::move_only_function<void(OpenInputs)> done;
  };
  auto join = std::make_shared<Join>();
  join->done = std::move(done);
  const auto finish = [](Join& j, auto store) {
    {
      std::lock_guard lock(j.mutex);
      store(j.inputs);
      if (--j.left > 0) return;
    }
    if (!j.inputs.image) j.inputs.document.reset();
    j.done(std::move(j.inputs));
  };
  run_in_background([join, finish, path]() mutable {
    auto image = decode_image_for_display(path);
    finish(*join, [&](OpenInputs& in) { in.image = std::move(image); });
  });
  run_in_background([join, finish, path = std::move(path), folder = std::move(folder)]() mutable {
    auto document = load_persisted_editor_state(folder, path);
    finish(*join, [&](OpenInputs& in) { in.document = std::move(document); });
  });
}

}  // namespace

void open_image_in_editor(AppContext& context, std::string path, bool activate) {
  context.trace.line("open-editor", path);
  QObject* owner = context.app != nullptr ? static_cast<QObject*>(context.app) : QCoreApplication::instance();
  read_open_inputs(path, config_dir(), [&context, owner, path, activate](OpenInputs in) mutable {
    post_to(owner, [&context, path = std::move(path), in = std::move(in), activate]() mutable {
      (void)EditorWindow::open(context, std::move(path), std::move(in.image), std::move(in.document));
      if (activate) activate_application(context);
    });
  });
}

void open_decoded_in_editor(AppContext& context, std::string path,
                            std::expected<render::DecodedImage, render::ImageDecodeError> decoded) {
  QObject* owner = context.app != nullptr ? static_cast<QObject*>(context.app) : QCoreApplication::instance();
  run_in_background([&context, owner, path = std::move(path), decoded = std::move(decoded)]() mutable {
    std::expected<EditorImage, render::ImageDecodeError> image =
        decoded ? std::expected<EditorImage, render::ImageDecodeError>(make_editor_image(std::move(*decoded)))
                : std::unexpected(std::move(decoded.error()));
    decoded = std::unexpected(render::ImageDecodeError{});  // the decoded copy goes before the window opens
    post_to(owner, [&context, path = std::move(path), image = std::move(image)]() mutable {
      (void)EditorWindow::open(context, std::move(path), std::move(image), PersistedEditorState{});
      activate_application(context);
    });
  });
}

void open_history_item_in_editor(AppContext& context, std::string path, QObject* requester,
                                 std::function<bool()> still_wanted, std::function<void(bool opened)> done) {
  context.trace.line("open-editor", path);
  read_open_inputs(
      path, config_dir(),
      [&context, owner = QPointer<QObject>(requester), path, still_wanted = std::move(still_wanted),
       done = std::move(done)](OpenInputs in) mutable {
        // The requester belongs to the main thread: it is looked at only there.
        post_to_main_thread([&context, owner = std::move(owner), path = std::move(path), in = std::move(in),
                             still_wanted = std::move(still_wanted), done = std::move(done)]() mutable {
          if (!owner) return;
          if (!still_wanted()) {
            done(false);
            return;
          }
          const bool opened = EditorWindow::open(context, std::move(path), std::move(in.image),
                                                 std::move(in.document)) != nullptr;
          done(opened);
        });
      });
}

}  // namespace kestrova
