#include "app/config/settings_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json/json_read.h"

namespace kestrova {
namespace {

// A failed read and the JSON pointer of the value that failed; the pointer grows while the error
// travels out of the nested records, so the success path never builds paths.
struct ReadError {
  std::string message;
  std::string pointer;
};

template <class T>
using Read = std::expected<T, ReadError>;

ReadError inside(ReadError error, std::string_view token) {
  std::string prefix;
  append_json_pointer_token(prefix, token);
  error.pointer.insert(0, prefix);
  return error;
}

// ---------------------------------------------------------------------------------------------------
// The key table of every record: the file's key order, each key bound to its field.

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

// Spec<R>: `name` for messages and `fields` in file order; optionally `present_base()`, the record that a
// present object starts from before its keys are read (the record's default when not given).
template <class R>
struct Spec;

template <class R>
R present_base() {
  if constexpr (requires { Spec<R>::present_base(); }) {
    return Spec<R>::present_base();
  } else {
    return R{};
  }
}

template <>
struct Spec<Appearance> {
  static constexpr std::string_view name = "Appearance";
  static constexpr auto fields =
      std::tuple{field("mode", &Appearance::mode), field("theme", &Appearance::theme)};
};

template <>
struct Spec<GeneralConfig> {
  static constexpr std::string_view name = "GeneralConfig";
  static constexpr auto fields = std::tuple{
      field("startOnLogin", &GeneralConfig::start_on_login),
      field("playSoundOnScreenshot", &GeneralConfig::play_sound_on_screenshot),
      field("hideMenuBarIcon", &GeneralConfig::hide_menu_bar_icon),
      field("showDeletionNotifications", &GeneralConfig::show_deletion_notifications),
  };
};

template <>
struct Spec<ScreenshotConfig> {
  static constexpr std::string_view name = "ScreenshotConfig";
  static constexpr auto fields = std::tuple{
      field("closeOnCopy", &ScreenshotConfig::close_on_copy),
      field("closeOnSave", &ScreenshotConfig::close_on_save),
      field("captureToClipboard", &ScreenshotConfig::capture_to_clipboard),
      field("autoCopyToClipboard", &ScreenshotConfig::auto_copy_to_clipboard),
      field("showPreview", &ScreenshotConfig::show_preview),
      field("hideDesktopIcons", &ScreenshotConfig::hide_desktop_icons),
      field("freezeScreen", &ScreenshotConfig::freeze_screen),
      field("format", &ScreenshotConfig::format),
      field("multiImageAttachEdge", &ScreenshotConfig::multi_image_attach_edge),
  };
};

// Inside a present `screenshot` or `recording` shortcuts object, absent keys mean "no shortcut" (for
// `recording` that is its default anyway).
template <>
struct Spec<ScreenshotShortcuts> {
  static constexpr std::string_view name = "ScreenshotShortcuts";
  static constexpr auto fields = std::tuple{
      field("area", &ScreenshotShortcuts::area),
      field("window", &ScreenshotShortcuts::window),
      field("screen", &ScreenshotShortcuts::screen),
  };
  static ScreenshotShortcuts present_base() { return {.area = "", .window = "", .screen = ""}; }
};

template <>
struct Spec<RecordingShortcuts> {
  static constexpr std::string_view name = "RecordingShortcuts";
  static constexpr auto fields = std::tuple{
      field("area", &RecordingShortcuts::area),
      field("screen", &RecordingShortcuts::screen),
      field("window", &RecordingShortcuts::window),
  };
};

template <>
struct Spec<EditorShortcuts> {
  static constexpr std::string_view name = "EditorShortcuts";
  static constexpr auto fields = std::tuple{
      field("pen", &EditorShortcuts::pen),
      field("highlight", &EditorShortcuts::highlight),
      field("rectangle", &EditorShortcuts::rectangle),
      field("circle", &EditorShortcuts::circle),
      field("line", &EditorShortcuts::line),
      field("arrow", &EditorShortcuts::arrow),
      field("text", &EditorShortcuts::text),
      field("number", &EditorShortcuts::number),
      field("redact", &EditorShortcuts::redact),
      field("select", &EditorShortcuts::select),
      field("crop", &EditorShortcuts::crop),
      field("wallpaper", &EditorShortcuts::wallpaper),
  };
};

template <>
struct Spec<EditorActionShortcuts> {
  static constexpr std::string_view name = "EditorActionShortcuts";
  static constexpr auto fields = std::tuple{field("uploadToCloud", &EditorActionShortcuts::upload_to_cloud)};
};

template <>
struct Spec<VideoEditorSidebarShortcuts> {
  static constexpr std::string_view name = "VideoEditorSidebarShortcuts";
  static constexpr auto fields = std::tuple{
      field("cursor", &VideoEditorSidebarShortcuts::cursor),
      field("zoom", &VideoEditorSidebarShortcuts::zoom),
      field("drawing", &VideoEditorSidebarShortcuts::drawing),
      field("camera", &VideoEditorSidebarShortcuts::camera),
      field("audio", &VideoEditorSidebarShortcuts::audio),
      field("wallpaper", &VideoEditorSidebarShortcuts::wallpaper),
      field("keyboard", &VideoEditorSidebarShortcuts::keyboard),
      field("subtitle", &VideoEditorSidebarShortcuts::subtitle),
      field("first-frame", &VideoEditorSidebarShortcuts::first_frame),
      field("export", &VideoEditorSidebarShortcuts::export_),
  };
};

// A present `shortcuts` object: the global shortcuts it leaves out are unassigned, not defaulted, so that
// a user who cleared one does not get it back; the editor and sidebar letters keep their defaults.
template <>
struct Spec<ShortcutsConfig> {
  static constexpr std::string_view name = "ShortcutsConfig";
  static constexpr auto fields = std::tuple{
      field("screenshot", &ShortcutsConfig::screenshot),
      field("captureText", &ShortcutsConfig::capture_text),
      field("scanQRCode", &ShortcutsConfig::scan_qr_code),
      field("timerCapture", &ShortcutsConfig::timer_capture),
      field("scrollCapture", &ShortcutsConfig::scroll_capture),
      field("recording", &ShortcutsConfig::recording),
      field("history", &ShortcutsConfig::history),
      field("allInOne", &ShortcutsConfig::all_in_one),
      field("openInEditor", &ShortcutsConfig::open_in_editor),
      field("clipboardInEditor", &ShortcutsConfig::clipboard_in_editor),
      field("editor", &ShortcutsConfig::editor),
      field("editorActions", &ShortcutsConfig::editor_actions),
      field("videoEditorSidebar", &ShortcutsConfig::video_editor_sidebar),
  };
  static ShortcutsConfig present_base() {
    ShortcutsConfig s;
    s.screenshot = Spec<ScreenshotShortcuts>::present_base();
    s.all_in_one.clear();
    return s;
  }
};

template <>
struct Spec<EditorPreferences> {
  static constexpr std::string_view name = "EditorPreferences";
  static constexpr auto fields = std::tuple{
      field("lastTool", &EditorPreferences::last_tool),
      field("color", &EditorPreferences::color),
      field("strokeWidth", &EditorPreferences::stroke_width),
      field("arrowStyle", &EditorPreferences::arrow_style),
      field("highlightColor", &EditorPreferences::highlight_color),
      field("highlightOpacity", &EditorPreferences::highlight_opacity),
      field("numberStyle", &EditorPreferences::number_style),
      field("numberSize", &EditorPreferences::number_size),
      field("numberStartValue", &EditorPreferences::number_start_value),
      field("textBackground", &EditorPreferences::text_background),
      field("textFontSize", &EditorPreferences::text_font_size),
      field("textFontFamily", &EditorPreferences::text_font_family),
      field("redactStyle", &EditorPreferences::redact_style),
      field("redactIntensity", &EditorPreferences::redact_intensity),
      field("shapeFillMode", &EditorPreferences::shape_fill_mode),
  };
};

template <>
struct Spec<GradientBackgroundData> {
  static constexpr std::string_view name = "GradientBackgroundData";
  static constexpr auto fields = std::tuple{
      field("id", &GradientBackgroundData::id),
      field("colors", &GradientBackgroundData::colors),
      field("angle", &GradientBackgroundData::angle),
  };
};

template <>
struct Spec<ImageBackgroundData> {
  static constexpr std::string_view name = "ImageBackgroundData";
  static constexpr auto fields = std::tuple{field("imageUrl", &ImageBackgroundData::image_url)};
};

template <>
struct Spec<GradientOption> {
  static constexpr std::string_view name = "GradientOption";
  static constexpr auto fields = std::tuple{
      field("id", &GradientOption::id),
      field("colors", &GradientOption::colors),
      field("angle", &GradientOption::angle),
  };
};

template <>
struct Spec<WindowFrameSettings> {
  static constexpr std::string_view name = "WindowFrameSettings";
  static constexpr auto fields = std::tuple{field("style", &WindowFrameSettings::style)};
};

template <>
struct Spec<WallpaperPreset> {
  static constexpr std::string_view name = "WallpaperPreset";
  static constexpr auto fields = std::tuple{
      field("id", &WallpaperPreset::id),
      field("name", &WallpaperPreset::name),
      field("gradient", &WallpaperPreset::gradient),
      field("backgroundImage", &WallpaperPreset::background_image),
      field("backgroundBlur", &WallpaperPreset::background_blur),
      field("noise", &WallpaperPreset::noise),
      field("padding", &WallpaperPreset::padding),
      field("corners", &WallpaperPreset::corners),
      field("shadow", &WallpaperPreset::shadow),
      field("spacing", &WallpaperPreset::spacing),
      field("windowFrame", &WallpaperPreset::window_frame),
  };
};

template <>
struct Spec<CustomGradient> {
  static constexpr std::string_view name = "CustomGradient";
  static constexpr auto fields = std::tuple{
      field("id", &CustomGradient::id),
      field("colors", &CustomGradient::colors),
      field("angle", &CustomGradient::angle),
      field("name", &CustomGradient::name),
  };
};

template <>
struct Spec<WallpaperConfig> {
  static constexpr std::string_view name = "WallpaperConfig";
  static constexpr auto fields = std::tuple{
      field("customBackgrounds", &WallpaperConfig::custom_backgrounds),
      field("presets", &WallpaperConfig::presets),
      field("customGradients", &WallpaperConfig::custom_gradients),
      field("defaultPresetId", &WallpaperConfig::default_preset_id),
  };
};

template <>
struct Spec<HistoryConfig> {
  static constexpr std::string_view name = "HistoryConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &HistoryConfig::enabled), field("maxItems", &HistoryConfig::max_items),
      field("filter", &HistoryConfig::filter),   field("sortOrder", &HistoryConfig::sort_order),
      field("layout", &HistoryConfig::layout),
  };
};

template <>
struct Spec<OnboardingConfig> {
  static constexpr std::string_view name = "OnboardingConfig";
  static constexpr auto fields = std::tuple{
      field("completed", &OnboardingConfig::completed),
      field("skipped", &OnboardingConfig::skipped),
  };
};

template <>
struct Spec<S3ProviderConfig> {
  static constexpr std::string_view name = "S3ProviderConfig";
  static constexpr auto fields = std::tuple{
      field("endpoint", &S3ProviderConfig::endpoint),
      field("region", &S3ProviderConfig::region),
      field("bucket", &S3ProviderConfig::bucket),
      field("accessKeyId", &S3ProviderConfig::access_key_id),
      field("secretAccessKey", &S3ProviderConfig::secret_access_key),
      field("pathPrefix", &S3ProviderConfig::path_prefix),
      field("customDomain", &S3ProviderConfig::custom_domain),
  };
};

template <>
struct Spec<RestHeader> {
  static constexpr std::string_view name = "RestHeader";
  static constexpr auto fields =
      std::tuple{field("key", &RestHeader::key), field("value", &RestHeader::value)};
};

template <>
struct Spec<RestProviderConfig> {
  static constexpr std::string_view name = "RestProviderConfig";
  static constexpr auto fields = std::tuple{
      field("url", &RestProviderConfig::url),
      field("headers", &RestProviderConfig::headers),
      field("fileFieldName", &RestProviderConfig::file_field_name),
      field("responseIsPlainText", &RestProviderConfig::response_is_plain_text),
      field("responseUrlPath", &RestProviderConfig::response_url_path),
  };
};

template <>
struct Spec<CloudConfig> {
  static constexpr std::string_view name = "CloudConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &CloudConfig::enabled),
      field("activeProvider", &CloudConfig::active_provider),
      field("s3", &CloudConfig::s3),
      field("rest", &CloudConfig::rest),
  };
};

