#pragma once
// The roads into an editor window: a path (the command line, a second instance, the "Open in Editor"
// picker), a delivered capture whose image is already decoded, and the document kept in the capture history.
// Decoding and the history read run in the background; the window opens on the main thread.
//
// `open_image_in_editor` and `open_decoded_in_editor`: main thread. The two readers: any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/annotation/editor_document.h"
#include "app/render/images.h"
#include "app/windows/editor/editor_view.h"

class QObject;

namespace kestrova {

struct AppContext;

// The document of the first history entry whose `originalPath` is byte-equal to `path`; the empty document
// when there is none or its `editorState` does not read. An index that does not read is logged as
// "[editor] could not read the history for {path}: {error}" and gives the empty document too.
[[nodiscard]] PersistedEditorState load_persisted_editor_state(const std::filesystem::path& config_dir,
                                                               const std::string& path);

// Has the history store of `config_dir` learn where each entry stands in its index, on a background job,
// so an editor opened later reads only its own entry (a large index takes a few hundred milliseconds). An
// index over 64 MiB is left for the first editor that needs it.
void learn_history_layout_in_background(const std::filesystem::path& config_dir);

// The file decoded (RGB expanded, colour profile applied) and made ready for display.
[[nodiscard]] std::expected<EditorImage, render::ImageDecodeError> decode_image_for_display(
    const std::string& path);

// Decodes `path` and reads its document in the background, then opens an editor; activates the application
// afterwards when `activate` is set.
void open_image_in_editor(AppContext& context, std::string path, bool activate);

// A delivered capture: its image decoded already, the empty document.
void open_decoded_in_editor(AppContext& context, std::string path,
                            std::expected<render::DecodedImage, render::ImageDecodeError> decoded);

// The history window's open: decodes `path` and reads its document in the background; back on the main
// thread, and only while `requester` lives, opens an editor when `still_wanted()` holds and then calls
// `done(opened)`.
void open_history_item_in_editor(AppContext& context, std::string path, QObject* requester,
                                 std::function<bool()> still_wanted, std::function<void(bool opened)> done);

}  // namespace kestrova
