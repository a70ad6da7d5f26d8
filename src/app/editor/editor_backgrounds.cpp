#include "app/editor/editor_backgrounds.h"

namespace kestrova {

void handle_background_event(EditorWindow& /*window*/, const EditorOptionEvent& /*event*/) {}

}  // namespace kestrova