template <>
struct Spec<CameraPosition> {
  static constexpr std::string_view name = "CameraPosition";
  static constexpr auto fields = std::tuple{field("x", &CameraPosition::x), field("y", &CameraPosition::y)};
};

template <>
struct Spec<CameraSettings> {
  static constexpr std::string_view name = "CameraSettings";
  static constexpr auto fields = std::tuple{
      field("enabled", &CameraSettings::enabled),
      field("selectedDeviceId", &CameraSettings::selected_device_id),
      field("selectedDeviceName", &CameraSettings::selected_device_name),
      field("shape", &CameraSettings::shape),
      field("size", &CameraSettings::size),
      field("position", &CameraSettings::position),
      field("resolution", &CameraSettings::resolution),
      field("flipped", &CameraSettings::flipped),
  };
};

template <>
struct Spec<IosDeviceSettings> {
  static constexpr std::string_view name = "IosDeviceSettings";
  static constexpr auto fields =
      std::tuple{field("id", &IosDeviceSettings::id), field("name", &IosDeviceSettings::name)};
};

template <>
struct Spec<RecordingSettings> {
  static constexpr std::string_view name = "RecordingSettings";
  static constexpr auto fields = std::tuple{
      field("autoZoom", &RecordingSettings::auto_zoom),
      field("showPreview", &RecordingSettings::show_preview),
      field("startDelay", &RecordingSettings::start_delay),
      field("frameRate", &RecordingSettings::frame_rate),
      field("systemAudio", &RecordingSettings::system_audio),
      field("micEnabled", &RecordingSettings::mic_enabled),
      field("selectedMicId", &RecordingSettings::selected_mic_id),
      field("selectedMicName", &RecordingSettings::selected_mic_name),
      field("camera", &RecordingSettings::camera),
      field("iosDevice", &RecordingSettings::ios_device),
  };
};

