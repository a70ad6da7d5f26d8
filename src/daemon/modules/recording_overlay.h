#pragma once
// "recording-overlay": the thin coloured ring around the window being recorded. It follows the window
// (moves and resizes with it, hides while it is unmapped, minimised or gone, comes back with it), stays
// just below a second window the application names or else on top, and lets every click through.
// "show" (an area) and "hide" remove it; every method answers {"visible": bool}.
//
// The handler runs on the request thread and only reads the params; the ring and its slot belong to
// the daemon UI thread, which answers.

#include <cstdint>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/router/router.h"

namespace kestrova {

class RecordingOverlayModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "recording-overlay"; }
  HandlerOutcome handle(const Request& request) override;
};

// The ring's shape in window coordinates for a w x h window: a rounded rectangle of corner radius
// `radius` less the one `thickness` inside it (corner radius radius - thickness), as row bands.
[[nodiscard]] std::vector<ScreenRect> highlight_ring_shape(std::int32_t w, std::int32_t h,
                                                           std::int32_t thickness, std::int32_t radius);

}  // namespace kestrova
