// The history window's loading, thumbnails, item buttons, hover, selection, keys and closing.

#include "app/windows/history/history_window.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainterPath>
#include <QPixmap>

#include "app/runtime/main_thread.h"
#include "app/ui/window_chrome.h"
#include "app/windows/history/history_window_internal.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::history_detail {
namespace {

// Thumbnails kept decoded for painting: a few screens' worth (about 200 KB each).
constexpr std::size_t kDecodedThumbnailsKept = 128;

}  // namespace

// The callback holds a QPointer, which turns null when the window is destroyed, so a result that
// comes too late is dropped.
void HistoryWindow::start_loading() {
  QPointer<HistoryWindow> self(this);
  load_history_task(store_, this, [self](std::vector<HistoryItem> items) {
    if (self) self->apply_history(std::move(items));
  });
}

void HistoryWindow::apply_history(std::vector<HistoryItem> items) {
  // Lets one result through: a closed window or one already loaded keeps what it has.
  if (closed_ || !loading_) return;
  // This replaces the vector the model points into, so the model must not be read until refresh()
  // at the end has renewed its pointers.
  state_.items = std::move(items);
  loading_ = false;
  now_ms_ = wall_clock_ms();
  state_.selected_index = 0;
  std::vector<HistoryThumbnailRequest> requests;
  for (const HistoryItem& item : state_.items) {
    // Only items without a cache entry are requested, and with none to request no background job
    // is started.
    if (!thumbnail_cache_.contains(item.id)) {
      requests.push_back(HistoryThumbnailRequest{item.id, item.original_path, item.type, {}});
    }
  }
  if (!requests.empty()) {
    // The window holds the handle and the job gets only a weak_ptr to it. Resetting pending_task_
    // therefore expires the job's copy, which tells it to stop.
    pending_task_ = new_thumbnail_job_handle();
    std::weak_ptr<const int> job_end = pending_task_;
    // A 4K screenshot takes a good part of a second to decode: several at once, each shown when made.
    // One CPU is left to the main thread.
    const unsigned workers = std::clamp(platform::available_parallelism(), 2u, 5u) - 1;
    // The clamp above gives 1 worker on one or two CPUs, 3 on four, and 4 on five or more. The
    // lambda is mutable so that the request list can be moved on instead of copied.
    run_in_background([self = QPointer<HistoryWindow>(this), config = config_dir_,
                       requests = std::move(requests), job_end, workers]() mutable {
      generate_history_thumbnails_in_batches(
          config, std::move(requests), job_end, workers, [self](std::vector<HistoryThumbnailRequest> batch) {
            // The window belongs to the main thread: it is looked at only there.
            post_to_main_thread([self, batch = std::move(batch)]() mutable {
              if (self) self->apply_thumbnails(std::move(batch));
            });
          });
      // The handle is dropped on the main thread, like every other change to pending_task_, so it
      // needs no lock.
      post_to_main_thread([self = std::move(self)] {
        if (self) self->pending_task_.reset();
      });
    });
  }
  context_.trace.line("history", fmt::format("loaded {}", state_.items.size()));
  refresh();
}

void HistoryWindow::apply_thumbnails(std::vector<HistoryThumbnailRequest> results) {
  // A batch may have been posted before the window closed; storing it would refill the cache that
  // close_window() has emptied.
  if (closed_) return;
  for (HistoryThumbnailRequest& result : results) thumbnail_cache_[result.id] = std::move(result.result);
  context_.trace.line("history", fmt::format("thumbnails {}", thumbnail_cache_.size()));
  // What is listed stays as it is: only the cards repaint, and the spinners stop once none waits.
  const bool pending = std::ranges::any_of(
      state_.items, [&](const HistoryItem& item) { return !thumbnail_cache_.contains(item.id); });
  // Only the presence of an entry counts, not what it holds. With no items at all nothing is
  // pending, so the timer stops as well.
  if (!pending) spinner_timer_->stop();
  list_->viewport()->update();
}

