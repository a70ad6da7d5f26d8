// The capture preview's card commands: copy, edit, reveal, delete, upload, video copy, the display menu.
#include "app/windows/capture_preview/capture_preview_window.h"

#include <algorithm>
#include <atomic>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "app/cloud/cloud_upload.h"
#include "app/context/app_context.h"
#include "app/history/history_deletion.h"
#include "app/history/history_store.h"
#include "app/history/history_tasks.h"
#include "app/render/clipboard_png.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/ui/menu_host.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "app/video/export_rules.h"
#include "app/video/state_file.h"
#include "app/video_jobs/export_job.h"
#include "app/windows/capture_preview/capture_preview_window_internal.h"
#include "common/sync/thread_check.h"
#include "platform/fs/read_regular_file.h"

namespace kestrova {

using capture_preview_detail::default_preset;
using capture_preview_detail::preview_displays;

using namespace std::chrono_literals;

// The work goes in three steps: checks on the main thread, the PNG on a background thread, then
// the clipboard write back on the main thread. `polish` only adds the default preset; when there
// is none the call does nothing. Settings are read once here, so a change made while the job runs
// does not reach it.
void CapturePreviewWindow::copy_card(std::uint64_t id, bool polish) {
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  std::optional<WallpaperPreset> preset;
  if (polish) {
    preset = default_preset(settings);
    if (!preset) return;
  }
  // One picture copy at a time for the whole preview, not for each card: a second request is
  // dropped, not queued. A recording's copy sets `transferring` instead, so it does not count
  // here.
  if (std::ranges::any_of(cards_, &PreviewCard::copying)) return;
  PreviewCard* card = find_card(id);
  if (card == nullptr || card->is_video || !card->shown() || card->busy()) return;
  card->copying = true;
  update();
  // The window deletes itself on closing, possibly while the job runs. The pointer then turns
  // null, and it is dereferenced only after a check on the main thread.
  QPointer<CapturePreviewWindow> self(this);
  // Read here because a widget must not be touched from the background thread.
  const double scale = devicePixelRatioF();
  run_in_background([self, id, path = card->path, preset, scale, caches = context_.state.render_caches] {
    auto png = std::make_shared<std::expected<std::string, std::string>>(
        prepare_clipboard_image(path, preset, scale, *caches));
    post_to_main_thread([self, id, png] {
      if (!self) return;
      // Looked up again by id, as cards may have been added or removed meanwhile and the earlier
      // pointer may no longer be valid.
      PreviewCard* c = self->find_card(id);
      if (c == nullptr) return;
      // Cleared before the check for a leaving card: such a card stays in `cards_` for a while,
      // and its flag would block the copies of every other card.
      c->copying = false;
      // A card pushed out meanwhile leaves the clipboard alone.
      if (!c->shown()) return;
      if (!*png) {
        show_notification_owned(*self->context_.notifier, "Copy failed", png->error());
        self->update();
        return;
      }
      write_clipboard_png(std::move(**png));
      self->context_.trace.line("preview", "copied");
      self->dismiss_card(id, 1);
    });
  });
}

void CapturePreviewWindow::open_card_in_editor(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown() || card->busy()) return;
  // Kind and path are taken out first, so nothing below reads the card once it has been told to
  // leave.
  const bool video = card->is_video;
  const std::string path = card->path.string();
  dismiss_card(id, 1);
  if (video) {
    if (context_.services.open_video_editor) context_.services.open_video_editor(context_, path);
  } else if (context_.services.open_image_editor) {
    context_.services.open_image_editor(context_, path, true);
  }
}

// Looser than the other commands: a card that is leaving, saving, copying or uploading can still
// be revealed. Only a running deletion stops it, since the file may vanish at that moment.
void CapturePreviewWindow::reveal_card(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card != nullptr && !card->deleting) reveal_in_folder(card->path.string());
}

