#pragma once
// The look of an edited recording, as state.json keeps it: cursor, camera bubble, key-press overlay,
// subtitles, audio mix, zoom animation, background, first-frame card (and the export options). Plain
// values; member initialisers are the defaults. Texts that name a choice are kept exactly as written.

#include <optional>
#include <string>

#include "app/video/project/export_settings.h"
#include "common/json/json.h"

namespace kestrova {

struct CursorStyle {
  bool enabled = true;
  double size = 100;
  std::string color = "#000000";
  std::string border_color = "#ffffff";
  double border_width = 2;
  double smoothing = 0.5;
  bool show_click_highlight = true;
  std::string click_highlight_color = "rgba(255, 200, 0, 0.5)";
  double click_highlight_radius = 30;
  double click_highlight_duration = 15;
  bool hide_on_idle = false;
  double hide_on_idle_timeout = 2;
  bool show_trail = false;
  double trail_length = 10;
  double trail_opacity_decay = 0.8;
  bool motion_blur = true;
  double motion_blur_strength = 0.5;
  std::optional<std::string> custom_cursor_image;
  bool operator==(const CursorStyle&) const = default;
};

struct CameraStyle {
  bool visible = true;
  std::string position = "bottom-right";
  std::string shape = "square";
  std::string size = "medium";
  double border_radius = 50;
  double padding = 3;
  double shadow = 100;
  bool mirrored = true;
  bool operator==(const CameraStyle&) const = default;
};

struct KeyboardStyle {
  bool visible = false;
  double display_duration = 1;
  std::string position = "bottom-center";
  std::string font_size = "medium";
  double opacity = 0.75;
  bool operator==(const KeyboardStyle&) const = default;
};

struct SubtitleStyle {
  bool visible = true;
  std::string font_size = "medium";
  std::string position = "bottom";
  std::string background_color = "dark";
  double opacity = 0.9;
  bool operator==(const SubtitleStyle&) const = default;
};

struct AudioStyle {
  bool system_audio_enabled = true;
  bool mic_audio_enabled = true;
  double system_audio_volume = 1;
  double mic_audio_volume = 1;
  bool keyboard_sound_enabled = false;
  double keyboard_sound_volume = 0.7;
  std::string keyboard_sound_type = "cherry-blue";
  bool operator==(const AudioStyle&) const = default;
};

struct ZoomSettings {
  double transition_in_duration = 1.2;
  double transition_out_duration = 1.2;
  std::string easing = "ease-in-out";
  double follow_smoothness = 0.3;
  double look_ahead = 0.12;
  bool operator==(const ZoomSettings&) const = default;
};

struct VideoWallpaperSettings {
  bool enabled = false;
  std::optional<Json> gradient;  // any JSON value, written back unchanged
  std::optional<std::string> background_image;
  double padding = 0;
  double corners = 0;
  double shadow = 0;
  std::optional<Json> aspect_ratio;  // any JSON value, written back unchanged
  bool device_frame = false;
  bool operator==(const VideoWallpaperSettings&) const = default;
};

struct FirstFrameSettings {
  bool enabled = false;
  std::optional<std::string> image_data;
  std::string fit = "cover";
  bool operator==(const FirstFrameSettings&) const = default;
};

}  // namespace kestrova
