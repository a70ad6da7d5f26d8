#pragma once
// The video editor's step before its window closes: refused while one of its file dialogs is open, and
// while the project cannot be saved; otherwise it lets go of what the preview holds (the frames shown and
// cached, the preview audio, the playback's sounds) so that closing frees them at once.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

namespace kestrova {

// A sound the preview plays; stopped before it is released.
class PlayingSink {
 public:
  virtual ~PlayingSink() = default;
  virtual void stop() = 0;
};

// The preview's audio output: its playing sinks, closed as a whole.
struct PreviewAudioOutput {
  std::vector<std::shared_ptr<PlayingSink>> playing;
  std::function<void()> close;
};

struct PreviewPlaybackState {
  std::optional<PreviewAudioOutput> audio_output;
  std::vector<std::shared_ptr<void>> sources;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> sources_by_key;
};

// What the step touches of the video editor.
struct VideoEditorPreview {
  bool file_dialog_open = false;
  std::shared_ptr<const QImage> frame;                                                // being shown
  std::optional<std::pair<std::shared_ptr<const QImage>, std::string>> cached_frame;  // with its key
  std::shared_ptr<void> preview_audio;
  PreviewPlaybackState playback;
  // True when nothing needed saving or the save worked.
  std::function<bool()> save_state_if_changed;
};

struct CloseVerdict {
  bool may_close = false;
  bool save_failed = false;
  friend bool operator==(const CloseVerdict&, const CloseVerdict&) = default;
};

CloseVerdict prepare_video_editor_close(VideoEditorPreview& editor);

}  // namespace kestrova
