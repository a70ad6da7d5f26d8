/*
 * Ties the scroll capture's service functions to the running daemon, so that the capture code
 * posts tasks, answers requests, sends events and starts threads without knowing who does the
 * work.
 */
#include "daemon/modules/scroll_capture/scroll_capture_services.h"

#include "common/wire/wire.h"
#include "daemon/modules/scroll_capture/scroll_finish.h"

namespace kestrova {

ScrollCaptureServices daemon_scroll_capture_services(const DaemonContext& context) {
  ScrollCaptureServices s;
  s.post_ui = [ui = context.ui_thread()](UiTask task) { ui->post(std::move(task)); };
  s.answer = [](std::string_view id, Json result) { Responder::send_success(id, std::move(result)); };
  s.answer_error = [](std::string_view id, std::string_view code, std::string_view message) {
    Responder::send_error(id, code, message);
  };
  s.send_event = [](std::string_view event, std::optional<Json> data) { emit_event(event, std::move(data)); };
  s.platform = make_scroll_capture_platform(context.frame_source());
  // The pool's handle is fetched once and kept in the lambda, like the UI thread's above, so
  // neither lambda refers to the context after this returns.
  s.writer = [pool = context.worker_pool()](const std::string& path, const std::vector<ScrollFrame>& frames,
                                            ScrollFinishRecord& record) {
    return finish_scroll_capture(*pool, path, frames, record);
  };
  s.start_finish_thread = &start_named_thread;
  s.start_png_thread = &start_named_thread;
  return s;
}

}  // namespace kestrova
