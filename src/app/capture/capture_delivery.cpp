/*
 * Takes a published screenshot through the history, the clipboard and the editor, with the slow
 * work in the background and the results applied on the main thread in that fixed order.
 * deliver_capture reads the settings once, shows or closes the preview, starts the needed tasks
 * and calls advance. Each task that comes back stores its result in the shared Run and calls
 * advance again, which continues from the stage it stopped at. Deliveries in flight together share
 * the history tail, the clipboard sequence and the trim notice.
 */
#include "app/capture/capture_delivery.h"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/capture/capture_files.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/trim_notice.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/notifications.h"
#include "common/sync/thread_check.h"
#include "common/text/utf8.h"
#include "platform/fs/read_file.h"
#include "platform/memory/release_memory.h"

namespace kestrova {
namespace fs = std::filesystem;

// One delivery's state; lives until its last step. Main thread only.
struct CaptureDelivery::Run {
  // Order in which results are applied, whatever order the tasks end in: a decode that ends first
  // waits in `decoded` until the history and clipboard stages are through.
  enum class Stage : std::uint8_t { History, Clipboard, Editor, Done };

  fs::path path;
  bool copy = false;
  bool editor = false;
  bool history = false;
  bool show_deletions = false;  // a trim that removes older captures says so
  std::uint64_t sequence = 0;
  std::optional<CompletionChannel::Sender> preview_done;
  // The outer optional of these results means "not back yet"; a failure is a set optional that
  // holds an error. advance waits only for the former.
  std::optional<std::expected<std::string, platform::IoError>> bytes;
  std::optional<std::expected<render::DecodedImage, render::ImageDecodeError>> decoded;
  std::optional<HistoryAddOutcome> history_outcome;
  Stage stage = Stage::History;
  std::function<void()> done;
};

DeliverySettings DeliverySettings::from(const SettingsConfig& settings) {
  return DeliverySettings{
      .capture_to_clipboard = settings.screenshot.capture_to_clipboard,
      .auto_copy_to_clipboard = settings.screenshot.auto_copy_to_clipboard,
      .show_preview = settings.screenshot.show_preview,
      .history_enabled = settings.history.enabled,
      .max_items = settings.history.max_items,
      .show_deletion_notifications = settings.general.show_deletion_notifications,
  };
}

// deliver_capture calls this while it builds the history task, so the timestamp is the start of
// the delivery and not the moment the write gets its turn in the chain.
HistoryItem screenshot_history_item(const fs::path& final_path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return HistoryItem{
      .id = capture_token(),
      .timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
      .original_path = replace_invalid_utf8(final_path.string()),
      .type = HistoryItemKind::Screenshot,
      .editor_state = std::nullopt,
      .duration = std::nullopt,
  };
}

// The window hooks are looked up in the context at each call, so one set later is still used and
// an unset one makes its step do nothing.
DeliveryServices default_delivery_services(const fs::path& config_dir) {
  return DeliveryServices{
      .close_idle_preview =
          [](AppContext& c) {
            if (c.services.close_idle_capture_preview) c.services.close_idle_capture_preview(c);
          },
      .show_capture =
          [](AppContext& c, fs::path path, std::optional<CompletionChannel::Receiver> saving) {
            if (c.services.show_saved_capture)
              c.services.show_saved_capture(c, path.string(), std::move(saving));
          },
      .open_editor =
          [](AppContext& c, fs::path path,
             std::expected<render::DecodedImage, render::ImageDecodeError> decoded) {
            if (c.services.open_decoded_image_editor)
              c.services.open_decoded_image_editor(c, path.string(), std::move(decoded));
          },
      .write_clipboard = write_clipboard_png,
      .read_bytes = [](const fs::path& path) { return platform::read_file(path); },
      .history = history_store_for(config_dir),
  };
}

// in_background needs weak_from_this(), so the object must be owned by a shared_ptr; make_shared
// cannot reach the private constructor.
std::shared_ptr<CaptureDelivery> CaptureDelivery::create(AppContext& context, DeliveryServices services) {
  return std::shared_ptr<CaptureDelivery>(new CaptureDelivery(context, std::move(services)));
}

CaptureDelivery::CaptureDelivery(AppContext& context, DeliveryServices services)
    : context_(context), services_(std::move(services)) {}

// Holds the delivery only weakly: if it is gone when the work ends, `then` is skipped, and with it
// the remaining steps and `done`. `work` must own what it uses, as the tasks below do with their
// copies of the path, reader and store.
template <class Work, class Then>
void CaptureDelivery::in_background(Work work, Then then) {
  run_in_background([work = std::move(work), then = std::move(then), self = weak_from_this()]() mutable {
    auto result = work();
    post_to_main_thread([result = std::move(result), then = std::move(then), self]() mutable {
      if (auto delivery = self.lock()) then(*delivery, std::move(result));
    });
  });
}

// The new receiver becomes the tail and the old tail becomes the one to wait for: of writes A, B
// and C, A waits for nothing, B for A and C for B. The exchange has no lock, hence the main
// thread. The next write waits as long as this ticket's `own` is held.
HistoryWriteTicket CaptureDelivery::queue_history_write(std::uint64_t max_items) {
  KESTROVA_CHECK_UI_THREAD();
  auto [sender, receiver] = CompletionChannel::make();
  std::optional<CompletionChannel::Receiver> previous = std::exchange(history_tail_, std::move(receiver));
  return HistoryWriteTicket{std::move(sender), std::move(previous), max_items};
}

void CaptureDelivery::deliver_capture(fs::path final_path, std::function<void()> done) {
  KESTROVA_CHECK_UI_THREAD();
  const DeliverySettings settings = DeliverySettings::from(settings_snapshot(context_.state.settings));
  auto run = std::make_shared<Run>();
  run->path = std::move(final_path);
  run->done = std::move(done);
  run->history = settings.history_enabled;
  run->show_deletions = settings.show_deletion_notifications;
  run->copy = settings.capture_to_clipboard || settings.auto_copy_to_clipboard;
  // capture_to_clipboard rules out both windows; otherwise show_preview picks the preview and its
  // absence the editor. Auto copy with the preview on gives a copy and a preview, but no editor.
  const bool preview = !settings.capture_to_clipboard && settings.show_preview;
  run->editor = !preview && !settings.capture_to_clipboard;

  // The place in the chain is taken here and not in the task, because background tasks may start
  // in any order.
  std::optional<HistoryWriteTicket> ticket;
  if (settings.history_enabled) ticket = queue_history_write(history_limit_from_setting(settings.max_items));

  if (!preview) {
    services_.close_idle_preview(context_);
  } else {
    std::optional<CompletionChannel::Receiver> preview_receiver;
    if (ticket || settings.auto_copy_to_clipboard) {
      auto [sender, receiver] = CompletionChannel::make();
      run->preview_done = std::move(sender);
      preview_receiver = std::move(receiver);
    }
    services_.show_capture(context_, run->path, std::move(preview_receiver));
  }

  if (run->copy) {
    // Two copies in flight hold 1 and 2. When the first read comes back the counter is 2, so
    // advance skips its write, whichever read ends first.
    run->sequence = ++clipboard_sequence_;
    in_background([read = services_.read_bytes, path = run->path] { return read(path); },
                  [run](CaptureDelivery& self, std::expected<std::string, platform::IoError> bytes) {
                    run->bytes = std::move(bytes);
                    self.advance(run);
                  });
  }
  if (run->editor) {
    in_background(
        [path = run->path.string()] { return render::decode_image_file(path, /*for_editor=*/true); },
        [run](CaptureDelivery& self, std::expected<render::DecodedImage, render::ImageDecodeError> decoded) {
          run->decoded = std::move(decoded);
          self.advance(run);
        });
  }
  if (ticket) {
    in_background(
        [ticket = std::move(*ticket), store = services_.history,
         item = screenshot_history_item(run->path)]() mutable {
          if (ticket.previous_tail) {
            (void)ticket.previous_tail->receive_until(std::nullopt);  // closes when the predecessor is done
            ticket.previous_tail.reset();
          }
          HistoryAddOutcome outcome = store->add_capture_to_history(std::move(item), ticket.max_items);
          // Lets the next write start. Closing before the add would let two writes overlap.
          ticket.own.reset();
          return outcome;
        },
        [run](CaptureDelivery& self, HistoryAddOutcome outcome) {
          run->history_outcome = std::move(outcome);
          self.advance(run);
        });
  }
  // With only a preview to show, nothing is in flight: this call runs through all stages, and
  // `done` is called before deliver_capture returns.
  advance(run);
}

// Each block returns if its result is missing, else applies it and moves the stage on, so one call
// can pass several stages. If the decode ends first, then the history, then the read, the calls
// stop at History, stop at Clipboard, and finally do Clipboard and Editor together.
void CaptureDelivery::advance(const std::shared_ptr<Run>& run) {
  KESTROVA_CHECK_UI_THREAD();
  using Stage = Run::Stage;
  if (run->stage == Stage::History) {
    if (run->history && !run->history_outcome) return;
    // The stage moves on whatever the outcome, so a failed history write does not hold back the
    // clipboard or the editor.
    if (run->history_outcome) {
      if (auto notice = report_history_add_result(*run->history_outcome, "screenshot");
          notice && context_.notifier) {
        show_notification_owned(*context_.notifier, std::move(notice->title), std::move(notice->message));
      }
      const auto* added = std::get_if<HistoryAdded>(&*run->history_outcome);
      if (added && run->show_deletions) tell_trimmed(added->deleted);
    }
    run->stage = Stage::Clipboard;
  }
  if (run->stage == Stage::Clipboard) {
    if (run->copy && !run->bytes) return;
    // A failed read copies nothing and says nothing; a newer copy that started meanwhile wins.
    if (run->copy && run->bytes->has_value() && run->sequence == clipboard_sequence_) {
      services_.write_clipboard(std::move(**run->bytes));
      platform::release_process_memory();
      context_.trace.line("capture", "clipboard");
    }
    run->bytes.reset();
    // Closes the preview's receiver, also when nothing was copied or the read failed: the preview
    // waits for the steps to end, not to succeed.
    run->preview_done.reset();
    run->stage = Stage::Editor;
  }
  if (run->stage == Stage::Editor) {
    if (run->editor && !run->decoded) return;
    // A failed decode is passed on too; open_editor then receives the error in place of an image.
    if (run->editor) services_.open_editor(context_, run->path, std::move(*run->decoded));
    run->decoded.reset();
    run->stage = Stage::Done;
    // The stage is already Done and the callback is moved out first, so it cannot run twice for
    // this run, and its captures are freed after the call.
    if (run->done) std::exchange(run->done, {})();
  }
}

void CaptureDelivery::tell_trimmed(std::span<const HistoryItem> deleted) {
  KESTROVA_CHECK_UI_THREAD();
  if (deleted.empty() || !context_.notifier) return;
  if (!trim_notice_) trim_notice_ = context_.notifier->make_slot();
  // Must come before the add: a notice still on screen grows to cover the new trim as well, while
  // one that has gone leaves nothing to carry over.
  if (!trim_notice_->showing()) trimmed_.clear();
  trimmed_.add(deleted);
  if (auto notice = trimmed_.notice())
    trim_notice_->show(std::move(notice->title), std::move(notice->message));
}

}  // namespace kestrova
