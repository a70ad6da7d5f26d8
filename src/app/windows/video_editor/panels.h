#pragma once
// The video editor's side panels, each built from the window's state and registered for its tab with
// `VideoEditorWindow::set_panel_builder`. Main thread only.

#include "app/windows/video_editor/video_editor_window.h"

namespace kestrova {

// Subtitles: while there are none, generate them from the microphone, import or write them; once there
// are, their look, the data, regenerate and delete.
[[nodiscard]] SidePanelContent subtitle_panel(VideoEditorWindow& window, const PanelFacts& facts);

}  // namespace kestrova
