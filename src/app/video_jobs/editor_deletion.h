#pragma once
// The video editor's delete of its recording, once its confirmation was answered "Delete": the recording's
// files and its history entry go on a background thread; then the editor closes (only when the files are
// gone) and the user is told what happened.
//
// Main thread only.

#include <filesystem>
#include <functional>

class QObject;

namespace kestrova {

struct AppContext;

// `close_editor` runs when the recording was deleted, before any notice; nothing runs once `editor` is gone.
void delete_recording_from_editor(AppContext& context, QObject* editor, std::filesystem::path project,
                                  std::function<void()> close_editor);

}  // namespace kestrova
