#pragma once
// "camera-preview": the camera bubble. "show", "hide", "update" and "setContentProtection".
//
// The handler runs on the request thread: it reads the params, keeps the module's configuration and
// queues a task. Every decision about the bubble runs on the daemon UI thread, one task after the other;
// stopping a camera runs on short-lived threads of its own. Requests that overlap carry generations: the
// newest wins, and each one it supersedes is still answered (CAMERA_CANCELLED).

#include <memory>

#include "common/router/router.h"
#include "daemon/camera/camera_preview_shared.h"
#include "daemon/ui/ui_thread.h"

namespace kestrova {

class CameraPreviewModule final : public DaemonModule {
 public:
  CameraPreviewModule(std::shared_ptr<DaemonUiThread> ui, std::shared_ptr<CameraPreviewShared> shared);
  ~CameraPreviewModule() override;  // stops the preview's camera and takes the bubble down
  CameraPreviewModule(const CameraPreviewModule&) = delete;
  CameraPreviewModule& operator=(const CameraPreviewModule&) = delete;
  [[nodiscard]] std::string_view name() const override { return "camera-preview"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  HandlerOutcome show(const Request& request);
  HandlerOutcome update(const Request& request);

  std::shared_ptr<DaemonUiThread> ui_;
  std::shared_ptr<CameraPreviewShared> shared_;
  CameraPreviewConfig config_;  // request thread only
};

}  // namespace kestrova