template <>
struct Spec<StorageConfig> {
  static constexpr std::string_view name = "StorageConfig";
  static constexpr auto fields = std::tuple{
      field("screenshotsPath", &StorageConfig::screenshots_path),
      field("recordingsPath", &StorageConfig::recordings_path),
      field("namingPattern", &StorageConfig::naming_pattern),
  };
};

template <>
struct Spec<SaveLocationsConfig> {
  static constexpr std::string_view name = "SaveLocationsConfig";
  static constexpr auto fields = std::tuple{
      field("screenshot", &SaveLocationsConfig::screenshot),
      field("video", &SaveLocationsConfig::video),
  };
};

template <>
struct Spec<PreviewConfig> {
  static constexpr std::string_view name = "PreviewConfig";
  static constexpr auto fields = std::tuple{
      field("displayId", &PreviewConfig::display_id),
      field("corner", &PreviewConfig::corner),
      field("autoDismiss", &PreviewConfig::auto_dismiss),
      field("autoDismissSeconds", &PreviewConfig::auto_dismiss_seconds),
  };
};

template <>
struct Spec<AllInOneTargets> {
  static constexpr std::string_view name = "AllInOneTargets";
  static constexpr auto fields = std::tuple{
      field("screenshot", &AllInOneTargets::screenshot),
      field("record", &AllInOneTargets::record),
  };
};

