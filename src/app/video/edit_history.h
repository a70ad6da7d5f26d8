#pragma once
// The video editor's undo and redo lists. A plain value of its owner's thread (the window's).

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "app/video/project/editor_state.h"

namespace kestrova {

// Snapshots of the editor state, newest last, at most `kUndoLimit` in the undo list. The large picture
// texts (`firstFrame.imageData`, `backgroundImage`: data URLs of several megabytes) are held once and
// shared by every snapshot that carries the same text, so a hundred snapshots cost about one state.
class EditHistory {
 public:
  static constexpr std::size_t kUndoLimit = 100;

  // Pushes `before` onto the undo list (dropping the oldest past the limit) and empties the redo list.
  void record(const VideoEditorState& before);
  // The state to show instead of `current`, which goes onto the other list; none when the list is empty.
  [[nodiscard]] std::optional<VideoEditorState> undo(const VideoEditorState& current);
  [[nodiscard]] std::optional<VideoEditorState> redo(const VideoEditorState& current);
  void clear();

  [[nodiscard]] std::size_t undo_size() const { return undo_.size(); }
  [[nodiscard]] std::size_t redo_size() const { return redo_.size(); }
  // Bytes held by the distinct large texts (tests and benchmarks).
  [[nodiscard]] std::size_t shared_text_bytes() const;

 private:
  struct Snapshot {
    VideoEditorState state;  // with the large texts taken out
    std::shared_ptr<const std::string> first_frame_image, background_image;
  };
  [[nodiscard]] Snapshot pack(const VideoEditorState& state) const;
  [[nodiscard]] static VideoEditorState unpack(const Snapshot& snapshot);
  [[nodiscard]] std::shared_ptr<const std::string> share(const std::optional<std::string>& text,
                                                         bool first_frame) const;

  std::deque<Snapshot> undo_, redo_;
};

}  // namespace kestrova
