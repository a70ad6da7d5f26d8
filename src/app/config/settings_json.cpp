/*
 * Translates the whole settings record to and from JSON text. Each Table specialisation lists a
 * record's keys beside the members they fill, and the nesting follows the member types from
 * SettingsConfig downwards. A custom background is the exception: what its data holds depends on a
 * type key, so it has a hand-written Codec. Reading gives a complete record or an error message;
 * writing first builds a JSON value, then replaces non-finite numbers in it, then prints it.
 * Credentials pass through as ordinary strings, so they have to be protected before writing and
 * unprotected after reading.
 */
#include "app/config/settings_json.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "app/config/wallpaper_style_json.h"
#include "common/json/json_record.h"

// The key table of every record: the file's key order, each key bound to its field (json_record.h). Every
// key may be absent; optional values are written as null.
namespace kestrova::json_record {

// A custom background names its kind in "type" and carries the matching record in "data"; both must be
// there, in either order.
template <>
struct Codec<CustomBackground> {
  // Declared ahead of the tables and defined after them: the bodies use the codecs of the gradient
  // and image records, whose Table specialisations must be declared before anything instantiates
  // them.
  static Read<CustomBackground> read(const Json& v);
  static Json write(const CustomBackground& b);
};

// Neither string is checked against a list here, so an unknown mode such as "sepia" loads and is
// written back unchanged.
template <>
struct Table<Appearance> {
  // Same wording that the custom background reader hands to invalid_type for a value of the wrong
  // kind.
  static constexpr std::string_view expecting = "struct Appearance";
  // The compiler cannot catch an entry bound to the wrong member of the same type: swapping these
  // two strings would build and exchange the two settings.
  static constexpr auto fields =
      std::tuple{field("mode", &Appearance::mode), field("theme", &Appearance::theme)};
};

// An absent switch is not the same as false: without startOnLogin or showDeletionNotifications in
// the file, both read as true.
template <>
struct Table<GeneralConfig> {
  static constexpr std::string_view expecting = "struct GeneralConfig";
  static constexpr auto fields = std::tuple{
      field("startOnLogin", &GeneralConfig::start_on_login),
      field("playSoundOnScreenshot", &GeneralConfig::play_sound_on_screenshot),
      field("hideMenuBarIcon", &GeneralConfig::hide_menu_bar_icon),
      field("showDeletionNotifications", &GeneralConfig::show_deletion_notifications),
  };
};

// A member added to the record without an entry here would work in memory but be neither read nor
// written, and so return to its default at the next load.
template <>
struct Table<ScreenshotConfig> {
  static constexpr std::string_view expecting = "struct ScreenshotConfig";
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
struct Table<ScreenshotShortcuts> {
  static constexpr std::string_view expecting = "struct ScreenshotShortcuts";
  static constexpr auto fields = std::tuple{
      field("area", &ScreenshotShortcuts::area),
      field("window", &ScreenshotShortcuts::window),
      field("screen", &ScreenshotShortcuts::screen),
  };
  // Starting point when the object is in the file: {"area":"Alt+1"} sets area and leaves window
  // and screen empty, whereas a missing object outside a present shortcuts object gives defaults
  // such as Alt+Shift+4.
  static ScreenshotShortcuts present_base() { return {.area = "", .window = "", .screen = ""}; }
};

// The order matters for writing only; keys are matched by name when read.
template <>
struct Table<RecordingShortcuts> {
  static constexpr std::string_view expecting = "struct RecordingShortcuts";
  static constexpr auto fields = std::tuple{
      field("area", &RecordingShortcuts::area),
      field("screen", &RecordingShortcuts::screen),
      field("window", &RecordingShortcuts::window),
  };
};

// No present_base here, so a partial object such as {"pen":"b"} changes the pen alone and the
// other tools keep their letters.
template <>
struct Table<EditorShortcuts> {
  static constexpr std::string_view expecting = "struct EditorShortcuts";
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

// Left out, the upload shortcut keeps its default even inside a present shortcuts object; only an
// explicit "" removes it.
template <>
struct Table<EditorActionShortcuts> {
  static constexpr std::string_view expecting = "struct EditorActionShortcuts";
  static constexpr auto fields = std::tuple{field("uploadToCloud", &EditorActionShortcuts::upload_to_cloud)};
};

// The key first-frame is hyphenated, unlike the camelCase keys elsewhere. The member export_ has
// its underscore because export is a C++ keyword; the file uses the bare word.
template <>
struct Table<VideoEditorSidebarShortcuts> {
  static constexpr std::string_view expecting = "struct VideoEditorSidebarShortcuts";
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
struct Table<ShortcutsConfig> {
  static constexpr std::string_view expecting = "struct ShortcutsConfig";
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
  // Starts from the usual defaults and blanks the global shortcuts that have one. The remaining
  // globals are empty already. A global shortcut that is given a default later must be cleared
  // here too, or it would reappear for users whose file lacks the key.
  static ShortcutsConfig present_base() {
    ShortcutsConfig s;
    // Covers a shortcuts object that has no screenshot object inside; when that object is present,
    // the base in its own table applies.
    s.screenshot = Table<ScreenshotShortcuts>::present_base();
    s.all_in_one.clear();
    return s;
  }
};

// No range is enforced on the numbers: a highlightOpacity of 7.0 loads as it is, and limiting it
// is left to the users of the setting.
template <>
struct Table<EditorPreferences> {
  static constexpr std::string_view expecting = "struct EditorPreferences";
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

// Serves as the data of a custom background of type gradient. This id is a separate value from the
// id of the background around it.
template <>
struct Table<GradientBackgroundData> {
  static constexpr std::string_view expecting = "struct GradientBackgroundData";
  static constexpr auto fields = std::tuple{
      field("id", &GradientBackgroundData::id),
      field("colors", &GradientBackgroundData::colors),
      field("angle", &GradientBackgroundData::angle),
  };
};

// An absent imageUrl gives an empty string rather than an error, although the data key around it
// is required.
template <>
struct Table<ImageBackgroundData> {
  static constexpr std::string_view expecting = "struct ImageBackgroundData";
  static constexpr auto fields = std::tuple{field("imageUrl", &ImageBackgroundData::image_url)};
};

// OptionalNull goes with the std::optional members. It keeps an unset noise, written as null,
// apart from a noise of 0.0; padding, corners and shadow have no such unset state.
template <>
struct Table<WallpaperPreset> {
  static constexpr std::string_view expecting = "struct WallpaperPreset";
  static constexpr auto fields = std::tuple{
      field("id", &WallpaperPreset::id),
      field("name", &WallpaperPreset::name),
      field("gradient", &WallpaperPreset::gradient, OptionalNull),
      field("backgroundImage", &WallpaperPreset::background_image, OptionalNull),
      field("backgroundBlur", &WallpaperPreset::background_blur, OptionalNull),
      field("noise", &WallpaperPreset::noise, OptionalNull),
      field("padding", &WallpaperPreset::padding),
      field("corners", &WallpaperPreset::corners),
      field("shadow", &WallpaperPreset::shadow),
      field("spacing", &WallpaperPreset::spacing, OptionalNull),
      field("windowFrame", &WallpaperPreset::window_frame, OptionalNull),
  };
};

// Has the keys of GradientBackgroundData plus a name, but the two tables are independent: a key
// added to one does not appear in the other.
template <>
struct Table<CustomGradient> {
  static constexpr std::string_view expecting = "struct CustomGradient";
  static constexpr auto fields = std::tuple{
      field("id", &CustomGradient::id),
      field("colors", &CustomGradient::colors),
      field("angle", &CustomGradient::angle),
      field("name", &CustomGradient::name),
  };
};

// customGradients is an optional list, so null and [] stay distinct in memory and each is written
// back in the form it was read.
template <>
struct Table<WallpaperConfig> {
  static constexpr std::string_view expecting = "struct WallpaperConfig";
  static constexpr auto fields = std::tuple{
      field("customBackgrounds", &WallpaperConfig::custom_backgrounds),
      field("presets", &WallpaperConfig::presets),
      field("customGradients", &WallpaperConfig::custom_gradients, OptionalNull),
      field("defaultPresetId", &WallpaperConfig::default_preset_id, OptionalNull),
  };
};

// maxItems is a double, so the default appears in the file as 50.0; it is neither rounded nor
// limited here.
template <>
struct Table<HistoryConfig> {
  static constexpr std::string_view expecting = "struct HistoryConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &HistoryConfig::enabled), field("maxItems", &HistoryConfig::max_items),
      field("filter", &HistoryConfig::filter),   field("sortOrder", &HistoryConfig::sort_order),
      field("layout", &HistoryConfig::layout),
  };
};

// The two flags are independent: nothing here stops both from being true.
template <>
struct Table<OnboardingConfig> {
  static constexpr std::string_view expecting = "struct OnboardingConfig";
  static constexpr auto fields = std::tuple{
      field("completed", &OnboardingConfig::completed),
      field("skipped", &OnboardingConfig::skipped),
  };
};

// secretAccessKey is written exactly as the record holds it. A record passed on for saving must
// therefore carry the protected text, not the plain one.
template <>
struct Table<S3ProviderConfig> {
  static constexpr std::string_view expecting = "struct S3ProviderConfig";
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

// As with the S3 secret, value is copied as it stands and must already be protected when the
// record is written to the file.
template <>
struct Table<RestHeader> {
  static constexpr std::string_view expecting = "struct RestHeader";
  static constexpr auto fields =
      std::tuple{field("key", &RestHeader::key), field("value", &RestHeader::value)};
};

// headers is a list, not an object keyed by name, which keeps the order and allows a repeated key.
// The credential cache pairs its entries with headers by position and depends on that order.
template <>
struct Table<RestProviderConfig> {
  static constexpr std::string_view expecting = "struct RestProviderConfig";
  static constexpr auto fields = std::tuple{
      field("url", &RestProviderConfig::url),
      field("headers", &RestProviderConfig::headers),
      field("fileFieldName", &RestProviderConfig::file_field_name),
      field("responseIsPlainText", &RestProviderConfig::response_is_plain_text),
      field("responseUrlPath", &RestProviderConfig::response_url_path),
  };
};

// Both providers are stored whatever activeProvider says, so switching from one to the other and
// back loses nothing that was entered.
template <>
struct Table<CloudConfig> {
  static constexpr std::string_view expecting = "struct CloudConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &CloudConfig::enabled),
      field("activeProvider", &CloudConfig::active_provider),
      field("s3", &CloudConfig::s3),
      field("rest", &CloudConfig::rest),
  };
};

// An absent coordinate reads as 0.0. Having no position at all is expressed one level up, by a
// null position.
template <>
struct Table<CameraPosition> {
  static constexpr std::string_view expecting = "struct CameraPosition";
  static constexpr auto fields = std::tuple{field("x", &CameraPosition::x), field("y", &CameraPosition::y)};
};

// The device id and name are separate optionals, so a file may carry one without the other; code
// using them cannot assume a pair.
template <>
struct Table<CameraSettings> {
  static constexpr std::string_view expecting = "struct CameraSettings";
  static constexpr auto fields = std::tuple{
      field("enabled", &CameraSettings::enabled),
      field("selectedDeviceId", &CameraSettings::selected_device_id, OptionalNull),
      field("selectedDeviceName", &CameraSettings::selected_device_name, OptionalNull),
      field("shape", &CameraSettings::shape),
      field("size", &CameraSettings::size),
      field("position", &CameraSettings::position, OptionalNull),
      field("resolution", &CameraSettings::resolution),
      field("flipped", &CameraSettings::flipped),
  };
};

// With id left out the device still counts as present, with an empty id. Having no device is
// expressed by the iosDevice key of the recording settings.
template <>
struct Table<IosDeviceSettings> {
  static constexpr std::string_view expecting = "struct IosDeviceSettings";
  static constexpr auto fields =
      std::tuple{field("id", &IosDeviceSettings::id), field("name", &IosDeviceSettings::name, OptionalNull)};
};

// frameRate fills an unsigned 32-bit member, so it cannot hold a fraction or a negative number,
// while startDelay can be 1.5.
template <>
struct Table<RecordingSettings> {
  static constexpr std::string_view expecting = "struct RecordingSettings";
  static constexpr auto fields = std::tuple{
      field("autoZoom", &RecordingSettings::auto_zoom),
      field("showPreview", &RecordingSettings::show_preview),
      field("startDelay", &RecordingSettings::start_delay),
      field("frameRate", &RecordingSettings::frame_rate),
      field("systemAudio", &RecordingSettings::system_audio),
      field("micEnabled", &RecordingSettings::mic_enabled),
      field("selectedMicId", &RecordingSettings::selected_mic_id, OptionalNull),
      field("selectedMicName", &RecordingSettings::selected_mic_name, OptionalNull),
      field("camera", &RecordingSettings::camera),
      field("iosDevice", &RecordingSettings::ios_device, OptionalNull),
  };
};

// The percent codes of namingPattern pass through as literal text, and empty paths stay empty;
// nothing is expanded or filled in here.
template <>
struct Table<StorageConfig> {
  static constexpr std::string_view expecting = "struct StorageConfig";
  static constexpr auto fields = std::tuple{
      field("screenshotsPath", &StorageConfig::screenshots_path),
      field("recordingsPath", &StorageConfig::recordings_path),
      field("namingPattern", &StorageConfig::naming_pattern),
  };
};

// Independent of the storage paths above: an empty entry is not filled from there.
template <>
struct Table<SaveLocationsConfig> {
  static constexpr std::string_view expecting = "struct SaveLocationsConfig";
  static constexpr auto fields = std::tuple{
      field("screenshot", &SaveLocationsConfig::screenshot),
      field("video", &SaveLocationsConfig::video),
  };
};

// displayId is an optional signed 64-bit integer, so an id of 0 remains distinct from null, which
// means that no display is stored.
template <>
struct Table<PreviewConfig> {
  static constexpr std::string_view expecting = "struct PreviewConfig";
  static constexpr auto fields = std::tuple{
      field("displayId", &PreviewConfig::display_id, OptionalNull),
      field("corner", &PreviewConfig::corner),
      field("autoDismiss", &PreviewConfig::auto_dismiss),
      field("autoDismissSeconds", &PreviewConfig::auto_dismiss_seconds),
  };
};

// An object that names just one target leaves the other at "area".
template <>
struct Table<AllInOneTargets> {
  static constexpr std::string_view expecting = "struct AllInOneTargets";
  static constexpr auto fields = std::tuple{
      field("screenshot", &AllInOneTargets::screenshot),
      field("record", &AllInOneTargets::record),
  };
};

// A partial area is accepted and its gaps become 0.0: {"x":10.0} gives a width and height of zero,
// so users of the area have to expect an empty one.
template <>
struct Table<AllInOneLastArea> {
  static constexpr std::string_view expecting = "struct AllInOneLastArea";
  static constexpr auto fields = std::tuple{
      field("x", &AllInOneLastArea::x),
      field("y", &AllInOneLastArea::y),
      field("width", &AllInOneLastArea::width),
      field("height", &AllInOneLastArea::height),
  };
};

// systemAudio and micEnabled also occur in the recording settings; they are separate values, and
// neither set is copied into the other here.
template <>
struct Table<AllInOneRecordingChoices> {
  static constexpr std::string_view expecting = "struct AllInOneRecordingChoices";
  static constexpr auto fields = std::tuple{
      field("systemAudio", &AllInOneRecordingChoices::system_audio),
      field("micEnabled", &AllInOneRecordingChoices::mic_enabled),
      field("cameraEnabled", &AllInOneRecordingChoices::camera_enabled),
  };
};

// lastTargets and recording are plain members and always have a value, while lastArea can be null.
template <>
struct Table<AllInOneConfig> {
  static constexpr std::string_view expecting = "struct AllInOneConfig";
  static constexpr auto fields = std::tuple{
      field("rememberChoices", &AllInOneConfig::remember_choices),
      field("lastMode", &AllInOneConfig::last_mode),
      field("lastTargets", &AllInOneConfig::last_targets),
      field("lastArea", &AllInOneConfig::last_area, OptionalNull),
      field("recording", &AllInOneConfig::recording),
  };
};

// An unknown speed is kept as read. Treating it as medium is up to the users of the setting, so
// saving does not rewrite it.
template <>
struct Table<ScrollCaptureConfig> {
  static constexpr std::string_view expecting = "struct ScrollCaptureConfig";
  static constexpr auto fields = std::tuple{
      field("autoScrollSpeed", &ScrollCaptureConfig::auto_scroll_speed),
      field("maxHeight", &ScrollCaptureConfig::max_height),
  };
};

// Root of the tables, used by both read_settings and settings_to_json. It has no present_base, so
// a file holding just {} gives the default record.
template <>
struct Table<SettingsConfig> {
  static constexpr std::string_view expecting = "struct SettingsConfig";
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

// Does by hand what a table cannot express: the type text decides which record data is read as.
// The first problem found is the one reported, in this order: not an object, bad id, missing type,
// missing data, type not a string, then an unknown type or bad data. Other keys are ignored.
Read<CustomBackground> Codec<CustomBackground>::read(const Json& v) {
  if (!v.is_object()) return std::unexpected(fail(json_read::invalid_type(v, "struct CustomBackground")));
  CustomBackground out;
  auto id = v.find("id");
  // A missing id is accepted and stays empty; one that is present but not a string fails the whole
  // background.
  if (id != v.end()) {
    auto r = Codec<std::string>::read(*id);
    // Ties the error to the key it arose under, as the other failures below a key do.
    if (!r) return std::unexpected(inside(std::move(r).error(), "id"));
    out.id = std::move(*r);
  }
  auto type = v.find("type");
  if (type == v.end()) return std::unexpected(fail(json_read::fmt_missing("type")));
  auto data = v.find("data");
  if (data == v.end()) return std::unexpected(fail(json_read::fmt_missing("data")));
  if (!type->is_string()) {
    return std::unexpected(inside(fail(json_read::invalid_type(*type, "a string")), "type"));
  }
  // Borrows the string from v without a copy. The is_string check has to come first, because
  // get_ref throws on a type mismatch.
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "gradient") {
    auto r = Codec<GradientBackgroundData>::read(*data);
    if (!r) return std::unexpected(inside(std::move(r).error(), "data"));
    // Assigning the record also selects the variant alternative, which is what kind() reports, so
    // the type needs no field of its own and cannot disagree with the data.
    out.data = std::move(*r);
  } else if (kind == "image") {
    auto r = Codec<ImageBackgroundData>::read(*data);
    if (!r) return std::unexpected(inside(std::move(r).error(), "data"));
    out.data = std::move(*r);
  } else {
    // The match is exact, so "Gradient" with a capital ends up here. The error is placed under
    // type, since data has not been looked into.
    return std::unexpected(
        inside(fail(fmt::format("unknown variant `{}`, expected `gradient` or `image`", kind)), "type"));
  }
  return out;
}

Json Codec<CustomBackground>::write(const CustomBackground& b) {
  Json out = Json::object();
  // Appends directly to the underlying member list, so the keys come out as id, type, data. No
  // check for an existing key takes place, which is fine for three different names.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(3);
  members.emplace_back("id", Json(b.id));
  if (const auto* gradient = std::get_if<GradientBackgroundData>(&b.data)) {
    members.emplace_back("type", Json("gradient"));
    members.emplace_back("data", Codec<GradientBackgroundData>::write(*gradient));
  } else {
    // With two alternatives, whatever is not a gradient is an image. A third alternative would
    // need its own branch, or std::get below would throw for it.
    members.emplace_back("type", Json("image"));
    members.emplace_back("data", Codec<ImageBackgroundData>::write(std::get<ImageBackgroundData>(b.data)));
  }
  return out;
}

}  // namespace kestrova::json_record

namespace kestrova {
namespace {

// JSON has no non-finite numbers and a null would make the whole file unreadable, so an infinity is
// written as the largest finite value of its sign and NaN as 0.0. (The writer already gives the shortest
// text that reads back to the same double and adds ".0" to integral values.)
void make_numbers_finite(Json& value) {
  // Walks the tree depth first and edits it in place; only floating-point values can be
  // non-finite, so all other scalars are left as they are.
  switch (value.type()) {
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      if (std::isnan(v)) {
        value = 0.0;
      } else if (std::isinf(v)) {
        // copysign keeps the direction: minus infinity becomes about -1.8e308 and plus infinity
        // about 1.8e308.
        value = std::copysign(std::numeric_limits<double>::max(), v);
      }
      return;
    }
    case Json::value_t::object:
      // Iterates by reference, so the changes land in the tree itself and not in a copy.
      for (auto& member : value.get_ref<Json::object_t&>()) make_numbers_finite(member.second);
      return;
    case Json::value_t::array:
      for (Json& item : value.get_ref<Json::array_t&>()) make_numbers_finite(item);
      return;
    default:
      return;
  }
}

}  // namespace

std::expected<SettingsConfig, SettingsReadError> read_settings(std::string_view text) {
  // The parser would skip a byte-order mark; the file format has none, so text that starts with one is
  // not ours.
  if (text.starts_with("\xEF\xBB\xBF")) {
    // Worded like a parse failure at the very start of the text, which is where the mark sits.
    return std::unexpected(SettingsReadError{"expected value at line 1 column 1"});
  }
  // Parsing and decoding happen in one call, so bad syntax and a wrongly typed value reach the
  // caller through the same error.
  auto config = json_record::read_json_text<SettingsConfig>(text);
  if (!config) return std::unexpected(SettingsReadError{std::move(config).error()});
  return std::move(*config);
}

// The record stays untouched: numbers are corrected in the JSON value, so a NaN in memory remains
// there while the output holds 0.0, and the two differ until the settings are read again.
Json settings_to_json(const SettingsConfig& config) {
  Json value = json_record::write_value(config);
  // Runs once the whole record is a single tree, so one pass reaches the numbers in every nested
  // object and list.
  make_numbers_finite(value);
  return value;
}

// Goes through settings_to_json so that the text carries the same number corrections as the JSON
// value.
std::string write_settings(const SettingsConfig& config) {
  return to_pretty_json(settings_to_json(config), 2);
}

}  // namespace kestrova
