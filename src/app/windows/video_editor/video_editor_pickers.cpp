// The editor's file pickers and the pointer data import. Every picker shares `dialog_open_`: it is set when
// a dialog opens and cleared first thing in the completion, so no second dialog opens meanwhile and the
// window refuses to close.

#include <string>

#include <fmt/format.h>

#include <QFile>
#include <QPointer>

#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "app/system/desktop_wallpaper.h"
#include "app/system/media_audio_tools.h"
#include "app/system/notifications.h"
#include "app/system/platform_capability.h"
#include "app/ui/file_dialog.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/recording_data.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "common/text/utf8.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/input_file.h"
#include "platform/fs/read_regular_file.h"
#include "platform/image/image_codecs.h"
#include "platform/image/image_decode.h"

namespace kestrova {
namespace {

// The dialog's answer as the file system's bytes.
std::optional<std::filesystem::path> chosen_path(const std::optional<std::string>& chosen) {
  if (!chosen) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(QString::fromStdString(*chosen)).toStdString());
}

// The path as the state stores it. A name that is not UTF-8 is refused rather than stored changed, since
// the changed text would name another file; so is one the dialog could only hand over with replacement
// characters in it.
std::optional<std::string> stored_path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!is_valid_utf8(bytes)) return std::nullopt;
  std::error_code ignored;
  if (bytes.find("\xEF\xBF\xBD") != std::string::npos && !std::filesystem::exists(path, ignored))
    return std::nullopt;
  return bytes;
}

// A checked pointer track from `picked` replaces the project's "cursor.json". Blocking file work.
std::expected<void, std::string> replace_cursor_data(const std::filesystem::path& project,
                                                     const std::filesystem::path& picked) {
  // A FIFO, a device or a directory is refused at once, and a file too big to be a track unread.
  auto bytes = platform::read_regular_file(picked, kMaxProjectRecordBytes);
  if (!bytes) return std::unexpected(std::move(bytes).error().message);
  // Checked before anything is written: a file that is no pointer track must not replace the recorded one.
  if (auto parsed = deserialize_cursor_data(*bytes); !parsed) return std::unexpected(parsed.error());
  if (auto written = platform::write_file_atomically(cursor_data_path(project), *bytes); !written)
    return std::unexpected(written.error().message);
  return {};
}

}  // namespace

void VideoEditorWindow::pick_image(PickedImage target) {
  if (dialog_open_) return;
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  pick_background_image(this).then(this, [self, target](std::optional<std::string> chosen) {
    if (self) self->image_picked(target, chosen_path(chosen));
  });
}

void VideoEditorWindow::pick_wallpaper_image() {
  pick_image(PickedImage::Wallpaper);
}

void VideoEditorWindow::pick_first_frame_image() {
  pick_image(PickedImage::FirstFrame);
}

void VideoEditorWindow::pick_custom_cursor() {
  pick_image(PickedImage::CustomCursor);
}

void VideoEditorWindow::pick_cursor_data() {
  if (!project_path_ || dialog_open_) return;
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  open_file_dialog({.mode = FileDialogMode::Open,
                    .title = "Import Cursor Data",
                    .filters = {FileFilter{"Cursor data", {"*.json"}}},
                    .directory = {},
                    .suggested_name = {}},
                   this)
      .then(this, [self](std::optional<std::string> chosen) {
        if (self) self->import_cursor_file(chosen_path(chosen));
      });
}

void VideoEditorWindow::pick_music() {
  if (!project_path_ || dialog_open_) return;
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  open_file_dialog({.mode = FileDialogMode::Open,
                    .title = "Add Music",
                    .filters = {FileFilter{"Audio Files", {"*.mp3", "*.m4a", "*.wav", "*.aac", "*.ogg"}}},
                    .directory = {},
                    .suggested_name = {}},
                   this)
      .then(this, [self, start = playhead_](std::optional<std::string> chosen) {
        if (self) self->add_music(start, chosen_path(chosen));
      });
}

void VideoEditorWindow::add_music(double start, const std::optional<std::filesystem::path>& picked) {
  if (!picked || !project_path_) {
    dialog_open_ = false;
    sync_widgets();
    return;
  }
  // A long file takes seconds to decode: the window stays responsive, and no other dialog or close
  // comes between the choice and the new track.
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, project = *project_path_, file = *picked, start] {
    auto stored = store_music_file(project, file, media_audio_tools().decode);
    post_to_main_thread([self, start, stored = std::move(stored)] {
      if (self) self->music_stored(start, stored);
    });
  });
}

void VideoEditorWindow::music_stored(double start, const std::expected<StoredMusic, std::string>& stored) {
  dialog_open_ = false;
  if (!stored) {
    if (context_.notifier) show_notification_owned(*context_.notifier, "Could not add music", stored.error());
    sync_widgets();
    return;
  }
  MusicTrack track = new_music_track(state().music_tracks, *stored, start);
  if (const auto music = project_path_ ? music_folder_path(*project_path_) : std::nullopt)
    preview_audio_->forget_decoded(*music / stored->file_name);
  selected_item_id_ = track.id;
  edits_->commit_edit([&](VideoEditorState& s) { s.music_tracks.push_back(std::move(track)); });
  sync_widgets();
}

