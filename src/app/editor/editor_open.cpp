#include "app/editor/editor_open.h"

#include <cstdio>

#include <fmt/format.h>

#include <QApplication>
#include <QPointer>

#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/editor/editor_window.h"
#include "app/history/history_store.h"
#include "app/runtime/main_thread.h"

namespace kestrova {

PersistedEditorState load_persisted_editor_state(const std::filesystem::path& config_dir,
                                                 const std::string& path) {
  auto items = read_history_items(history_json_path(config_dir));
  if (!items) {
    // The index stays as it is (nothing rewrites an index that does not read), so the marks are not lost;
    // the user is told why the editor opens empty.
    fmt::print(stderr, "[editor] could not read the history for {}: {}\n", path, items.error().message);
    return {};
  }
  for (const HistoryItem& item : *items) {
    if (item.original_path != path) continue;
    if (!item.editor_state) return {};
    auto state = read_editor_state(*item.editor_state);
    return state ? std::move(*state) : PersistedEditorState{};
  }
  return {};
}

std::expected<EditorImage, render::ImageDecodeError> decode_image_for_display(const std::string& path) {
  auto decoded = render::decode_image_file(path, /*expand_rgb=*/true);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return make_editor_image(std::move(*decoded));
}

void open_image_in_editor(AppContext& context, std::string path, bool activate) {
  context.trace.line("open-editor", path);
  QObject* owner = context.app != nullptr ? static_cast<QObject*>(context.app) : QCoreApplication::instance();
  run_in_background([&context, owner, path = std::move(path), activate, folder = config_dir()]() mutable {
    auto image = decode_image_for_display(path);
    std::optional<PersistedEditorState> document;
    if (image) document = load_persisted_editor_state(folder, path);
    post_to(owner, [&context, path = std::move(path), image = std::move(image),
                    document = std::move(document), activate]() mutable {
      (void)EditorWindow::open(context, std::move(path), std::move(image), std::move(document));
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
  run_in_background([&context, owner = QPointer<QObject>(requester), path = std::move(path),
                     still_wanted = std::move(still_wanted), done = std::move(done),
                     folder = config_dir()]() mutable {
    auto image = decode_image_for_display(path);
    std::optional<PersistedEditorState> document;
    if (image) document = load_persisted_editor_state(folder, path);
    // The requester belongs to the main thread: it is looked at only there.
    post_to_main_thread([&context, owner = std::move(owner), path = std::move(path), image = std::move(image),
                         document = std::move(document), still_wanted = std::move(still_wanted),
                         done = std::move(done)]() mutable {
      if (!owner) return;
      if (!still_wanted()) {
        done(false);
        return;
      }
      const bool opened =
          EditorWindow::open(context, std::move(path), std::move(image), std::move(document)) != nullptr;
      done(opened);
    });
  });
}

}  // namespace kestrova
