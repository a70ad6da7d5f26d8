/*
 * Decides whether the editor may close and, if so, empties its preview.
 */
#include "app/windows/video_editor/video_editor_close.h"

#include "common/sync/thread_check.h"

namespace kestrova {

// Both refusals come before any release, so a refused close leaves the preview as it was. Only a
// failed save sets `save_failed`.
CloseVerdict prepare_video_editor_close(VideoEditorPreview& editor) {
  KESTROVA_CHECK_UI_THREAD();
  if (editor.file_dialog_open) return {false, false};
  if (editor.save_state_if_changed && !editor.save_state_if_changed()) return {false, true};

  editor.frame.reset();
  editor.cached_frame.reset();
  editor.preview_audio.reset();
  PreviewPlaybackState old = std::exchange(editor.playback, PreviewPlaybackState{});
  if (old.audio_output) {
    for (const auto& sink : old.audio_output->playing) sink->stop();
    old.audio_output->playing.clear();
    if (old.audio_output->close) old.audio_output->close();
  }
  old.sources_by_key.clear();
  return {true, false};
}

}  // namespace kestrova
