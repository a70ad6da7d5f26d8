#pragma once
// The editor's background choices that keep state of their own: the desktop wallpaper, presets, custom
// backgrounds and the background editor. The option events for them come here from the window.
//
// Main thread only.

#include "app/editor/editor_tool.h"

namespace kestrova {

class EditorWindow;

void handle_background_event(EditorWindow& window, const EditorOptionEvent& event);

}  // namespace kestrova
