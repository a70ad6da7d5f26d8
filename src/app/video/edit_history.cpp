/*
 * Keeps undo and redo as two lists of packed snapshots. pack moves a state's two picture texts
 * into shared strings, reusing one that a recent snapshot already holds, and unpack copies them
 * back into a full state. undo and redo take the newest entry from one list and put the current
 * state on the other, while a new edit through record empties the redo list.
 */
#include "app/video/edit_history.h"

#include <utility>

namespace kestrova {

std::shared_ptr<const std::string> EditHistory::share(const std::optional<std::string>& text,
                                                      bool first_frame) const {
  if (!text) return nullptr;
  // The newest snapshots are the likeliest to hold the same text; comparing a few is cheap beside copying.
  for (const std::deque<Snapshot>* list : {&undo_, &redo_}) {
    int looked = 0;
    // Looks at up to four snapshots in each list. A match further back is missed, which costs a
    // second copy of the text but does not change what is restored.
    for (auto it = list->rbegin(); it != list->rend() && looked < 4; ++it, ++looked) {
      const auto& held = first_frame ? it->first_frame_image : it->background_image;
      if (held && *held == *text) return held;
    }
  }
  return std::make_shared<const std::string>(*text);
}

EditHistory::Snapshot EditHistory::pack(const VideoEditorState& state) const {
  Snapshot snapshot;
  snapshot.first_frame_image = share(state.first_frame.image_data, true);
  snapshot.background_image = share(state.wallpaper.background_image, false);
  snapshot.state = state;
  // The texts live in the shared strings; the copy keeps an empty marker so `unpack` knows one was there.
  if (snapshot.state.first_frame.image_data) snapshot.state.first_frame.image_data->clear();
  if (snapshot.state.wallpaper.background_image) snapshot.state.wallpaper.background_image->clear();
  return snapshot;
}

VideoEditorState EditHistory::unpack(const Snapshot& snapshot) {
  VideoEditorState state = snapshot.state;
  // A null pointer means the state had no picture, which stays distinct from a picture whose text
  // is empty.
  if (snapshot.first_frame_image) state.first_frame.image_data = *snapshot.first_frame_image;
  if (snapshot.background_image) state.wallpaper.background_image = *snapshot.background_image;
  return state;
}

void EditHistory::record(const VideoEditorState& before) {
  undo_.push_back(pack(before));
  while (undo_.size() > kUndoLimit) undo_.pop_front();
  redo_.clear();
}

std::optional<VideoEditorState> EditHistory::undo(const VideoEditorState& current) {
  if (undo_.empty()) return std::nullopt;
  Snapshot previous = std::move(undo_.back());
  undo_.pop_back();
  // No limit check is needed: undo and redo move one entry across, so the two lists together keep
  // the size that record capped.
  redo_.push_back(pack(current));
  return unpack(previous);
}

std::optional<VideoEditorState> EditHistory::redo(const VideoEditorState& current) {
  if (redo_.empty()) return std::nullopt;
  Snapshot next = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back(pack(current));
  return unpack(next);
}

void EditHistory::clear() {
  undo_.clear();
  redo_.clear();
}

std::size_t EditHistory::shared_text_bytes() const {
  std::vector<const std::string*> seen;
  std::size_t bytes = 0;
  for (const std::deque<Snapshot>* list : {&undo_, &redo_}) {
    for (const Snapshot& s : *list) {
      for (const auto& text : {s.first_frame_image, s.background_image}) {
        // Compared by address, not by content, so a string shared by many snapshots counts once
        // and two equal copies count twice.
        if (text && std::find(seen.begin(), seen.end(), text.get()) == seen.end()) {
          seen.push_back(text.get());
          bytes += text->size();
        }
      }
    }
  }
  return bytes;
}

}  // namespace kestrova