// `deleting` makes the card busy until the history task reports back, which keeps a copy, an edit
// or a second delete from starting on a file that is going away.
void CapturePreviewWindow::begin_delete(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown() || card->busy()) return;
  card->deleting = true;
  update();
  QPointer<CapturePreviewWindow> self(this);
  const HistoryItemKind kind = card->is_video ? HistoryItemKind::Video : HistoryItemKind::Screenshot;
  const DeletionSource source =
      card->is_video ? DeletionSource::PreviewRecording : DeletionSource::PreviewScreenshot;
  run_history_task(
      app_history_store(context_), this,
      [path = card->path, kind](HistoryStore& store) { return store.delete_history_path(path, kind); },
      [self, id, source](HistoryDeleteOutcome outcome) {
        if (!self) return;
        const DeletionNotices result = history_delete_notices(outcome, source, false);
        // Shown before the card is looked up, so the outcome is told even if the card has left in
        // the meantime.
        for (const Notice& notice : result.notices)
          show_notification_owned(*self->context_.notifier, notice.title, notice.message);
        PreviewCard* c = self->find_card(id);
        if (c == nullptr) return;
        // If the file was not deleted, the card stays and takes commands again.
        c->deleting = false;
        if (result.deleted) {
          self->dismiss_card(id, 1);
        } else {
          self->update();
        }
      });
}

void CapturePreviewWindow::begin_upload(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || card->transferring || card->deleting || card->copying || card->copied_at) return;
  card->transferring = true;
  // Makes a countdown that is already running out of date, so the card does not leave by time
  // during the upload. The failure path starts a new one.
  ++*card->generation;
  update();
  QPointer<CapturePreviewWindow> self(this);
  const CloudConfig cloud = settings_snapshot(context_.state.settings).cloud;
  // Held on its own because the result is reported even after the window has closed, when
  // `context_` can no longer be reached through `self`.
  std::shared_ptr<Notifier> notifier = context_.notifier;
  run_in_background([self, id, path = card->path, cloud, notifier] {
    auto link = std::make_shared<std::expected<std::string, std::string>>(upload_file_to_cloud(cloud, path));
    post_to_main_thread([self, id, link, notifier] {
      if (!*link) {
        show_notification_owned(*notifier, "Upload failed", link->error());
        if (!self) return;
        if (PreviewCard* c = self->find_card(id)) {
          c->transferring = false;
          self->update();
          self->schedule_auto_dismiss(id);
        }
        return;
      }
      // The picture is public now: the link goes to the clipboard whether its card is still here or not.
      write_clipboard_text(**link);
      notify_link_copied(*notifier);
      if (!self) return;
      PreviewCard* c = self->find_card(id);
      if (c == nullptr) return;
      c->transferring = false;
      // Takes over from `transferring` in keeping `busy()` true, so no copy, edit or delete starts
      // in the 800 ms before the card leaves.
      c->copied_at = PreviewClock::now();
      self->update();
      // The window is the timer's context object, so the timer dies with it and `self` needs no
      // check inside.
      QTimer::singleShot(800ms, self.data(), [self, id] { self->dismiss_card(id, 1); });
    });
  });
}

// Touches no window or card: everything it needs is read from the project folder, and progress and
// cancelling pass through `report`. That is what lets it run on a background thread.
std::expected<std::filesystem::path, std::string> export_recording_copy(const std::filesystem::path& project,
                                                                        const RecordingCopyProgress& report) {
  LoadedEditorState loaded = load_editor_state(project);
  if (loaded.refused) return std::unexpected(*loaded.refused);
  // Must come before the job is built, since the format is read from the state that is moved into
  // it.
  std::filesystem::path output = default_export_path(project, loaded.state.export_settings.format);
  ExportJob job{.state = std::move(loaded.state), .project_path = project, .output_path = std::move(output)};
  // Only `loaded.state` was moved from; `camera_segments_stored` is a separate member and still
  // holds its value.
  auto exported = export_video(std::move(job), loaded.camera_segments_stored,
                               {.progress = report.progress, .should_cancel = report.cancelled});
  if (!exported) return std::unexpected(export_stop_text(exported.error()));
  return std::move(*exported);
}

