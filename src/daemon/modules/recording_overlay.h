#pragma once
// "recording-overlay": the thin coloured ring around the window being recorded. It follows the window
// (moves and resizes with it, hides while it is unmapped, minimised or gone, comes back with it), stays
// just below a second window the application names or else on top, and lets every click through.
// "show" (an area) and "hide" remove it; every method answers {"visible": bool}.
//
// The handler runs on the request thread and only reads the params; the ring and its slot belong to
// the daemon UI thread, which answers.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/router/router.h"
#include "daemon/ui/ui_thread.h"

namespace kestrova {

struct HighlightSlot;

class RecordingOverlayModule final : public DaemonModule {
 public:
  explicit RecordingOverlayModule(std::shared_ptr<DaemonUiThread> ui);
  ~RecordingOverlayModule() override;
  RecordingOverlayModule(const RecordingOverlayModule&) = delete;
  RecordingOverlayModule& operator=(const RecordingOverlayModule&) = delete;
  [[nodiscard]] std::string_view name() const override { return "recording-overlay"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  std::shared_ptr<DaemonUiThread> ui_;
  std::shared_ptr<HighlightSlot> slot_;  // the ring; touched on the UI thread only
};

// The ring's shape in window coordinates for a w x h window: a rounded rectangle of corner radius
// `radius` less the one `thickness` inside it (corner radius radius - thickness), as row bands.
[[nodiscard]] std::vector<ScreenRect> highlight_ring_shape(std::int32_t w, std::int32_t h,
                                                           std::int32_t thickness, std::int32_t radius);

}  // namespace kestrova
