// The history window's item actions (open, Polish, show in folder, delete), clearing and item menu.

#include "app/windows/history/history_window.h"

#include <QIcon>
#include <QMenu>
#include <QWindow>

#include "app/history/history_deletion.h"
#include "app/render/clipboard_png.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/ui/confirmation_window.h"
#include "app/ui/window_chrome.h"
#include "app/windows/history/history_window_internal.h"

namespace kestrova::history_detail {

// Opens a video or a screenshot by different routes. A video closes this window at once; a
// screenshot keeps it open until the editor reports that it opened. A running Polish, deletion or
// clearing blocks both.
void HistoryWindow::open_item(std::size_t index) {
  if (closed_ || opening_editor_ || polishing_ || status_message_) return;
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  // Copied, because the path is needed after the window has closed and the item may be gone with
  // it.
  std::string path = item->original_path;
  if (item->type != HistoryItemKind::Screenshot) {
    close_window();
    AppContext& context = context_;
    // Runs from the event loop with the application as its context object and captures no window,
    // so closing this one cannot cancel the call.
    QTimer::singleShot(0, context.app, [&context, path = std::move(path)] {
      context.services.open_video_editor(context, path);
    });
    return;
  }
  if (!context_.services.open_history_editor) return;
  opening_editor_ = true;
  QPointer<HistoryWindow> self(this);
  // The first callback tells the loader whether the result is still wanted, the second receives
  // it. If opening fails, only the flag is cleared and the window stays usable.
  context_.services.open_history_editor(
      context_, std::move(path), this, [self] { return self && !self->closed_; },
      [self](bool opened) {
        if (!self) return;
        self->opening_editor_ = false;
        if (opened) self->close_window();
      });
}

// Renders the screenshot with the default wallpaper preset in the background and leaves the result
// to finish_polish(). Videos are ignored.
void HistoryWindow::polish_item(std::size_t index) {
  if (closed_ || opening_editor_ || polishing_ || status_message_) return;
  const HistoryItem* item = visible_item(index);
  if (item == nullptr || item->type != HistoryItemKind::Screenshot) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  const auto& id = settings.wallpaper.default_preset_id;
  auto preset = std::ranges::find_if(settings.wallpaper.presets,
                                     [&](const WallpaperPreset& p) { return id && p.id == *id; });
  // Reached when no default is set or its id matches no preset. Leaving before polishing_ is set
  // matters, as only finish_polish() clears it again.
  if (preset == settings.wallpaper.presets.end()) return;
  polishing_ = true;
  update_chrome();
  const double scale = windowHandle() != nullptr ? windowHandle()->devicePixelRatio() : 1.0;
  // The worker gets its own copies of the path and the preset, so later changes to the list or
  // settings do not affect a running Polish.
  run_in_background([self = QPointer<HistoryWindow>(this), path = item->original_path, preset = *preset,
                     scale, caches = context_.state.render_caches]() mutable {
    auto png = prepare_clipboard_image(path, preset, scale, *caches);
    // The window belongs to the main thread: it is looked at only there.
    post_to_main_thread([self = std::move(self), png = std::move(png)]() mutable {
      if (self) self->finish_polish(std::move(png));
    });
  });
}

// The flag is cleared before anything else so that a window that stays open accepts actions again.
// Once closed, the picture is dropped and the clipboard left alone; after a failure,
// update_chrome() takes the "Polishing…" line away.
void HistoryWindow::finish_polish(std::expected<std::string, std::string> png) {
  polishing_ = false;
  if (closed_) return;
  if (!png) {
    context_.trace.line("history", "polish failed");
    if (context_.notifier) show_notification_with_detail(*context_.notifier, "Copy failed", png.error());
    update_chrome();
    return;
  }
  write_clipboard_png(std::move(*png));
  context_.trace.line("history", "polish copied");
  close_window();
}

void HistoryWindow::reveal_item(std::size_t index) {
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  context_.trace.line("history", fmt::format("reveal {}", item->original_path));
  reveal_in_folder(item->original_path);
  list_->viewport()->update();
}

void HistoryWindow::delete_item(std::size_t index) {
  if (!is_idle()) return;
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  // The message is also the lock: open_item() and polish_item() refuse to start while one is set.
  // Each path through the callback below must therefore reset it.
  status_message_ = "Deleting capture…";
  update_chrome();
  QPointer<HistoryWindow> self(this);
  // The id is captured by value because the item pointer leads into a list that may change before
  // the outcome arrives.
  delete_history_item_task(store_, this, item->id, [self, id = item->id](HistoryDeleteOutcome outcome) {
    if (!self) return;
    const DeletionNotices result = history_delete_notices(outcome, DeletionSource::HistoryWindow, false);
    self->show_notices(result.notices);
    self->status_message_.reset();
    // A failed deletion leaves the capture in the list. After a successful one the list is
    // shorter: with five captures and the last selected, index 4 would point past the remaining
    // four.
    if (result.deleted) {
      self->thumbnail_cache_.erase(id);
      std::erase_if(self->state_.items, [&](const HistoryItem& i) { return i.id == id; });
      self->state_.clamp_selection();
    }
    self->context_.trace.line("history", fmt::format("delete {} {}", id, result.deleted ? "done" : "failed"));
    self->refresh();
  });
}

void HistoryWindow::clear_all() {
  if (!is_idle()) return;
  // Every capture's files leave the disk for good: say how many, and go on only when confirmed.
  const std::size_t count = state_.items.size();
  QPointer<HistoryWindow> self(this);
  // The count comes from all captures, not the visible ones: with the Videos filter on,
  // screenshots are counted too.
  clear_question_ = open_confirmation_window(
      "history-clear-confirmation",
      {.title = "Clear History",
       .message = count == 1 ? std::string("Delete 1 capture? Its files are removed from disk and cannot be "
                                           "recovered.")
                             : fmt::format("Delete all {} captures? Their files are removed from disk and "
                                           "cannot be recovered.",
                                           count),
       .confirm_label = "Delete All",
       .primary = false},
      [self](bool confirmed) {
        if (!self || self->closed_) return;
        if (QWidget* question = self->clear_question_.data()) {
          // The flyout asks for the focus back once the question is gone; the focus the question takes
          // with it closes nothing meanwhile.
          self->close_held_ = true;
          connect(question, &QObject::destroyed, self, [self] {
            show_window_uncloaked(*self, true);
            self->close_held_ = false;
          });
          self->clear_question_ = nullptr;
          question->close();
        }
        if (confirmed) self->start_clear();
      });
  context_.trace.line("history", fmt::format("clear asks {}", count));
}

// Checks for idleness again, since the question stayed open for a while after clear_all() checked.
// An error leaves the list as it was.
void HistoryWindow::start_clear() {
  if (!is_idle()) return;
  status_message_ = "Clearing history…";
  update_chrome();
  QPointer<HistoryWindow> self(this);
  clear_history_task(store_, this, [self](std::expected<HistoryClearOutcome, platform::IoError> outcome) {
    if (!self) return;
    self->show_notices(history_clear_notices(outcome));
    self->status_message_.reset();
    if (outcome) {
      std::map<std::string, HistoryThumbnailEntry> kept_cache;
      // Some captures may survive the clearing. Only their thumbnails move to the new cache, so
      // they need not be made again; this must happen before kept is moved into the state.
      for (const HistoryItem& item : outcome->kept) {
        if (auto found = self->thumbnail_cache_.find(item.id); found != self->thumbnail_cache_.end())
          kept_cache.insert(*found);
      }
      self->thumbnail_cache_ = std::move(kept_cache);
      self->state_.items = std::move(outcome->kept);
      self->state_.selected_index = 0;
    }
    self->refresh();
  });
}

void HistoryWindow::open_settings() {
  close_window();
  AppContext& context = context_;
  QTimer::singleShot(0, context.app, [&context] {
    context.services.dispatch_capture_action(context, TrayIntent::OpenSettings, IntentEvent{});
  });
}

// The menu entries carry the row and not the item, so each action looks the item up again and does
// nothing if the row is gone.
void HistoryWindow::show_item_menu(std::size_t index, QPoint global) {
  const HistoryItem* item = visible_item(index);
  if (item == nullptr) return;
  QMenu menu(this);
  menu.setObjectName("history-item-menu-" + QString::fromStdString(item->id));
  const bool screenshot = item->type == HistoryItemKind::Screenshot;
  const QColor ink = palette_color(1);
  const auto entry_icon = [&](std::string_view name) { return tinted_icon(name, 14, ink); };
  menu.addAction(entry_icon(screenshot ? "pencil" : "film"),
                 screenshot ? "Open in Editor" : "Open in Video Editor", this,
                 [this, index] { open_item(index); });
  if (screenshot && polish_offered_)
    menu.addAction(entry_icon("wallpaper"), "Polish", this, [this, index] { polish_item(index); });
  menu.addAction(entry_icon("folder-open"), "Show in Folder", this, [this, index] { reveal_item(index); });
  menu.addSeparator();
  menu.addAction(entry_icon("trash-2"), "Delete", this, [this, index] { delete_item(index); });
  // exec() runs its own event loop and the menu takes the activation, so the flag must be set
  // around it to keep the window from closing as inactive.
  menu_open_ = true;
  menu.exec(global);
  menu_open_ = false;
  // Closing the menu hands the activation back; a click elsewhere left the window inactive.
  QTimer::singleShot(0, this, [this] { close_if_inactive(); });
}

void HistoryWindow::show_notices(const std::vector<Notice>& notices) {
  if (!context_.notifier) return;
  for (const Notice& notice : notices) show_notification(*context_.notifier, notice.title, notice.message);
}

}  // namespace kestrova::history_detail