void CapturePreviewWindow::begin_video_copy(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->is_video || !card->shown() || card->busy()) return;
  card->transferring = true;
  ++*card->generation;  // the auto-dismiss waits for the copy's end
  // Made anew for each export and shared with the job, so both values stay valid for it even if
  // the card is removed first.
  card->export_cancel = std::make_shared<std::atomic<bool>>(false);
  card->export_progress = std::make_shared<std::atomic<std::uint32_t>>(0);
  context_.trace.line("preview", "export-copy");
  animation_->start();
  update();
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, exporter = exporter_, project = card->path, cancel = card->export_cancel,
                     counter = card->export_progress] {
    // The callbacks run on the export's thread and touch only the two atomics, never the card.
    // Progress is kept in thousandths, so a half-finished export is stored as 500.
    const RecordingCopyProgress report{
        .progress = [counter](float f) { counter->store(export_progress_count(f)); },
        .cancelled = [cancel] { return cancel->load(); },
    };
    auto outcome = exporter(project, report);
    const bool cancelled = cancel->load();
    // A cancel that came as the export finished still wins: nothing reaches the clipboard.
    if (cancelled && outcome) {
      std::error_code ignored;
      std::filesystem::remove(*outcome, ignored);
    }
    post_to_main_thread([self, id, outcome = std::move(outcome), cancelled]() mutable {
      if (self) self->finish_video_copy(id, std::move(outcome), cancelled);
    });
  });
}

void CapturePreviewWindow::finish_video_copy(std::uint64_t id,
                                             std::expected<std::filesystem::path, std::string> outcome,
                                             bool cancelled) {
  PreviewCard* card = find_card(id);
  // A card that left meanwhile leaves the clipboard alone.
  if (card == nullptr) return;
  // The export's state is dropped even for a leaving card. With `export_cancel` empty, a late
  // `cancel_export` does nothing.
  card->transferring = false;
  card->export_cancel.reset();
  card->export_progress.reset();
  update();
  if (!card->shown()) return;
  if (!outcome) {
    // An error that follows a cancel goes only to the trace, as the user asked for the stop.
    if (!cancelled) show_notification_owned(*context_.notifier, "Export failed", outcome.error());
    context_.trace.line("preview", cancelled ? "export-cancelled" : "export-failed");
  } else if (!write_clipboard_file(*outcome)) {
    show_notification(*context_.notifier, "Copy failed", "could not put the recording on the clipboard");
  } else {
    context_.trace.line("preview", "recording-copied");
    card->copied_at = PreviewClock::now();
    animation_->start();
    QTimer::singleShot(800ms, this, [this, id] { dismiss_card(id, 0); });
  }
  // Success and failure both end here, because `begin_video_copy` had put the countdown out of
  // date.
  schedule_auto_dismiss(id);
}

// Only raises the flag. The export asks for it between steps, so the card stays `transferring`
// until `finish_video_copy` runs. A null `export_cancel` means no export is running.
void CapturePreviewWindow::cancel_export(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->export_cancel) return;
  card->export_cancel->store(true);
  context_.trace.line("preview", "export-cancel");
}

void CapturePreviewWindow::press_button(std::uint64_t id, CardButton button) {
  PreviewCard* card = find_card(id);
  if (card == nullptr) return;
  // The elements are worked out again at the click, so a button that has since gone or been
  // disabled does nothing.
  for (const Element& e : card_elements(*card)) {
    if (e.state.button != button) continue;
    if (!e.state.enabled) return;
    // Icon buttons have an empty label, so the trace names them by their tooltip.
    const std::string label = card_button_label(button, *card);
    context_.trace.line("preview",
                        "button " + (label.empty() ? card_button_tooltip(button, *card, "") : label));
    switch (button) {
      case CardButton::Close:
        dismiss_card(id, 1);
        break;
      case CardButton::Delete:
        begin_delete(id);
        break;
      case CardButton::Copy:
        copy_card(id, false);
        break;
      case CardButton::ShowInFolder:
        reveal_card(id);
        break;
      case CardButton::Upload:
        begin_upload(id);
        break;
      case CardButton::Display:
        toggle_display_menu(id);
        break;
      case CardButton::CopyRecording:
        begin_video_copy(id);
        break;
      case CardButton::Polish:
        copy_card(id, true);
        break;
      case CardButton::Edit:
        open_card_in_editor(id);
        break;
      case CardButton::CancelExport:
        cancel_export(id);
        break;
      // Never enabled, so the check above has already returned; they are listed to keep the switch
      // complete.
      case CardButton::Exporting:
      case CardButton::Saving:
        break;
    }
    // Leaves at once, as the command may have changed or dismissed the card.
    return;
  }
}

