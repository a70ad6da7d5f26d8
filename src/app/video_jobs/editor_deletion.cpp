/*
 * Hands the recording to the shared capture deletion and handles its result: on success the
 * editor's window entry is dropped and the editor closed, and in either case the notices are shown
 * from a later turn of the event loop.
 */
#include "app/video_jobs/editor_deletion.h"

#include <QApplication>
#include <QTimer>

#include "app/context/app_context.h"
#include "app/history/history_deletion.h"
#include "app/system/notifications.h"

namespace kestrova {

void delete_recording_from_editor(AppContext& context, QObject* editor, std::filesystem::path project,
                                  std::function<void()> close_editor) {
  // Read once here, so the choice holds for the whole deletion.
  const bool show = settings_snapshot(context.state.settings).general.show_deletion_notifications;
  context.trace.line("video-editor", "delete " + project.string());
  delete_capture_from_editor(
      app_history_store(context), editor, std::move(project), HistoryItemKind::Video, show,
      [&context, close_editor = std::move(close_editor)](DeletionNotices result) {
        if (result.deleted) {
          (void)context.windows.take(WindowKind::VideoEditor);
          if (close_editor) close_editor();
        }
        // After the editor has gone.
        QTimer::singleShot(0, context.app, [&context, notices = std::move(result.notices)] {
          // Checked when the timer fires, since the notifier is used only then.
          if (!context.notifier) return;
          for (const Notice& notice : notices)
            show_notification(*context.notifier, notice.title, notice.message);
        });
      });
}

}  // namespace kestrova