void VideoEditorWindow::image_picked(PickedImage target, const std::optional<std::filesystem::path>& picked) {
  dialog_open_ = false;
  if (!picked) {
    sync_widgets();
    return;
  }
  std::optional<std::string> text = stored_path_text(*picked);
  if (!text) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "Import failed",
                              "The file's name is not valid UTF-8 text and cannot be stored.");
    }
    sync_widgets();
    return;
  }
  // Only the path is stored, but what the preview would refuse to read is told now. Opened without
  // blocking: a FIFO or a device is refused at once.
  auto file = platform::InputFile::open_regular(*picked);
  if (!file || file->size() > platform::kMaxImageFileBytes) {
    if (context_.notifier) {
      show_notification_owned(
          *context_.notifier, "Import failed",
          file ? fmt::format("{} is larger than {} MiB", picked->string(), platform::kMaxImageFileBytes >> 20)
               : file.error().message);
    }
    sync_widgets();
    return;
  }
  // A picture no decoder would take is refused from its header, before the preview ever reads it.
  if (const auto size = platform::read_image_header_size(picked->string())) {
    if (auto fits = platform::check_image_dimensions(size->width, size->height); !fits) {
      if (context_.notifier) {
        show_notification_owned(*context_.notifier, "Import failed",
                                fmt::format("{}: {}", picked->string(), fits.error().message));
      }
      sync_widgets();
      return;
    }
  }
  switch (target) {
    case PickedImage::Wallpaper:
      set_background_image(std::move(*text));
      break;
    case PickedImage::FirstFrame:
      set_first_frame_image(std::move(*text));
      break;
    case PickedImage::CustomCursor:
      set_custom_cursor_image(std::move(*text));
      break;
  }
  sync_widgets();
}

void VideoEditorWindow::set_first_frame_image(std::string path_text) {
  edits_->commit_edit([&](VideoEditorState& s) {
    s.first_frame.image_data = std::move(path_text);
    s.first_frame.enabled = true;
  });
}

void VideoEditorWindow::set_custom_cursor_image(std::string path_text) {
  edits_->commit_edit(
      [&](VideoEditorState& s) { s.cursor_style.custom_cursor_image = std::move(path_text); });
}

void VideoEditorWindow::remove_custom_cursor() {
  edits_->commit_edit([](VideoEditorState& s) { s.cursor_style.custom_cursor_image.reset(); });
}

void VideoEditorWindow::remove_first_frame() {
  edits_->commit_edit([](VideoEditorState& s) {
    s.first_frame.image_data.reset();
    s.first_frame.enabled = false;
  });
}

void VideoEditorWindow::import_cursor_file(const std::optional<std::filesystem::path>& picked) {
  if (!picked || !project_path_) {
    dialog_open_ = false;
    sync_widgets();
    return;
  }
  // Read off the UI thread; no other dialog or close comes before the outcome.
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, notifier = context_.notifier, project = *project_path_, file = *picked] {
    auto replaced = replace_cursor_data(project, file);
    post_to_main_thread([self, notifier, replaced = std::move(replaced)] {
      if (notifier) {
        if (replaced)
          show_notification_owned(*notifier, "Cursor data imported", "The cursor track was replaced.");
        else
          show_notification_owned(*notifier, "Import failed", replaced.error());
      }
      if (self) self->data_imported(replaced.has_value());
    });
  });
}

void VideoEditorWindow::start_desktop_wallpaper_load(bool apply) {
  if (!platform_supports(Capability::DesktopWallpaper)) return;
  desktop_thumbnail_.reset();
  desktop_thumbnail_state_ = DesktopThumbnail::Loading;
  std::optional<VideoWallpaperSettings> asked;
  if (apply) asked = state().wallpaper;
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, daemon = context_.state.daemon, asked = std::move(asked)]() mutable {
    std::optional<DesktopWallpaper> load = load_desktop_wallpaper(std::move(daemon), kWallpaperTile);
    post_to_main_thread([self, load = std::move(load), asked = std::move(asked)]() mutable {
      if (!self) return;
      if (load) self->desktop_wallpaper_ = load->value;
      self->desktop_thumbnail_.reset();
      if (load && load->image && load->image->image) self->desktop_thumbnail_ = *load->image->image;
      self->desktop_thumbnail_state_ =
          self->desktop_thumbnail_ ? DesktopThumbnail::Loaded : DesktopThumbnail::Failed;
      // A wallpaper the user changed meanwhile stays as chosen.
      if (asked && *asked == self->state().wallpaper && self->desktop_wallpaper_)
        self->apply_desktop_wallpaper();
      self->sync_widgets();
    });
  });
}

void VideoEditorWindow::apply_desktop_wallpaper() {
  if (!desktop_wallpaper_) return;
  set_background_image(*desktop_wallpaper_);
}

}  // namespace kestrova
