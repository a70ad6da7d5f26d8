#pragma once
// What the editor window hands back when it closes or the application falls idle: every image it uploaded
// for painting goes to the window's release once, the preview caches are emptied, and the document is saved
// into its history entry first. Also the newest-save-wins rule of those saves.
//
// UI thread, except `persist_editor_state`, which the editor's background saves call too: the generation
// counter is atomic and the history store compares it under its own lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/annotation/editor_document.h"
#include "app/history/history_store.h"
#include "app/render/images.h"
#include "app/windows/editor/stage/preview_raster.h"

namespace kestrova {
namespace render {
struct RenderCaches;
}

struct BackgroundRender {
  std::uint64_t wallpaper_key = 0;  // the settings that produced it
  render::DisplayImage image;
};

// The images an editor window keeps for painting.
struct EditorImages {
  std::optional<render::DisplayImage> image_pixels;
  std::optional<render::DisplayImage> composite_primary;
  std::optional<render::DisplayImage> composite_secondary;
  std::array<std::vector<render::DisplayImage>, 3> layer_image_lists;
  std::map<std::string, render::DisplayImage> redaction_images;  // by redaction key
  std::optional<BackgroundRender> background_render;
  std::vector<render::DisplayImage> release_list;  // replaced, waiting for the release
  std::vector<render::DisplayImage> other_images;  // the render's background and its pending records
};

// How an editor saves its document into the history entry it was opened from.
struct EditorPersistence {
  // The screenshot file: the document belongs to the first history entry with this path. Empty: never saved.
  std::string source_path;
  std::shared_ptr<std::atomic<std::uint64_t>> persist_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // The cancel flag of a save still queued in the background; set to cancel it.
  std::shared_ptr<std::atomic<bool>> pending_persist;
  std::function<PersistedEditorState()> snapshot_state;
  // Writes the snapshot with its generation; the writer drops it when a newer generation exists.
  std::function<EditorStateWrite(const std::string& source_path, const PersistedEditorState&,
                                 std::uint64_t generation)>
      persist_editor_state;
};

// Cancels a queued save, then (with a source path only) writes the current document now with a new
// generation. None when nothing was written.
std::optional<EditorStateWrite> persist_state(EditorPersistence& editor);

// Writes the document into the entry of `source_path` unless `generation` was overtaken by then or the stored
// state is equal. A document holding a number that is not finite is refused (logged on stderr; the entry
// keeps its last one).
EditorStateWrite persist_editor_state(HistoryStore& history, const std::string& source_path,
                                      const PersistedEditorState& state, std::uint64_t generation,
                                      const std::atomic<std::uint64_t>& latest);

// The new background replaces the old one, whose image waits in the release list.
void install_background_render(EditorImages& images, BackgroundRender render);

// Process-wide steps of a close, replaceable in tests.
struct EditorCloseSteps {
  // By default the shared render queue, and `render_caches` when given.
  std::function<void()> clear_shared_caches;
  std::function<void()> trim_memory;
  render::RenderCaches* render_caches = nullptr;  // the application's (`AppState::render_caches`)
};

// The close handler: saves, releases every image once through `window`, empties the preview caches and the
// shared caches, clears the painted state, then trims memory. `images`, `persistence` and `state` are null
// when the editor is already gone: then only the trim runs. Always true (the window may close).
bool release_editor_resources(EditorImages* images, EditorPersistence* persistence, CanvasRenderState* state,
                              PreviewRasterCaches& caches, WindowImageRelease& window,
                              const EditorCloseSteps& steps = {});

}  // namespace kestrova
