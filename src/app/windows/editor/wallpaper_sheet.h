#pragma once
// The wallpaper sheet: a 320 px panel at the left of the editor body, shown while the wallpaper tool is on,
// where the user picks the background (the desktop wallpaper, the built-in gradients and artworks, their own
// gradients and pictures), its blur and noise, the aspect ratio, balance, padding, inset, corners, shadow,
// spacing and window frame, and keeps presets. While the background editor is open it shows that instead.
// It slides in and out over 300 ms.
//
// A view: it holds no wallpaper state of its own. `show_props` hands it the window's state; each control
// sends one `EditorOptionEvent` through the sink. Controls keep their widgets while only values change, so a
// slider drag or a typed colour is not interrupted by the render it causes.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "app/config/settings_config.h"
#include "app/windows/editor/editor_backgrounds.h"

namespace kestrova {

namespace render {
struct RenderCaches;
}

struct WallpaperSheetProps {
  const WallpaperSheetState* state = nullptr;
  WallpaperSettings wallpaper;
  WallpaperConfig config;
  bool spacing_enabled = false;    // image layers are attached
  bool desktop_supported = false;  // the platform offers the desktop wallpaper
};

// The sheet's width and its slide.
inline constexpr int kWallpaperSheetWidth = 320;
inline constexpr int kWallpaperSheetSlideMs = 300;

// The sheet's offset from its slot's left edge at `elapsed_ms` into a slide (opening: from −320 to 0,
// closing: from 0 to −320), eased on the cubic Bézier (0.42, 0) (0.58, 1).
[[nodiscard]] double wallpaper_sheet_offset(bool closing, double elapsed_ms);
// round(value) as a 32-bit integer, saturating; not a number gives 0 (the slider rows' values).
[[nodiscard]] int rounded_value_label(double value);

class WallpaperSheet : public QWidget {
 public:
  using EventSink = std::function<void(const EditorOptionEvent&)>;
  WallpaperSheet(std::shared_ptr<render::RenderCaches> caches, EventSink sink, QWidget* parent);
  ~WallpaperSheet() override;

  void show_props(const WallpaperSheetProps& props);
  // Slides in (showing the slot) or out; `on_closed` runs once the slide out ended and the slot is hidden.
  void slide_in();
  void slide_out(std::function<void()> on_closed);
  [[nodiscard]] bool sliding() const { return frame_.isActive(); }
  // The Save Preset form's name as typed (kept by the window, which the form then shows).
  std::function<void(std::string)> preset_name_typed;

  struct Parts;  // wallpaper_sheet_internal.h

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Build;  // wallpaper_sheet_internal.h: one rebuild, a function a section

  void step_slide();
  void rebuild();
  void update_values();

  std::shared_ptr<render::RenderCaches> caches_;
  EventSink sink_;
  WallpaperSheetProps props_;
  std::string structure_;  // what the built widgets show; a change rebuilds them
  QWidget* sheet_ = nullptr;
  std::unique_ptr<Parts> parts_;
  QTimer frame_;
  QElapsedTimer slide_clock_;
  bool closing_ = false;
  std::function<void()> on_closed_;
};

}  // namespace kestrova