// Returns a QPixmap by value, which is cheap because Qt shares the pixels between copies. Like all
// pixmap work it belongs on the main thread.
QPixmap HistoryWindow::thumbnail_pixmap(const std::filesystem::path& path) const {
  auto found = pixmaps_.find(path);
  if (found != pixmaps_.end()) return found->second;
  // Decoded as cards come into view; a long scroll through thousands starts the cache over rather than
  // keep every one.
  if (pixmaps_.size() >= kDecodedThumbnailsKept) pixmaps_.clear();
  QPixmap pixmap(QString::fromStdString(path.string()));  // a small JPEG of ours
  // A file that cannot be read gives a null pixmap, and that is kept too, so it is not tried again
  // at each repaint. With 128 entries held, the next new path empties the map and starts again at
  // one.
  pixmaps_.emplace(path, pixmap);
  return pixmap;
}

// Works out which buttons an item shows and where. Only the hovered item and the visibly selected
// one have any, so up to two items can show buttons at once.
std::vector<PlacedButton> HistoryWindow::buttons_for(const HistoryItem& item, int row,
                                                     const QRectF& r) const {
  const bool selected = state_.selection_shown && state_.selected_index == static_cast<std::size_t>(row);
  if (!selected && !hovered(item)) return {};
  const bool polish = polish_offered_ && item.type == HistoryItemKind::Screenshot;
  std::vector<ItemButton> kinds;
  std::vector<PlacedButton> out;
  if (state_.list_layout) {
    const HistoryRowLayout layout = history_row_layout(content_width(), polish);
    if (layout.row_end_buttons) {
      if (layout.polish_button) kinds.push_back(ItemButton::Polish);
      kinds.push_back(ItemButton::Reveal);
      kinds.push_back(ItemButton::Delete);
      // Each button takes 24 px plus a 4 px gap, and the final + 4 removes the gap after the last
      // one. With the right edge at 500 and three buttons, x = 500 - 8 - 84 + 4 = 412; they start
      // at 412, 440 and 468, and the last ends at 492, 8 px from the edge.
      double x = r.right() - 8 - 28.0 * static_cast<double>(kinds.size()) + 4;
      for (ItemButton kind : kinds) {
        out.push_back({kind, QRectF(x, r.center().y() - 12, 24, 24)});
        x += 28;
      }
    } else {
      // Without room at the row's end the buttons sit at its top left instead, and Polish is left
      // out.
      double x = r.left() + 8 + 2;
      for (ItemButton kind : {ItemButton::Reveal, ItemButton::Delete}) {
        out.push_back({kind, QRectF(x, r.top() + 8 + 2, 24, 24)});
        x += 28;
      }
    }
    return out;
  }
  const GridColumns grid = columns();
  const double inset = grid.count == 1 ? 8 : 4;
  // Three buttons need 3 * 28 - 4 = 80 px, so with an inset of 4 a card must be at least 84 px
  // wide to offer Polish.
  if (polish && r.width() >= inset + 80) kinds.push_back(ItemButton::Polish);
  kinds.push_back(ItemButton::Reveal);
  kinds.push_back(ItemButton::Delete);
  double x = r.right() - inset - 28.0 * static_cast<double>(kinds.size()) + 4;
  for (ItemButton kind : kinds) {
    out.push_back({kind, QRectF(x, r.top() + 4, 24, 24)});
    x += 28;
  }
  return out;
}

// Handles both the start and the end of a hover. If item B's start arrives before item A's end, B
// is already stored, and A's end must not clear it.
void HistoryWindow::set_hovered_item(const std::string& id, bool hovered) {
  std::optional<std::string> next;
  if (hovered) {
    next = id;
  } else if (hovered_item_id_ != id) {
    return;  // a late end of the previous item's hover
  }
  // Repeated reports for the same item cause no repaint.
  if (next == hovered_item_id_) return;
  hovered_item_id_ = std::move(next);
  list_->viewport()->update();
}

void HistoryWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Asked before the items are laid out again, since their positions change then. A selection the
  // user had scrolled away from is not pulled back into view.
  const bool keep = selection_in_view();
  list_->doItemsLayout();
  if (keep) scroll_to_selection();
}

bool HistoryWindow::selection_in_view() const {
  if (!state_.selection_shown) return false;
  const QModelIndex index = model_->index(static_cast<int>(state_.selected_index));
  // An empty list, or a selection past its end, has no valid index and counts as out of view.
  if (!index.isValid()) return false;
  const QRect rect = list_->visualRect(index);
  // An item that shows only in part is enough.
  return rect.bottom() > 0 && rect.top() < list_->viewport()->height();
}

