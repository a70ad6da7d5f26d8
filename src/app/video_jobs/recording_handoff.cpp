/*
 * Prepares a finished recording's first state and, with history on, its history entry on the
 * calling thread, then leaves the slow work to one background job. Before the job starts, the
 * preview card may be shown, holding the receiving end of a one-slot channel while the job keeps
 * the sending end. The job adds zooms, saves the state, adds the entry and posts back to the main
 * thread, which shows any notice, releases the card and, without a preview, opens the editor.
 */
#include "app/video_jobs/recording_handoff.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QDateTime>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/runtime/main_thread.h"
#include "app/system/notifications.h"
#include "app/video/auto_zoom.h"
#include "app/video/project/editor_state.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "common/sync/one_slot_channel.h"

namespace kestrova {

// A duration of 12.5 gives a source duration of 12.5 and one segment over all of it; 0, a negative
// number or NaN fails the test and leaves the defaults.
VideoEditorState first_editor_state(double duration, bool camera_flipped) {
  VideoEditorState state;
  state.saved_at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  if (duration > 0) {
    state.source_duration = duration;
    state.segments = {Segment::full(duration)};
  }
  state.camera_style.mirrored = camera_flipped;
  return state;
}

HistoryItem recording_history_item(const std::filesystem::path& folder, double duration) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Both values come from one clock reading: 1700000000123456789 ns becomes the id as text, and
  // 1700000000123 the timestamp in ms. A clock set before 1970 gives the id "0".
  return HistoryItem{.id = std::to_string(ns < 0 ? 0 : ns),
                     .timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(),
                     .original_path = folder.string(),
                     .type = HistoryItemKind::Video,
                     .editor_state = std::nullopt,
                     .duration = duration};
}

void hand_off_recording(AppContext& context, std::filesystem::path folder, double duration) {
  const SettingsConfig settings = settings_snapshot(context.state.settings);
  VideoEditorState state = first_editor_state(duration, settings.recording.camera.flipped);
  std::optional<HistoryItem> item;
  std::shared_ptr<HistoryStore> store;
  if (settings.history.enabled && context.services.history_store) {
    item = recording_history_item(folder, duration);
    store = context.services.history_store(context);
  }
  const bool show_preview = settings.recording.show_preview;
  // The card saves until the job below has written the state and the history entry and told its notice:
  // until then Edit, Copy and Delete would act on a recording the job is still finishing.
  auto [saved, saving] = OneSlotChannel<bool>::make();
  // The path is copied out here, before the job below moves `folder` away.
  if (show_preview && context.services.show_recording_preview)
    context.services.show_recording_preview(context, folder.string(), std::move(saving));
  const std::uint64_t max_items = history_limit_from_setting(settings.history.max_items);
  run_in_background([context = &context, folder = std::move(folder), state = std::move(state),
                     auto_zoom = settings.recording.auto_zoom, item = std::move(item),
                     store = std::move(store), max_items, show_preview, saved = std::move(saved)]() mutable {
    // Runs before the save so that the zooms are part of the state first written; without cursor
    // data the state is saved as it was built.
    if (auto_zoom) {
      if (auto cursor = load_cursor_data(folder)) {
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        apply_auto_zoom(state, *cursor, now_ms);
      }
    }
    (void)save_editor_state(folder, state, KeepCameraSegments::No);
    std::optional<Notice> notice;
    if (item && store)
      notice = report_history_add_result(store->add_capture_to_history(*item, max_items), "recording");
    post_to_main_thread([context, folder = std::move(folder), notice = std::move(notice), show_preview,
                         saved = std::move(saved)]() mutable {
      if (notice && context->notifier)
        show_notification_with_detail(*context->notifier, notice->title, notice->message);
      // Dropping the sender, with no value sent, is enough to end the card's wait. It comes after
      // the notice.
      saved.reset();
      // Opened this late so that the editor finds the state the job has written.
      if (!show_preview) context->services.open_video_editor(*context, folder.string());
    });
  });
}

}  // namespace kestrova
