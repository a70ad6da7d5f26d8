#pragma once
// "scroll-capture": a tall screenshot of content that scrolls inside a fixed screen rectangle. "start"
// opens the boundary and the control panel, "startAutoScroll" / "stopAutoScroll" drive the wheel loop,
// "finish" writes the stitched PNG, "cancel" ends everything. Events: "scroll-capture:frame-captured",
// "scroll-capture:scroll-ended", "scroll-capture:done", "scroll-capture:cancelled".
//
// Thread: `handle` runs on the request-loop thread and never blocks; window work is posted to the
// daemon UI thread and the finish runs on its own threads, each answering the deferred request.

#include <memory>
#include <optional>

#include "common/router/router.h"
#include "common/scroll/scroll_capture_state.h"
#include "common/sync/thread_check.h"
#include "daemon/modules/scroll_capture/scroll_capture_services.h"
#include "daemon/modules/scroll_capture/scroll_capture_ui.h"

namespace kestrova {

class ScrollCaptureModule final : public DaemonModule {
 public:
  explicit ScrollCaptureModule(ScrollCaptureServices services);
  // Waits for a running finish, then hands the UI side to the UI thread to close and release there.
  ~ScrollCaptureModule() override;

  [[nodiscard]] std::string_view name() const override { return "scroll-capture"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  HandlerOutcome start(const Request& request);
  HandlerOutcome start_auto_scroll(const Request& request);
  HandlerOutcome stop_auto_scroll(const Request& request);
  HandlerOutcome finish(const Request& request);
  HandlerOutcome cancel(const Request& request);

  // Whether a finish is still running; joins and clears one that has ended.
  bool finish_running();
  void post_ui(std::move_only_function<void(ScrollCaptureUi&)> task);

  // Shared with the UI side and posted tasks, so whichever outlives the module keeps them.
  const std::shared_ptr<const ScrollCaptureServices> services_;
  std::shared_ptr<ScrollCaptureUi> ui_;  // touched only inside UI tasks

  // Request-loop thread only (the state behind the handle has its own lock).
  SharedScrollCapture state_;
  struct FinishJob {
    std::shared_ptr<ScrollFinishRecord> record;
    platform::JoinableThread thread;  // "scroll-capture-finish"
  };
  std::optional<FinishJob> finish_job_;
  ThreadChecker request_loop_;                       // `handle`'s thread
  std::shared_ptr<ScrollFinishRecord> last_finish_;  // the record of the finish that ended last
};

}  // namespace kestrova
