#pragma once
// The settings record: plain data saved as "config.json". A value-initialised `SettingsConfig{}` is the
// default record; every member initialiser below is the value a fresh installation starts with.
//
// Field order is the key order of the file. Strings are stored as read: the users of a setting decide what
// a value they do not recognise means. The cloud credentials (`S3ProviderConfig::secret_access_key`,
// `RestHeader::value`) are plain text here; the store protects them on their way to and from the file.
//
// Thread-safety: plain values; the store hands out copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/config/wallpaper_style.h"

namespace kestrova {

struct Appearance {
  std::string mode = "dark";  // "light", "dark"; anything else follows the desktop
  std::string theme = "default";
  bool operator==(const Appearance&) const = default;
};

struct GeneralConfig {
  bool start_on_login = true;
  bool play_sound_on_screenshot = false;
  bool hide_menu_bar_icon = false;
  bool show_deletion_notifications = true;
  bool operator==(const GeneralConfig&) const = default;
};

struct ScreenshotConfig {
  bool close_on_copy = false;
  bool close_on_save = false;
  bool capture_to_clipboard = false;
  bool auto_copy_to_clipboard = true;
  bool show_preview = true;
  bool hide_desktop_icons = false;
  bool freeze_screen = true;
  std::string format = "png";
  std::string multi_image_attach_edge = "right";
  bool operator==(const ScreenshotConfig&) const = default;
};

// Accelerator texts ("Alt+Shift+4"); "" means no shortcut. Stored as written, never parsed here.
struct ScreenshotShortcuts {
  std::string area = "Alt+Shift+4";
  std::string window = "Alt+Shift+2";
  std::string screen = "Alt+Shift+3";
  bool operator==(const ScreenshotShortcuts&) const = default;
};

// Screen before window, unlike `ScreenshotShortcuts`: the file keeps this order.
struct RecordingShortcuts {
  std::string area;
  std::string screen;
  std::string window;
  bool operator==(const RecordingShortcuts&) const = default;
};

struct EditorShortcuts {
  std::string pen = "p";
  std::string highlight = "h";
  std::string rectangle = "r";
  std::string circle = "o";
  std::string line = "l";
  std::string arrow = "a";
  std::string text = "t";
  std::string number = "n";
  std::string redact = "x";
  std::string select = "v";
  std::string crop = "c";
  std::string wallpaper = "w";
  bool operator==(const EditorShortcuts&) const = default;
};

struct EditorActionShortcuts {
  std::string upload_to_cloud = "CommandOrControl+Shift+U";
  bool operator==(const EditorActionShortcuts&) const = default;
};

struct VideoEditorSidebarShortcuts {
  std::string cursor = "q";
  std::string zoom = "z";
  std::string drawing = "d";
  std::string camera = "m";
  std::string audio = "a";
  std::string wallpaper = "w";
  std::string keyboard = "k";
  std::string subtitle = "s";
  std::string first_frame = "f";  // the key "first-frame"
  std::string export_ = "e";      // the key "export"
  bool operator==(const VideoEditorSidebarShortcuts&) const = default;
};

// Inside a `shortcuts` object that is present, absent global keys read as "" rather than these defaults
// (see the codec).
struct ShortcutsConfig {
  ScreenshotShortcuts screenshot;
  std::string capture_text;
  std::string scan_qr_code;
  std::string timer_capture;
  std::string scroll_capture;
  RecordingShortcuts recording;
  std::string history;
  std::string all_in_one = "Alt+Shift+S";
  std::string open_in_editor;
  std::string clipboard_in_editor;
  EditorShortcuts editor;
  EditorActionShortcuts editor_actions;
  VideoEditorSidebarShortcuts video_editor_sidebar;
  bool operator==(const ShortcutsConfig&) const = default;
};

struct EditorPreferences {
  std::string last_tool = "select";
  std::string color = "#FF3B30";
  double stroke_width = 3.0;
  std::string arrow_style = "standard";
  std::string highlight_color = "#FFFF00";
  double highlight_opacity = 0.4;
  std::string number_style = "numeric";
  std::string number_size = "medium";
  double number_start_value = 1.0;
  bool text_background = true;
  double text_font_size = 20.0;
  std::string text_font_family = "sans";
  std::string redact_style = "pixelate";
  double redact_intensity = 5.0;
  std::string shape_fill_mode = "outline";
  bool operator==(const EditorPreferences&) const = default;
};

struct GradientBackgroundData {
  std::string id;
  std::vector<std::string> colors;
  double angle = 0.0;
  bool operator==(const GradientBackgroundData&) const = default;
};

struct ImageBackgroundData {
  std::string image_url;
  bool operator==(const ImageBackgroundData&) const = default;
};

enum class CustomBackgroundKind : std::uint8_t { Gradient, Image };

struct CustomBackground {
  std::string id;
  // The alternative is the kind: written as "type" "gradient" or "image".
  std::variant<GradientBackgroundData, ImageBackgroundData> data;

