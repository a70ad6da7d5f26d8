/*
 * Saves an editor's document and hands back its images when the window closes. The close handler
 * runs persist_state first, then empties each image holder into the window's release, then the
 * caches, and trims memory last. Saves are ordered by one shared counter: persist_state raises it
 * and passes the new number along, and persist_editor_state gives the store a check against the
 * newest number, so a late older save does not overwrite a newer one.
 */
#include "app/windows/editor/preview_tasks.h"

#include <fmt/format.h>

#include "app/history/history_store.h"
#include "app/render/render_caches.h"
#include "app/render/shared_render_queue.h"
#include "platform/memory/release_memory.h"

namespace kestrova {

std::optional<EditorStateWrite> persist_state(EditorPersistence& editor) {
  if (editor.pending_persist) {
    // The flag tells the queued save to give up. The pointer is then dropped, so the next call
    // finds nothing left to cancel.
    editor.pending_persist->store(true);
    editor.pending_persist.reset();
  }
  if (editor.source_path.empty() || !editor.snapshot_state || !editor.persist_editor_state)
    return std::nullopt;
  const PersistedEditorState snapshot = editor.snapshot_state();
  // Raising the counter makes saves that are still under way stale: from 4 this save becomes 5,
  // and a check for 4 now fails.
  const std::uint64_t generation = ++*editor.persist_generation;
  return editor.persist_editor_state(editor.source_path, snapshot, generation);
}

EditorStateWrite persist_editor_state(HistoryStore& history, const std::string& source_path,
                                      const PersistedEditorState& state, std::uint64_t generation,
                                      const std::atomic<std::uint64_t>& latest) {
  // JSON has no NaN or infinity: such a number would be written as null, which makes a required field
  // unreadable and an optional one silently absent. The entry keeps its last good document instead.
  if (auto non_finite = find_non_finite(state)) {
    fmt::print(stderr, "[editor] the document of {} is not saved: {}\n", source_path, *non_finite);
    return EditorStateWrite::Refused;
  }
  // The check goes in as a function rather than a finished answer, because a newer save may start
  // while the document is being turned into text.
  return history.update_editor_state(source_path, write_editor_state(state),
                                     [&] { return latest.load() == generation; });
}

void install_background_render(EditorImages& images, BackgroundRender render) {
  // The old image must be moved out before the assignment below overwrites it, or it would never
  // reach the window's release.
  if (images.background_render) images.release_list.push_back(std::move(images.background_render->image));
  images.background_render = std::move(render);
}

bool release_editor_resources(EditorImages* images, EditorPersistence* persistence, CanvasRenderState* state,
                              PreviewRasterCaches& caches, WindowImageRelease& window,
                              const EditorCloseSteps& steps) {
  if (images != nullptr && persistence != nullptr) {
    persist_state(*persistence);
    // Holders are emptied right after their images are released, here and in the loops below, so a
    // second call finds nothing to release twice.
    auto release = [&](std::optional<render::DisplayImage>& image) {
      if (image && image->image) window.release_image(*image);
      image.reset();
    };
    release(images->image_pixels);
    release(images->composite_primary);
    release(images->composite_secondary);
    for (auto& list : images->layer_image_lists) {
      for (const auto& image : list) window.release_image(image);
      list.clear();
    }
    for (const auto& image : images->release_list) window.release_image(image);
    images->release_list.clear();
    for (const auto& [key, image] : images->redaction_images) window.release_image(image);
    images->redaction_images.clear();
    if (images->background_render) window.release_image(images->background_render->image);
    images->background_render.reset();
    for (const auto& image : images->other_images) window.release_image(image);
    images->other_images.clear();
    caches.clear_preview_caches(&window);
    if (steps.clear_shared_caches) {
      steps.clear_shared_caches();
    } else {
      // This pointer counts only when no replacement step was given.
      if (steps.render_caches) render::clear_render_caches(*steps.render_caches);
      render::clear_shared_render_queue();
    }
    if (state != nullptr) {
      state->image_pixels.reset();
      state->composite_primary.reset();
      state->composite_secondary.reset();
      state->composite_ready = false;
      state->layer_images.clear();
      state->in_progress.reset();
      state->editing_text_id.reset();
    }
  }
  if (steps.trim_memory)
    steps.trim_memory();
  else
    platform::trim_process_memory();
  return true;
}

}  // namespace kestrova