template <>
struct Spec<AllInOneLastArea> {
  static constexpr std::string_view name = "AllInOneLastArea";
  static constexpr auto fields = std::tuple{
      field("x", &AllInOneLastArea::x),
      field("y", &AllInOneLastArea::y),
      field("width", &AllInOneLastArea::width),
      field("height", &AllInOneLastArea::height),
  };
};

template <>
struct Spec<AllInOneRecordingChoices> {
  static constexpr std::string_view name = "AllInOneRecordingChoices";
  static constexpr auto fields = std::tuple{
      field("systemAudio", &AllInOneRecordingChoices::system_audio),
      field("micEnabled", &AllInOneRecordingChoices::mic_enabled),
      field("cameraEnabled", &AllInOneRecordingChoices::camera_enabled),
  };
};

template <>
struct Spec<AllInOneConfig> {
  static constexpr std::string_view name = "AllInOneConfig";
  static constexpr auto fields = std::tuple{
      field("rememberChoices", &AllInOneConfig::remember_choices),
      field("lastMode", &AllInOneConfig::last_mode),
      field("lastTargets", &AllInOneConfig::last_targets),
      field("lastArea", &AllInOneConfig::last_area),
      field("recording", &AllInOneConfig::recording),
  };
};

template <>
struct Spec<ScrollCaptureConfig> {
  static constexpr std::string_view name = "ScrollCaptureConfig";
  static constexpr auto fields = std::tuple{
      field("autoScrollSpeed", &ScrollCaptureConfig::auto_scroll_speed),
      field("maxHeight", &ScrollCaptureConfig::max_height),
  };
};