void HistoryWindow::scroll_to_selection() {
  const QModelIndex index = model_->index(static_cast<int>(state_.selected_index));
  if (index.isValid()) list_->scrollTo(index, QAbstractItemView::EnsureVisible);
}

// A real move scrolls and repaints. Any other result except None changes only how the selection
// looks, so it repaints without scrolling.
void HistoryWindow::move_selection(std::int64_t step) {
  const auto move = state_.move_selection(step);
  if (move == HistoryViewState::Move::Moved) scroll_to_selection();
  if (move != HistoryViewState::Move::None) list_->viewport()->update();
}

// Counts among the items now listed, not all that are loaded. Null when the index is past the end,
// which covers index 0 of an empty list.
const HistoryItem* HistoryWindow::visible_item(std::size_t index) const {
  const auto visible = state_.visible_items();
  return index < visible.size() ? visible[index] : nullptr;
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
  if (menu_open_ || closed_) return;
  // In the grid, up and down jump a whole line of cards: with 4 columns, Down goes from item 2 to
  // item 6. In the list, all four directions move by one.
  const std::int64_t column_step = state_.list_layout ? 1 : columns().count;
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_K:
      move_selection(-column_step);
      break;
    case Qt::Key_Down:
    case Qt::Key_J:
      move_selection(column_step);
      break;
    case Qt::Key_Left:
    case Qt::Key_H:
      move_selection(-1);
      break;
    case Qt::Key_Right:
    case Qt::Key_L:
      move_selection(1);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      open_item(state_.selected_index);
      break;
    case Qt::Key_Backspace:
    case Qt::Key_D:
      delete_item(state_.selected_index);
      break;
    case Qt::Key_Escape:
    case Qt::Key_Q:
      close_window();
      break;
    default:
      // Unhandled keys go to the base class, and the return skips accept() so that its decision
      // stands.
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

bool HistoryWindow::event(QEvent* event) {
  // The check runs in a later turn of the event loop. With the window as the timer's context, it
  // is dropped if the window is destroyed first.
  if (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::WindowActivate) {
    // After Qt has settled which window is active.
    QTimer::singleShot(0, this, [this] { close_if_inactive(); });
  }
  return QWidget::event(event);
}

// Tests the state at the time it runs, not when the focus event came, so a window that has
// regained focus stays open. An item menu or the clear question can take the focus without closing
// the window behind it.
void HistoryWindow::close_if_inactive() {
  if (close_held_ || closed_ || polishing_) return;
  if (isActiveWindow() || menu_open_ || clear_question_) return;
  context_.trace.line("history", "deactivated");
  close_window();
}

void HistoryWindow::reveal() {
  // Shaped first, then shown and activated, then armed: a window that never became active closes.
  QTimer::singleShot(0, this, [this] {
    // The mask is cut from the window's current size, so this waits one turn of the event loop for
    // the size to settle.
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 3, 3);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    QTimer::singleShot(16, this, [this] {
      set_window_cloaked(*this, false);
      show_window_uncloaked(*this, true);  // activates it at the latest user event time
      setFocus();
      QTimer::singleShot(16, this, [this] {
        // Focus changes before this point were ignored, so the window checks now whether it is
        // active instead of waiting for an event that has already passed.
        close_held_ = false;
        if (!isActiveWindow()) {
          // The window manager may take a moment to hand over the focus.
          QTimer::singleShot(250, this, [this] { close_if_inactive(); });
        }
      });
    });
  });
}

void HistoryWindow::close_window() {
  if (closed_) return;
  // Set before anything is closed, because closing the question or the window can change the focus
  // and lead back here.
  closed_ = true;
  if (QWidget* question = clear_question_.data()) {
    clear_question_ = nullptr;
    question->close();  // unanswered: nothing is deleted
  }
  // Stops the thumbnail job before the caches are emptied.
  pending_task_.reset();
  thumbnail_cache_.clear();
  pixmaps_.clear();
  (void)context_.windows.take(WindowKind::History);
  context_.trace.line("history", "closed");
  close();
  // Comes last so that the memory of the emptied caches can be given back too.
  platform::trim_process_memory();
}

// Writes only the history section; the rest of the settings stays as it is.
void HistoryWindow::save_view_preferences() {
  update_settings(context_.state.settings,
                  [&](SettingsConfig& config) { state_.write_preferences(config.history); });
}

}  // namespace kestrova::history_detail
