// The video editor window's data editor: reading, checking and writing the recording's subtitle and
// pointer data files.

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/windows/video_editor/data_editor_dialog.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "platform/fs/atomic_file.h"

namespace kestrova {
namespace {

// The whole file as bytes, or none when it cannot be opened or read. An empty file gives an empty
// string, not none.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

// None until a session is there with both sides above zero, so callers never work with a zero
// size.
std::optional<Size> VideoEditorWindow::decoded_video_size() const {
  if (!session_ || session_->info.width == 0 || session_->info.height == 0) return std::nullopt;
  return Size{double(session_->info.width), double(session_->info.height)};
}

DataEditorDialog* VideoEditorWindow::data_editor() const {
  return data_editor_.data();
}

void VideoEditorWindow::open_data_editor(DataEditorKind kind) {
  if (!project_path_) return;
  std::optional<std::string> text = read_text(data_editor_file_path(kind, *project_path_));
  // Without a readable file the editor starts from a template, which nothing writes to disk until
  // the user saves.
  if (!text)
    text =
        data_editor_template(kind, decoded_video_size(), output_duration(), std::chrono::system_clock::now());
  // One data editor at a time. The member is cleared before the old dialog is released, and
  // deleteLater waits for the event loop, in case the call came from that dialog.
  if (data_editor_) {
    DataEditorDialog* old = data_editor_.data();
    data_editor_ = nullptr;
    old->deleteLater();
  }
  data_editor_ = new DataEditorDialog(*this, kind, *text);
  data_editor_->setAttribute(Qt::WA_DeleteOnClose);
  data_editor_->show();
  sync_widgets();
}

void VideoEditorWindow::close_data_editor() {
  if (DataEditorDialog* dialog = data_editor_.data()) {
    data_editor_ = nullptr;
    dialog->hide();
    dialog->deleteLater();
  }
  sync_widgets();
}

void VideoEditorWindow::load_data_template() {
  if (!data_editor_) return;
  data_editor_->set_text(data_editor_template(data_editor_->kind(), decoded_video_size(), output_duration(),
                                              std::chrono::system_clock::now()));
  // An error shown belonged to the text just replaced.
  data_editor_->set_error({});
}

void VideoEditorWindow::load_data_example() {
  if (!data_editor_) return;
  data_editor_->set_text(data_editor_example(data_editor_->kind()));
  data_editor_->set_error({});
}

// Checks, writes, then closes. If the check or the write fails, the dialog stays open with the
// user's text and the reason.
void VideoEditorWindow::save_data_editor() {
  if (!data_editor_ || !project_path_) return;
  const DataEditorKind kind = data_editor_->kind();
  auto text = data_editor_saved_text(kind, data_editor_->text());
  if (!text) {
    data_editor_->set_error(text.error());
    return;
  }
  // Written whole or not at all: an interrupted save keeps the old data.
  if (auto written = platform::write_file_atomically(data_editor_file_path(kind, *project_path_), *text);
      !written) {
    data_editor_->set_error(fmt::format("Could not save: {}", written.error().message));
    return;
  }
  close_data_editor();
  refresh_data_summaries();
  // Loads the project again with the new data, unless a load is already running.
  if (load_state_ != ProjectLoad::Loading) start_project_load();
}

}  // namespace kestrova