template <>
struct Spec<SettingsConfig> {
  static constexpr std::string_view name = "SettingsConfig";
  static constexpr auto fields = std::tuple{
      field("appearance", &SettingsConfig::appearance),
      field("general", &SettingsConfig::general),
      field("screenshot", &SettingsConfig::screenshot),
      field("shortcuts", &SettingsConfig::shortcuts),
      field("editor", &SettingsConfig::editor),
      field("wallpaper", &SettingsConfig::wallpaper),
      field("history", &SettingsConfig::history),
      field("onboarding", &SettingsConfig::onboarding),
      field("cloud", &SettingsConfig::cloud),
      field("recording", &SettingsConfig::recording),
      field("storage", &SettingsConfig::storage),
      field("saveLocations", &SettingsConfig::save_locations),
      field("preview", &SettingsConfig::preview),
      field("allInOne", &SettingsConfig::all_in_one),
      field("scrollCapture", &SettingsConfig::scroll_capture),
  };
};

// ---------------------------------------------------------------------------------------------------
// Value codecs: read(json) and write(value) per field type.

template <class T>
struct Codec;

// The scalar types read through the shared typed reader, for its messages.
template <class T>
struct ScalarCodec {
  static Read<T> read(const Json& v) {
    auto r = json_read::read_value<T>(v);
    if (!r) return std::unexpected(ReadError{std::move(r).error(), {}});
    return *r;
  }
};

template <>
struct Codec<bool> : ScalarCodec<bool> {
  static Json write(bool v) { return Json(v); }
};

template <>
struct Codec<std::string> : ScalarCodec<std::string> {
  static Json write(const std::string& v) { return Json(v); }
};

template <>
struct Codec<std::uint32_t> : ScalarCodec<std::uint32_t> {
  static Json write(std::uint32_t v) { return Json(static_cast<std::uint64_t>(v)); }
};

template <>
struct Codec<std::int64_t> : ScalarCodec<std::int64_t> {
  static Json write(std::int64_t v) { return Json(v); }
};

// The JSON writer already gives the shortest text that reads back to the same double and adds ".0" to
// integral values. JSON has no non-finite numbers and a null would make the whole file unreadable, so an
// infinity is written as the largest finite value of its sign and NaN as 0.0.
template <>
struct Codec<double> : ScalarCodec<double> {
  static Json write(double v) {
    if (std::isnan(v)) return Json(0.0);
    if (std::isinf(v)) return Json(std::copysign(std::numeric_limits<double>::max(), v));
    return Json(v);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>(std::move(*r));
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(ReadError{json_read::invalid_type(v, "a sequence"), {}});
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto r = Codec<T>::read(v[i]);
      if (!r) return std::unexpected(inside(std::move(r).error(), std::to_string(i)));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(v.size());
    for (const T& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
};

template <class T>
Json write_value(const T& v) {
  return Codec<T>::write(v);
}

ReadError not_a_struct(const Json& v, std::string_view name) {
  return ReadError{json_read::invalid_type(v, fmt::format("struct {}", name)), {}};
}

// Reads `value` into the field of `out` when `key` is the field's key; returns whether it was.
template <class R, class T>
bool read_field(const Field<R, T>& f, std::string_view key, const Json& value, R& out,
                std::optional<ReadError>& error) {
  if (f.key != key) return false;
  auto r = Codec<T>::read(value);
  if (r) {
    out.*f.member = std::move(*r);
  } else {
    error = inside(std::move(r).error(), key);
  }
  return true;
}

// Any record with a key table. Keys are taken in the order of the text, so the first problem reported is
// the first one in the file; unknown keys are skipped.
template <class R>
requires requires {
  Spec<R>::fields;
}
struct Codec<R> {
  static Read<R> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(not_a_struct(v, Spec<R>::name));
    R out = present_base<R>();
    std::optional<ReadError> error;
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string_view key = it.key();
      std::apply([&](const auto&... f) { (read_field(f, key, *it, out, error) || ...); }, Spec<R>::fields);
      if (error) return std::unexpected(std::move(*error));
    }
    return out;
  }