  [[nodiscard]] CustomBackgroundKind kind() const {
    return data.index() == 0 ? CustomBackgroundKind::Gradient : CustomBackgroundKind::Image;
  }
  bool operator==(const CustomBackground&) const = default;
};

// Same keys and meanings as a capture's wallpaper in the annotation model.
struct WallpaperPreset {
  std::string id;
  std::string name;
  std::optional<GradientOption> gradient;
  std::optional<std::string> background_image;
  std::optional<double> background_blur;
  std::optional<double> noise;
  double padding = 0.0;
  double corners = 0.0;
  double shadow = 0.0;
  std::optional<double> spacing;
  std::optional<WindowFrameSettings> window_frame;
  bool operator==(const WallpaperPreset&) const = default;
};

struct CustomGradient {
  std::string id;
  std::vector<std::string> colors;
  double angle = 0.0;
  std::string name;
  bool operator==(const CustomGradient&) const = default;
};

struct WallpaperConfig {
  std::vector<CustomBackground> custom_backgrounds;
  std::vector<WallpaperPreset> presets;
  std::optional<std::vector<CustomGradient>> custom_gradients;  // null and [] both mean none
  std::optional<std::string> default_preset_id;
  bool operator==(const WallpaperConfig&) const = default;
};

struct HistoryConfig {
  bool enabled = true;
  double max_items = 50.0;
  std::string filter = "all";
  std::string sort_order = "newest";
  std::string layout = "grid";
  bool operator==(const HistoryConfig&) const = default;
};

struct OnboardingConfig {
  bool completed = false;
  bool skipped = false;
  bool operator==(const OnboardingConfig&) const = default;
};

struct S3ProviderConfig {
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string access_key_id;
  std::string secret_access_key;  // credential: plain in memory
  std::string path_prefix;
  std::string custom_domain;
  // "endpoint", "bucket", "access key" or "secret key": the first of the four that is blank after
  // trimming white space; none when all are set.
  [[nodiscard]] std::optional<std::string_view> missing_field() const;
  bool operator==(const S3ProviderConfig&) const = default;
};

struct RestHeader {
  std::string key;
  std::string value;  // credential: plain in memory
  bool operator==(const RestHeader&) const = default;
};

struct RestProviderConfig {
  std::string url;
  std::vector<RestHeader> headers;  // order kept; a key may repeat
  std::string file_field_name = "file";
  bool response_is_plain_text = false;
  std::string response_url_path;  // dot path with indexes, "files[0].url"
  bool operator==(const RestProviderConfig&) const = default;
};

struct CloudConfig {
  bool enabled = false;
  std::string active_provider = "s3";
  S3ProviderConfig s3;
  RestProviderConfig rest;
  // `enabled` and `is_configured`: whether the upload action is offered.
  [[nodiscard]] bool upload_enabled() const;
  // On the raw texts, untrimmed. "rest": a URL and either a plain-text response or a URL path; any other
  // provider: the S3 endpoint, bucket and both keys.
  [[nodiscard]] bool is_configured() const;
  bool operator==(const CloudConfig&) const = default;
};

struct CameraPosition {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const CameraPosition&) const = default;
};

struct CameraSettings {
  bool enabled = false;
  std::optional<std::string> selected_device_id;
  std::optional<std::string> selected_device_name;
  std::string shape = "rounded";
  std::string size = "large";
  std::optional<CameraPosition> position;
  std::string resolution = "720p";
  bool flipped = false;
  bool operator==(const CameraSettings&) const = default;
};

struct IosDeviceSettings {
  std::string id;
  std::optional<std::string> name;
  bool operator==(const IosDeviceSettings&) const = default;
};

struct RecordingSettings {
  bool auto_zoom = false;
  bool show_preview = true;
  double start_delay = 3.0;       // seconds
  std::uint32_t frame_rate = 60;  // the one unsigned integer of the record
  bool system_audio = true;
  bool mic_enabled = false;
  std::optional<std::string> selected_mic_id;
  std::optional<std::string> selected_mic_name;
  CameraSettings camera;
  std::optional<IosDeviceSettings> ios_device;
  bool operator==(const RecordingSettings&) const = default;
};

struct StorageConfig {
  std::string screenshots_path;
  std::string recordings_path;
  std::string naming_pattern = "%type %Y-%m-%d at %H.%M.%S";
  bool operator==(const StorageConfig&) const = default;
};

struct SaveLocationsConfig {
  std::string screenshot;
  std::string video;
  bool operator==(const SaveLocationsConfig&) const = default;
};

struct PreviewConfig {
  std::optional<std::int64_t> display_id;
  std::string corner = "bottom-right";
  bool auto_dismiss = true;
  double auto_dismiss_seconds = 10.0;
  bool operator==(const PreviewConfig&) const = default;
};

struct AllInOneTargets {
  std::string screenshot = "area";
  std::string record = "area";
  bool operator==(const AllInOneTargets&) const = default;
};

struct AllInOneLastArea {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const AllInOneLastArea&) const = default;
};

struct AllInOneRecordingChoices {
  bool system_audio = true;
  bool mic_enabled = false;
  bool camera_enabled = false;
  bool operator==(const AllInOneRecordingChoices&) const = default;
};

struct AllInOneConfig {
  bool remember_choices = true;
  std::string last_mode = "screenshot";  // "screenshot" or "record"
  AllInOneTargets last_targets;
  std::optional<AllInOneLastArea> last_area;
  AllInOneRecordingChoices recording;
  bool operator==(const AllInOneConfig&) const = default;
};

struct ScrollCaptureConfig {
  std::string auto_scroll_speed = "medium";  // "slow", "fast"; anything else is medium
  double max_height = 20000.0;               // pixels
  bool operator==(const ScrollCaptureConfig&) const = default;
};

struct SettingsConfig {
  Appearance appearance;
  GeneralConfig general;
  ScreenshotConfig screenshot;
  ShortcutsConfig shortcuts;
  EditorPreferences editor;
  WallpaperConfig wallpaper;
  HistoryConfig history;
  OnboardingConfig onboarding;
  CloudConfig cloud;
  RecordingSettings recording;
  StorageConfig storage;
  SaveLocationsConfig save_locations;
  PreviewConfig preview;
  AllInOneConfig all_in_one;
  ScrollCaptureConfig scroll_capture;
  bool operator==(const SettingsConfig&) const = default;
};

}  // namespace kestrova