// ---- The display menu

bool CapturePreviewWindow::display_menu_open(const PreviewCard& card) {
  // One `menu_` serves all cards and the id tells whose it is: with "preview-display-menu-7" open,
  // this is true for card 7 alone.
  return menu_.is_open_with_id(preview_display_menu_id(card.id));
}

void CapturePreviewWindow::toggle_display_menu(std::uint64_t id) {
  const PreviewConfig config = settings_snapshot(context_.state.settings).preview;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const std::vector<PreviewDisplayRow> rows = preview_display_rows(preview_displays(), config.display_id);
  std::vector<MenuItem> items;
  // Rows and screens are paired by index, so `preview_displays` has to list displays in the order
  // of `QGuiApplication::screens()`. The shorter list ends the loop.
  for (qsizetype i = 0; i < screens.size() && static_cast<std::size_t>(i) < rows.size(); ++i) {
    MenuItem item = MenuItem::item(rows[static_cast<std::size_t>(i)].label,
                                   [this, screen = QPointer<QScreen>(screens[i])] {
                                     menu_.close();
                                     choose_preview_display(context_, screen.data());
                                   });
    item.checked = rows[static_cast<std::size_t>(i)].checked;
    items.push_back(std::move(item));
  }
  MenuOptions options;
  options.id = preview_display_menu_id(id);
  options.min_width = 184;
  options.max_width = 184;
  options.max_height = 120;
  options.offset = QPointF(24, -96);
  hide_native_tooltip(*tooltip_);
  menu_.toggle(std::move(options), std::move(items));
  // The card counts as hovered while its menu is open.
  animation_->start();
}

void CapturePreviewWindow::render_menu() {
  const MenuState::OpenMenu* open = menu_.current();
  if (open != nullptr && open->options.id) {
    menu_anchor_->setObjectName(QString::fromStdString(*open->options.id));
    for (const PreviewCard& card : cards_)
      if (preview_display_menu_id(card.id) == *open->options.id) {
        const QRectF r = card_rect(card);
        // A 24-pixel square, 8 from the card's right edge and 36 above its bottom. For a card
        // ending at (300, 200) it spans x 268 to 292 and y 140 to 164.
        menu_anchor_->setGeometry(QRectF(r.right() - 32, r.bottom() - 60, 24, 24).toRect());
      }
  }
  (void)render_menu_for(menu_, *this,
                        open != nullptr && open->options.id ? *open->options.id : std::string());
  // Done with no menu open too, so the window's shape also follows a menu that has closed.
  apply_region();
}

void choose_preview_display(AppContext& context, QScreen* screen) {
  KESTROVA_CHECK_UI_THREAD();
  // The screen may have been unplugged while the menu was open. The menu's guarded pointer is then
  // null, and the list check covers other callers before the screen is dereferenced.
  if (screen == nullptr || !QGuiApplication::screens().contains(screen)) return;
  const std::optional<std::uint32_t> id = stable_display_id(*screen);
  if (!id) return;
  // Widened to a signed 64-bit value, so even the largest id, 4294967295, stays positive.
  update_settings(context.state.settings,
                  [id](SettingsConfig& config) { config.preview.display_id = std::int64_t{*id}; });
  // Put off to the next turn of the event loop, so the menu click that led here finishes before
  // the window moves. The setting is already updated by then.
  QTimer::singleShot(0, qApp, [&context] { reposition_capture_preview(context); });
}

}  // namespace kestrova