  static Json write(const R& r) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(std::tuple_size_v<decltype(Spec<R>::fields)>);
    // The keys are unique by construction, so they go straight into the ordered map's storage.
    std::apply(
        [&](const auto&... f) { (members.emplace_back(std::string(f.key), write_value(r.*f.member)), ...); },
        Spec<R>::fields);
    return out;
  }
};

// A custom background names its kind in "type" and carries the matching record in "data"; both must be
// there, in either order.
template <>
struct Codec<CustomBackground> {
  static Read<CustomBackground> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(not_a_struct(v, "CustomBackground"));
    CustomBackground out;
    auto id = v.find("id");
    if (id != v.end()) {
      auto r = Codec<std::string>::read(*id);
      if (!r) return std::unexpected(inside(std::move(r).error(), "id"));
      out.id = std::move(*r);
    }
    auto type = v.find("type");
    if (type == v.end()) return std::unexpected(ReadError{json_read::fmt_missing("type"), {}});
    auto data = v.find("data");
    if (data == v.end()) return std::unexpected(ReadError{json_read::fmt_missing("data"), {}});
    if (!type->is_string()) {
      return std::unexpected(inside(ReadError{json_read::invalid_type(*type, "a string"), {}}, "type"));
    }
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "gradient") {
      auto r = Codec<GradientBackgroundData>::read(*data);
      if (!r) return std::unexpected(inside(std::move(r).error(), "data"));
      out.data = std::move(*r);
    } else if (kind == "image") {
      auto r = Codec<ImageBackgroundData>::read(*data);
      if (!r) return std::unexpected(inside(std::move(r).error(), "data"));
      out.data = std::move(*r);
    } else {
      return std::unexpected(inside(
          ReadError{fmt::format("unknown variant `{}`, expected `gradient` or `image`", kind), {}}, "type"));
    }
    return out;
  }

  static Json write(const CustomBackground& b) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(3);
    members.emplace_back("id", Json(b.id));
    if (const auto* gradient = std::get_if<GradientBackgroundData>(&b.data)) {
      members.emplace_back("type", Json("gradient"));
      members.emplace_back("data", Codec<GradientBackgroundData>::write(*gradient));
    } else {
      members.emplace_back("type", Json("image"));
      members.emplace_back("data", Codec<ImageBackgroundData>::write(std::get<ImageBackgroundData>(b.data)));
    }
    return out;
  }
};

std::string with_position(std::string message, std::string_view text, std::string_view pointer,
                          std::size_t occurrence) {
  if (auto pos = json_value_position(text, pointer, occurrence)) {
    fmt::format_to(std::back_inserter(message), " at line {} column {}", pos->line, pos->column);
  }
  return message;
}

}  // namespace

std::expected<SettingsConfig, SettingsReadError> read_settings(std::string_view text) {
  // The parser would skip a byte-order mark; the file format has none, so text that starts with one is
  // not ours.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(SettingsReadError{"expected value at line 1 column 1"});
  }
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(SettingsReadError{std::move(parsed).error().message});
  // A repeated key anywhere, even inside a value that is skipped, makes the file ambiguous.
  if (!parsed->duplicates.empty()) {
    const JsonDuplicate& first = parsed->duplicates.front();
    std::string pointer = first.object_path;
    append_json_pointer_token(pointer, first.key);
    return std::unexpected(
        SettingsReadError{with_position(json_read::fmt_duplicate(first.key), text, pointer, 1)});
  }
  auto config = Codec<SettingsConfig>::read(parsed->value);
  if (!config) {
    ReadError error = std::move(config).error();
    return std::unexpected(
        SettingsReadError{with_position(std::move(error.message), text, error.pointer, 0)});
  }
  return std::move(*config);
}

Json settings_to_json(const SettingsConfig& config) {
  return Codec<SettingsConfig>::write(config);
}

std::string write_settings(const SettingsConfig& config) {
  return to_pretty_json(settings_to_json(config), 2);
}

}  // namespace kestrova
