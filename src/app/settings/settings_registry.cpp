/*
 * Builds the flat list of rows that describes the settings window. Each row ties its texts and
 * page to a control, often with a getter and setter for one field of SettingsConfig; templates
 * given a chain of member pointers supply the plain accessors, and hand-written ones stand in
 * where a value needs converting or has a second effect. The builders append rows in page order,
 * with the shortcuts coming from a constexpr table, and build_settings_registry then drops what
 * the platform cannot do. Conditions on the settings' own values travel in the rows as predicates
 * and are not evaluated here.
 */
#include "app/settings/settings_registry.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/settings/settings_pages.h"
#include "app/system/launch_at_login.h"
#include "app/system/platform_capability.h"
#include "common/text/decimal.h"

namespace kestrova {
namespace {

// Not named by the capability list: no capture sound on this platform, so only this row asks for it.
constexpr Capability kCaptureSound = static_cast<Capability>(16);

// The field reached from the record through a chain of members.
template <auto... Path>
constexpr auto& field(auto& settings) {
  // A left fold over `.*`: each pointer is applied to the member the one before it reached. The
  // path cloud, s3, endpoint becomes ((settings.*cloud).*s3).*endpoint, that is
  // settings.cloud.s3.endpoint. The result is a reference to the stored field, so the same
  // function serves reading and writing, and a const record gives a const reference.
  return (settings.*....*Path);
}

// The accessors below hold no state: the path is part of the template arguments, so each field
// gets functions of its own whose addresses can be put into a control.
template <auto... Path>
bool get_bool(const SettingsConfig& settings) {
  return field<Path...>(settings);
}
template <auto... Path>
void set_bool(SettingsConfig& settings, bool value) {
  field<Path...>(settings) = value;
}
// Returns a copy, so the text a caller holds stays valid when the record changes.
template <auto... Path>
std::string get_text(const SettingsConfig& settings) {
  return field<Path...>(settings);
}
// Stores the text as given. Nothing is trimmed, checked or replaced by a default, so an emptied
// field is stored as an empty text.
template <auto... Path>
void set_text(SettingsConfig& settings, std::string_view value) {
  field<Path...>(settings).assign(value);
}
template <auto... Path>
double get_number(const SettingsConfig& settings) {
  return field<Path...>(settings);
}
// Whole numbers, halves away from zero. A number that is not finite changes nothing: the file could not
// hold it.
template <auto... Path>
void set_whole_number(SettingsConfig& settings, double value) {
  // 12.5 is stored as 13 and -2.5 as -3.
  if (std::isfinite(value)) field<Path...>(settings) = std::round(value);
}

// The predicate receives the whole record, so a switch can depend on other fields than its own;
// null means that no condition disables it.
template <auto... Path>
ToggleControl toggle(SettingsPredicate disabled_when = nullptr) {
  return ToggleControl{disabled_when, &get_bool<Path...>, &set_bool<Path...>};
}
// The options are passed as a span, not copied: the array behind it must outlive the row, as the
// constant tables below do. None means that the list is not fixed in this registry.
template <auto... Path>
ChoiceControl choice(std::optional<std::span<const ChoiceOption>> options) {
  return ChoiceControl{options, &get_text<Path...>, &set_text<Path...>};
}
// The range and step are only handed to the control. The setter rounds but does not clamp, so
// keeping a value between `min` and `max` is up to the caller of the setter.
template <auto... Path>
NumberControl number(double min, double max, double step) {
  return NumberControl{min, max, step, &get_number<Path...>, &set_whole_number<Path...>};
}
// The leading false is the mask flag. The placeholder and the hint are views, so they must be
// literals or other text that outlives the row.
template <auto... Path>
TextControl text(std::string_view placeholder, std::optional<std::string_view> hint = std::nullopt) {
  return TextControl{false, hint, placeholder, &get_text<Path...>, &set_text<Path...>};
}
// Differs from text() in the mask flag and in taking no hint. The getter still returns the whole
// stored value; hiding it is left to whatever draws the control.
template <auto... Path>
TextControl masked_text(std::string_view placeholder) {
  return TextControl{true, std::nullopt, placeholder, &get_text<Path...>, &set_text<Path...>};
}

// "Clipboard only" and "Show preview" exclude each other; switching one off leaves the other.
void set_capture_to_clipboard(SettingsConfig& settings, bool on) {
  // Each of the two setters writes its own field first and clears the other only when switched on.
  // Both fields may end up off, but neither setter can leave both on.
  settings.screenshot.capture_to_clipboard = on;
  if (on) settings.screenshot.show_preview = false;
}
void set_show_preview(SettingsConfig& settings, bool on) {
  settings.screenshot.show_preview = on;
  if (on) settings.screenshot.capture_to_clipboard = false;
}

void set_start_on_login(SettingsConfig& settings, bool on) {
  settings.general.start_on_login = on;
  // This setter also acts outside the record, so calling it on a mere copy of the settings still
  // reaches the login registration.
  set_launch_at_login(on);
}

// Whole seconds, cut toward zero; NaN is 0 and what lies beyond the 64-bit range its nearest end.
std::string get_auto_dismiss_seconds(const SettingsConfig& settings) {
  // A choice control works with texts, so the stored double must print exactly like an option's
  // id: 10.0 becomes "10", and 7.9 becomes "7".
  const double seconds = settings.preview.auto_dismiss_seconds;
  if (std::isnan(seconds)) return "0";
  // 2^63 is exact as a double, while the largest 64-bit integer is not and would round up to it.
  // Hence >= at the upper end but < at the lower one, where -2^63 itself still fits. Without these
  // tests the cast below would be undefined behaviour for values out of range.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (seconds >= kTwoTo63) return fmt::format("{}", std::numeric_limits<std::int64_t>::max());
  if (seconds < -kTwoTo63) return fmt::format("{}", std::numeric_limits<std::int64_t>::min());
  return fmt::format("{}", static_cast<std::int64_t>(seconds));
}

// A decimal number (a leading "+" allowed); 10 for anything else. Infinity and NaN count as anything
// else: the file could not hold them.
void set_auto_dismiss_seconds(SettingsConfig& settings, std::string_view text) {
  // from_chars accepts no leading plus and skips no blanks. "+5" is stored as 5 and "2.5" as 2.5,
  // while "++5", " 5" and an empty text fall back to 10.
  if (text.starts_with('+')) text.remove_prefix(1);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The parse must reach the end of the text, or "5s" would pass as 5. "inf" does parse and is
  // stopped only by the isfinite test below, whereas "1e999" already fails here with a range
  // error.
  const bool parsed = !text.empty() && error == std::errc{} && end == text.data() + text.size();
  settings.preview.auto_dismiss_seconds = parsed && std::isfinite(seconds) ? seconds : 10.0;
}

std::string get_frame_rate(const SettingsConfig& settings) {
  return fmt::format("{}", settings.recording.frame_rate);
}
// Text that is not a 32-bit decimal leaves the rate as it was.
void set_frame_rate(SettingsConfig& settings, std::string_view text) {
  if (auto rate = parse_u32_decimal(text, LeadingPlus::Allowed)) settings.recording.frame_rate = *rate;
}

// The predicates from here on read only the record they are given and keep no state, so a row can
// come and go as the settings change without the registry being built again.
bool auto_dismiss_on(const SettingsConfig& settings) {
  return settings.preview.auto_dismiss;
}
bool history_on(const SettingsConfig& settings) {
  return settings.history.enabled;
}
// The text must equal the provider's id in kCloudProviders, as in rest_provider below. An id
// renamed in one place only would keep that provider's rows hidden.
bool s3_provider(const SettingsConfig& settings) {
  return settings.cloud.active_provider == "s3";
}
bool rest_provider(const SettingsConfig& settings) {
  return settings.cloud.active_provider == "rest";
}
bool rest_url_path_wanted(const SettingsConfig& settings) {
  // Both halves are needed: the first hides the path row along with the other REST rows, the
  // second hides it when the whole response body is taken as the URL and no path is wanted.
  return rest_provider(settings) && !settings.cloud.rest.response_is_plain_text;
}
// Negated because the switch takes a condition that disables it, not one that enables it.
bool cloud_provider_incomplete(const SettingsConfig& settings) {
  return !settings.cloud.is_configured();
}

// In these tables the first text is the id that is stored and the second the label. A label can be
// reworded freely, but a changed id no longer matches values that were saved before.
constexpr ChoiceOption kPreviewCorners[] = {{"bottom-right", "Bottom right"},
                                            {"bottom-left", "Bottom left"},
                                            {"top-right", "Top right"},
                                            {"top-left", "Top left"}};
// The ids are whole seconds as get_auto_dismiss_seconds prints them, so a stored 15.0 finds "15".
// A stored 7 prints "7", which is none of these options.
constexpr ChoiceOption kAutoDismissDelays[] = {{"3", "3 seconds"},   {"5", "5 seconds"},
                                               {"10", "10 seconds"}, {"15", "15 seconds"},
                                               {"30", "30 seconds"}, {"60", "1 minute"}};
constexpr ChoiceOption kAppearanceModes[] = {{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}};
constexpr ChoiceOption kScreenshotFormats[] = {{"png", "PNG"}, {"jpeg", "JPEG"}};
constexpr ChoiceOption kAttachEdges[] = {
    {"right", "Right (side-by-side)"}, {"left", "Left"}, {"bottom", "Bottom (stacked)"}, {"top", "Top"}};
// The ids have the form get_frame_rate prints, plain decimal digits. An id such as "060" would
// never equal the text of a stored 60.
constexpr ChoiceOption kFrameRates[] = {{"30", "30 FPS"},   {"60", "60 FPS"},   {"90", "90 FPS"},
                                        {"120", "120 FPS"}, {"144", "144 FPS"}, {"165", "165 FPS"},
                                        {"240", "240 FPS"}};
constexpr ChoiceOption kCloudProviders[] = {{"rest", "Self-hosted cloud"}, {"s3", "S3-compatible storage"}};

// Holds views only. The callers fill it with string literals, so the texts stay valid after the
// temporary is gone. The braces are positional and the members share one type, so two swapped
// texts still compile.
struct RowTexts {
  std::string_view key, section, title, description, keywords;
};

// The two optional arguments act at different times: `capability` is tested once, when the
// registry is built, while `visible_when` goes along in the row and depends on the current
// settings.
SettingDescriptor row(SettingsPage page, const RowTexts& texts, SettingControl control,
                      SettingsPredicate visible_when = nullptr,
                      std::optional<Capability> capability = kNoCapability) {
  // Designated initialisers have to follow the order in which SettingDescriptor declares its
  // members, so reordering them there means reordering them here. The page is stored as its number
  // and cast back to SettingsPage when the registry is filtered.
  return SettingDescriptor{.key = texts.key,
                           .section = texts.section,
                           .title = texts.title,
                           .description = texts.description,
                           .keywords = texts.keywords,
                           .visible_when = visible_when,
                           .control = control,
                           .capability = capability,
                           .page = static_cast<std::uint8_t>(page)};
}

// A shortcut row before it becomes one: its group is the row's section.
struct ShortcutDef {
  // The section text does more than head the row: shortcut_descriptor_from_def also derives the
  // in-app mark from it.
  RowTexts texts;
  // Plain function pointers are constant expressions, which lets the whole table of definitions be
  // constexpr.
  std::string (*get)(const SettingsConfig&);
  void (*set)(SettingsConfig&, std::string_view);
  std::optional<Capability> capability;
};

// Puts &SettingsConfig::shortcuts in front of the path, so callers start at ShortcutsConfig.
// shortcut<&SS::screenshot, &Shot::area> reads and writes settings.shortcuts.screenshot.area, and
// the one-step shortcut<&SS::history> works on settings.shortcuts.history.
template <auto... Path>
constexpr ShortcutDef shortcut(const RowTexts& texts, std::optional<Capability> capability = kNoCapability) {
  return ShortcutDef{texts, &get_text<&SettingsConfig::shortcuts, Path...>,
                     &set_text<&SettingsConfig::shortcuts, Path...>, capability};
}

SettingDescriptor shortcut_descriptor_from_def(const ShortcutDef& def) {
  // The mark follows from the group's text, compared exactly with two of the group names declared
  // further down. A group renamed there must be renamed here too, or its rows lose the mark.
  // "Editor Action Shortcuts" is not one of the two, so the upload shortcut gets false.
  const bool in_app =
      def.texts.section == "Editor Tool Shortcuts" || def.texts.section == "Video Editor Shortcuts";
  return row(SettingsPage::Shortcuts, def.texts, ShortcutControl{in_app, def.get, def.set}, nullptr,
             def.capability);
}

using S = SettingsConfig;
using SS = ShortcutsConfig;

// The General and Appearance pages.
void add_general_rows(std::vector<SettingDescriptor>& rows) {
  using enum SettingsPage;
  // Built by hand instead of with toggle<>(), because the plain setter would store the choice
  // without calling set_launch_at_login.
  rows.push_back(row(
      General,
      {"general.startOnLogin", "Application", "Start on login",
       "Launch Kestrova automatically when you log in", "startup launch boot login auto start"},
      ToggleControl{nullptr, &get_bool<&S::general, &GeneralConfig::start_on_login>, &set_start_on_login}));
  // The nullptr fills the visible_when place, which has to be given to reach the capability after
  // it. The row stays only where `supports` answers true for kCaptureSound.
  rows.push_back(
      row(General,
          {"general.playSound", "Application", "Play sound", "Play a sound effect when taking screenshots",
           "audio sound effect noise capture sound"},
          toggle<&S::general, &GeneralConfig::play_sound_on_screenshot>(), nullptr, kCaptureSound));
  rows.push_back(row(General,
                     {"general.showDeletionNotifications", "Application", "Show deletion notifications",
                      "Show a notification when a screenshot or video is permanently deleted",
                      "notification delete deletion remove screenshot video recording"},
                     toggle<&S::general, &GeneralConfig::show_deletion_notifications>()));
  // This field is the one apply_setting_change compares to decide whether the capture preview has
  // to be repositioned.
  rows.push_back(row(General,
                     {"general.previewCorner", "Preview", "Preview corner",
                      "Corner of the screen where capture previews appear and stack up",
                      "preview corner position placement thumbnail bottom top left right"},
                     choice<&S::preview, &PreviewConfig::corner>(kPreviewCorners)));
  // The key does not start with "general." although the row is on the General page. The page comes
  // from the first argument alone, so it must not be derived from a key's prefix.
  rows.push_back(row(General,
                     {"allInOne.rememberChoices", "All-in-One", "Remember All-in-One choices",
                      "Restore the last capture mode, target, and recording input toggles",
                      "all in one remember capture mode area camera microphone system audio"},
                     toggle<&S::all_in_one, &AllInOneConfig::remember_choices>(), nullptr,
                     Capability::AllInOne));
  rows.push_back(row(General,
                     {"general.previewAutoDismiss", "Preview", "Dismiss previews automatically",
                      "Hide capture previews after a delay, unless you are hovering or an action is running",
                      "preview auto dismiss hide close timeout duration disappear"},
                     toggle<&S::preview, &PreviewConfig::auto_dismiss>()));
  // Shown only while the switch above is on. The accessors are hand-written because the field is a
  // double and the options are texts; choice<>() would need a text field.
  rows.push_back(row(General,
                     {"general.previewAutoDismissSeconds", "Preview", "Dismiss after",
                      "How long a capture preview stays on screen",
                      "preview auto dismiss delay seconds timeout duration disappear"},
                     ChoiceControl{kAutoDismissDelays, &get_auto_dismiss_seconds, &set_auto_dismiss_seconds},
                     &auto_dismiss_on));
  rows.push_back(row(General,
                     {"general.historyEnabled", "History", "Enable history",
                      "Keep a history of your screenshots for quick access", "history recent past log"},
                     toggle<&S::history, &HistoryConfig::enabled>()));
  // Offers 10 to 200 in steps of 10, and only while history is on. Hiding the row leaves the
  // stored number alone, so it is back unchanged when history is switched on again.
  rows.push_back(row(General,
                     {"general.historyMaxItems", "History", "Maximum items",
                      "Number of screenshots to keep in history", "history limit max count items"},
                     number<&S::history, &HistoryConfig::max_items>(10, 200, 10), &history_on));

  // The ids are the texts that apply_setting_change hands to parse_appearance_mode once the field
  // has changed. A change of the colour theme below leads to the same apply_theme call.
  rows.push_back(
      row(Appearance,
          {"appearance.mode", "Theme", "Appearance", "Choose a light, dark, or system-matched appearance",
           "appearance light dark system mode"},
          choice<&S::appearance, &Appearance::mode>(kAppearanceModes)));
  // Passes no option list, unlike the mode above: whatever draws this control has to supply the
  // themes itself.
  rows.push_back(row(Appearance,
                     {"appearance.theme", "Theme", "Color theme",
                      "Use the same paired color themes as Morvelin", "theme color morvelin palette"},
                     choice<&S::appearance, &Appearance::theme>(std::nullopt)));
}

// The Screenshot page.
void add_screenshot_rows(std::vector<SettingDescriptor>& rows) {
  using enum SettingsPage;
  // Independent of "Clipboard only" below: the plain setter touches no other field, so this may be
  // on together with the preview.
  rows.push_back(row(Screenshot,
                     {"screenshot.autoCopyToClipboard", "Capture Mode", "Copy to clipboard automatically",
                      "Copy every screenshot to the clipboard as soon as it is captured",
                      "clipboard copy automatic always paste"},
                     toggle<&S::screenshot, &ScreenshotConfig::auto_copy_to_clipboard>()));
  // This row and the next take the paired setters in place of toggle<>(). With plain setters both
  // switches could be on at once.
  rows.push_back(
      row(Screenshot,
          {"screenshot.captureToClipboard", "Capture Mode", "Clipboard only",
           "Keep screenshots in the clipboard without opening the editor or preview",
           "clipboard copy capture direct only"},
          ToggleControl{nullptr, &get_bool<&S::screenshot, &ScreenshotConfig::capture_to_clipboard>,
                        &set_capture_to_clipboard}));
  rows.push_back(row(
      Screenshot,
      {"screenshot.showPreview", "Capture Mode", "Show preview",
       "Show a preview thumbnail after capturing instead of opening the editor", "preview thumbnail capture"},
      ToggleControl{nullptr, &get_bool<&S::screenshot, &ScreenshotConfig::show_preview>, &set_show_preview}));
  // Where the capability is missing the row is dropped from the registry, but the stored field is
  // neither read nor changed by that.
  rows.push_back(row(
      Screenshot,
      {"screenshot.hideDesktopIcons", "Capture Mode", "Hide desktop icons",
       "Temporarily hide desktop icons when capturing screenshots", "desktop icons hide clean accessibility"},
      toggle<&S::screenshot, &ScreenshotConfig::hide_desktop_icons>(), nullptr, Capability::DesktopIcons));
  rows.push_back(row(Screenshot,
                     {"screenshot.freezeScreen", "Capture Mode", "Freeze screen",
                      "Capture areas and windows exactly as they appear in a static desktop snapshot",
                      "freeze static snapshot still window overlap"},
                     toggle<&S::screenshot, &ScreenshotConfig::freeze_screen>(), nullptr,
                     Capability::FreezeScreen));
  // The section is a plain text repeated on each row, so rows meant to stand under one heading
  // must spell it alike, as this one and the next do.
  rows.push_back(
      row(Screenshot,
          {"screenshot.closeOnCopy", "Window Behavior", "Close on copy",
           "Automatically close the window after copying the screenshot", "close copy auto close window"},
          toggle<&S::screenshot, &ScreenshotConfig::close_on_copy>()));
  rows.push_back(
      row(Screenshot,
          {"screenshot.closeOnSave", "Window Behavior", "Close on save",
           "Automatically close the window after saving the screenshot", "close save auto close window"},
          toggle<&S::screenshot, &ScreenshotConfig::close_on_save>()));
  rows.push_back(row(Screenshot,
                     {"screenshot.format", "Output", "File format", "Choose the format for saved screenshots",
                      "format png jpeg jpg file type image"},
                     choice<&S::screenshot, &ScreenshotConfig::format>(kScreenshotFormats)));
  // The stored id is only the edge, such as "right". The layout it leads to, side by side or
  // stacked, is mentioned in the label alone.
  rows.push_back(
      row(Screenshot,
          {"screenshot.multiImageAttachEdge", "Open With", "Multi-image layout",
           "When opening multiple images at once, attach the extras to this edge of the first image",
           "open with multiple images attach side by side layout edge"},
          choice<&S::screenshot, &ScreenshotConfig::multi_image_attach_edge>(kAttachEdges)));
}

// The Recording, Devices and Storage pages.
void add_recording_and_storage_rows(std::vector<SettingDescriptor>& rows) {
  using enum SettingsPage;
  // The rows of this page carry no capability of their own. They still disappear without screen
  // recording, because settings_page_offered refuses the whole page and the final filter asks it
  // for each row.
  rows.push_back(
      row(Recording,
          {"recording.frameRate", "Quality", "Frame rate", "Record up to the selected display refresh rate",
           "fps frame rate refresh smooth recording"},
          ChoiceControl{kFrameRates, &get_frame_rate, &set_frame_rate}));
  rows.push_back(row(Recording,
                     {"recording.showPreview", "Behavior", "Show recording preview",
                      "Show a preview window after recording", "preview recording video record"},
                     toggle<&S::recording, &RecordingSettings::show_preview>()));
  // The step of 1 agrees with the setter, which stores whole numbers: a value of 2.5 would be
  // stored as 3.
  rows.push_back(
      row(Recording,
          {"recording.startDelay", "Behavior", "Start delay",
           "Countdown shown before recording starts (seconds)", "delay countdown timer start recording"},
          number<&S::recording, &RecordingSettings::start_delay>(0, 10, 1)));
  rows.push_back(row(Recording,
                     {"recording.autoZoom", "Behavior", "Auto zoom after recording",
                      "Automatically generate zoom segments based on cursor clicks for new recordings",
                      "zoom auto recording cursor clicks"},
                     toggle<&S::recording, &RecordingSettings::auto_zoom>()));

  // The control is built without accessors, since a device is not a single field: its id and name
  // are stored together, the pair store_device_choice writes. The capability named here is the one
  // the page filter asks for as well, so both tests agree.
  rows.push_back(
      row(Devices,
          {"devices.microphone", "Microphone", "Microphone", "Choose which microphone is used for recordings",
           "microphone mic audio input device test voice"},
          MicrophonePickerControl{}, nullptr, Capability::Recording));
  rows.push_back(row(Devices,
                     {"devices.camera", "Camera", "Camera", "Choose which camera is used for recordings",
                      "camera webcam video device test preview mirror flip"},
                     CameraPickerControl{}, nullptr, Capability::Recording));

  // Built without accessors or a check of its own. The rule for an acceptable pattern is in
  // naming_pattern_problem, not in this row.
  rows.push_back(row(Storage,
                     {"storage.namingPattern", "File Naming", "Naming pattern",
                      "Customize how files are named using tokens", "name pattern filename naming tokens"},
                     NamingPatternControl{}));
  // This row and the next share one control type, and the SettingsFolder value is what tells them
  // apart. Exchanging the two values would make each row work on the other's folder while its
  // texts stayed the same.
  rows.push_back(
      row(Storage,
          {"storage.screenshotsPath", "Save Locations", "Screenshots location",
           "Choose where to save screenshot files", "path folder directory save location screenshots"},
          FolderControl{SettingsFolder::Screenshots}));
  rows.push_back(
      row(Storage,
          {"storage.recordingsPath", "Save Locations", "Recordings location",
           "Choose where to save recording files", "path folder directory save location recordings video"},
          FolderControl{SettingsFolder::Recordings}));
}

void add_ordinary_rows(std::vector<SettingDescriptor>& rows) {
  // The calls follow the order of SettingsPage, General through Storage. Rows keep the order in
  // which they are appended, so a new row goes where it is to stand among its page's rows.
  add_general_rows(rows);
  add_screenshot_rows(rows);
  add_recording_and_storage_rows(rows);
}

// The global and editor-action shortcuts, the editor's tools, the video editor's panels.
namespace shortcut_groups {
using enum Capability;
// The groups have a namespace of their own because it imports the names of Capability. The
// builders above import those of SettingsPage, and both enums have a Recording, which is why they
// write Capability::Recording in full.
constexpr std::string_view kScreenshotGroup = "Screenshot Shortcuts";
constexpr std::string_view kRecordingGroup = "Recording Shortcuts";
constexpr std::string_view kOtherGroup = "Other Shortcuts";
constexpr std::string_view kEditorActionGroup = "Editor Action Shortcuts";
// This text and the next are repeated as literals in shortcut_descriptor_from_def; change both
// places together.
constexpr std::string_view kEditorToolGroup = "Editor Tool Shortcuts";
constexpr std::string_view kVideoEditorGroup = "Video Editor Shortcuts";
using Shot = ScreenshotShortcuts;
using Rec = RecordingShortcuts;
using Tool = EditorShortcuts;
using Panel = VideoEditorSidebarShortcuts;
// The order here is the order of the rows, with the entries of a group standing together. The
// argument after the texts is the capability an entry needs. An entry without one, such as area
// capture, is kept on each platform, while window capture needs WindowCapture.
constexpr ShortcutDef kShortcutDefs[] = {
    shortcut<&SS::screenshot, &Shot::area>({"shortcuts.screenshot.area", kScreenshotGroup, "Capture Area",
                                            "Keyboard shortcut for area capture",
                                            "shortcut hotkey area capture screenshot"}),
    shortcut<&SS::screenshot, &Shot::window>(
        {"shortcuts.screenshot.window", kScreenshotGroup, "Capture Window",
         "Keyboard shortcut for window capture", "shortcut hotkey window capture screenshot"},
        WindowCapture),
    shortcut<&SS::screenshot, &Shot::screen>(
        {"shortcuts.screenshot.screen", kScreenshotGroup, "Capture Full Screen",
         "Keyboard shortcut for full screen capture", "shortcut hotkey screen full capture"}),
    shortcut<&SS::timer_capture>(
        {"shortcuts.timerCapture", kScreenshotGroup, "Timer Capture", "Keyboard shortcut for timer capture",
         "shortcut hotkey timer delay capture"},
        TimerCapture),
    shortcut<&SS::recording, &Rec::area>(
        {"shortcuts.recording.area", kRecordingGroup, "Record Area", "Keyboard shortcut for area recording",
         "shortcut hotkey area record video"},
        Recording),
    shortcut<&SS::recording, &Rec::window>(
        {"shortcuts.recording.window", kRecordingGroup, "Record Window",
         "Keyboard shortcut for window recording", "shortcut hotkey window record video"},
        Recording),
    shortcut<&SS::recording, &Rec::screen>(
        {"shortcuts.recording.screen", kRecordingGroup, "Record Screen",
         "Keyboard shortcut for screen recording", "shortcut hotkey screen record video"},
        Recording),
    shortcut<&SS::capture_text>({"shortcuts.captureText", kOtherGroup, "Capture Text (OCR)",
                                 "Keyboard shortcut for text capture", "shortcut hotkey text ocr recognize"},
                                TextRecognition),
    shortcut<&SS::scan_qr_code>(
        {"shortcuts.scanQRCode", kOtherGroup, "Scan QR Code", "Keyboard shortcut for QR code scanning",
         "shortcut hotkey qr code scan barcode"},
        QrCodeScan),
    shortcut<&SS::history>({"shortcuts.history", kOtherGroup, "Open History",
                            "Keyboard shortcut for opening history", "shortcut hotkey history recent"}),
    shortcut<&SS::all_in_one>({"shortcuts.allInOne", kOtherGroup, "All-in-one",
                               "Keyboard shortcut for all-in-one mode", "shortcut hotkey all in one capture"},
                              AllInOne),
    shortcut<&SS::open_in_editor>({"shortcuts.openInEditor", kOtherGroup, "Open in Editor",
                                   "Keyboard shortcut for opening in editor",
                                   "shortcut hotkey open editor file"}),
    shortcut<&SS::clipboard_in_editor>(
        {"shortcuts.clipboardInEditor", kOtherGroup, "Open Clipboard in Editor",
         "Keyboard shortcut for opening clipboard in editor", "shortcut hotkey clipboard editor paste"}),
    shortcut<&SS::editor_actions, &EditorActionShortcuts::upload_to_cloud>(
        {"shortcuts.editorActions.uploadToCloud", kEditorActionGroup, "Upload to Cloud",
         "Keyboard shortcut for uploading the screenshot to cloud", "shortcut hotkey cloud upload share"}),

    shortcut<&SS::editor, &Tool::pen>({"shortcuts.editor.pen", kEditorToolGroup, "Pen Tool",
                                       "Keyboard shortcut for pen tool", "shortcut editor pen draw"}),
    shortcut<&SS::editor, &Tool::highlight>({"shortcuts.editor.highlight", kEditorToolGroup, "Highlight Tool",
                                             "Keyboard shortcut for highlight tool",
                                             "shortcut editor highlight marker"}),
    shortcut<&SS::editor, &Tool::rectangle>({"shortcuts.editor.rectangle", kEditorToolGroup, "Rectangle Tool",
                                             "Keyboard shortcut for rectangle tool",
                                             "shortcut editor rectangle box square"}),
    shortcut<&SS::editor, &Tool::circle>({"shortcuts.editor.circle", kEditorToolGroup, "Circle Tool",
                                          "Keyboard shortcut for circle tool",
                                          "shortcut editor circle ellipse oval"}),
    shortcut<&SS::editor, &Tool::line>({"shortcuts.editor.line", kEditorToolGroup, "Line Tool",
                                        "Keyboard shortcut for line tool", "shortcut editor line"}),
    shortcut<&SS::editor, &Tool::arrow>({"shortcuts.editor.arrow", kEditorToolGroup, "Arrow Tool",
                                         "Keyboard shortcut for arrow tool",
                                         "shortcut editor arrow pointer"}),
    shortcut<&SS::editor, &Tool::text>({"shortcuts.editor.text", kEditorToolGroup, "Text Tool",
                                        "Keyboard shortcut for text tool",
                                        "shortcut editor text type label"}),
    shortcut<&SS::editor, &Tool::number>({"shortcuts.editor.number", kEditorToolGroup, "Number Tool",
                                          "Keyboard shortcut for number tool",
                                          "shortcut editor number badge step"}),
    shortcut<&SS::editor, &Tool::redact>({"shortcuts.editor.redact", kEditorToolGroup, "Redact Tool",
                                          "Keyboard shortcut for redact tool",
                                          "shortcut editor redact blur pixelate"}),
    shortcut<&SS::editor, &Tool::select>({"shortcuts.editor.select", kEditorToolGroup, "Select Tool",
                                          "Keyboard shortcut for select tool",
                                          "shortcut editor select move"}),
    shortcut<&SS::editor, &Tool::crop>({"shortcuts.editor.crop", kEditorToolGroup, "Crop Tool",
                                        "Keyboard shortcut for crop tool", "shortcut editor crop trim"}),
    shortcut<&SS::editor, &Tool::wallpaper>({"shortcuts.editor.wallpaper", kEditorToolGroup, "Wallpaper Tool",
                                             "Keyboard shortcut for wallpaper tool",
                                             "shortcut editor wallpaper background"}),

    shortcut<&SS::video_editor_sidebar, &Panel::cursor>(
        {"shortcuts.videoEditorSidebar.cursor", kVideoEditorGroup, "Cursor Panel",
         "Keyboard shortcut for cursor panel", "shortcut video editor cursor panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::zoom>(
        {"shortcuts.videoEditorSidebar.zoom", kVideoEditorGroup, "Zoom Panel",
         "Keyboard shortcut for zoom panel", "shortcut video editor zoom panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::drawing>(
        {"shortcuts.videoEditorSidebar.drawing", kVideoEditorGroup, "Drawing Panel",
         "Keyboard shortcut for drawing panel", "shortcut video editor drawing panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::camera>(
        {"shortcuts.videoEditorSidebar.camera", kVideoEditorGroup, "Camera Panel",
         "Keyboard shortcut for camera panel", "shortcut video editor camera panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::audio>(
        {"shortcuts.videoEditorSidebar.audio", kVideoEditorGroup, "Audio Panel",
         "Keyboard shortcut for audio panel", "shortcut video editor audio panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::wallpaper>(
        {"shortcuts.videoEditorSidebar.wallpaper", kVideoEditorGroup, "Wallpaper Panel",
         "Keyboard shortcut for wallpaper panel", "shortcut video editor wallpaper panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::keyboard>(
        {"shortcuts.videoEditorSidebar.keyboard", kVideoEditorGroup, "Keyboard Panel",
         "Keyboard shortcut for keyboard panel", "shortcut video editor keyboard panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::subtitle>(
        {"shortcuts.videoEditorSidebar.subtitle", kVideoEditorGroup, "Subtitle Panel",
         "Keyboard shortcut for subtitle panel", "shortcut video editor subtitle caption panel"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::first_frame>(
        {"shortcuts.videoEditorSidebar.first-frame", kVideoEditorGroup, "First Frame Panel",
         "Keyboard shortcut for first frame panel", "shortcut video editor first frame thumbnail"},
        VideoEditor),
    shortcut<&SS::video_editor_sidebar, &Panel::export_>(
        {"shortcuts.videoEditorSidebar.export", kVideoEditorGroup, "Export Panel",
         "Keyboard shortcut for export panel", "shortcut video editor export render panel"},
        VideoEditor),
};
}  // namespace shortcut_groups

// The rows for both providers are put into the registry, and the predicates alone decide which set
// shows. Switching the provider therefore needs no new registry and leaves the values entered for
// the other provider in place.
void add_cloud_rows(std::vector<SettingDescriptor>& rows) {
  // From the next line on `Cloud` means CloudConfig in this function, so the page goes by another
  // name.
  constexpr SettingsPage kCloud = SettingsPage::Cloud;
  using Cloud = CloudConfig;
  using S3 = S3ProviderConfig;
  using Rest = RestProviderConfig;
  // The value chosen here drives s3_provider and rest_provider. A stored text that is neither "s3"
  // nor "rest" hides both sets of rows and leaves the three general ones.
  rows.push_back(row(kCloud,
                     {"cloud.activeProvider", "Cloud Upload", "Upload provider",
                      "Where uploaded screenshots and videos are sent", "cloud upload provider s3 rest api"},
                     choice<&S::cloud, &Cloud::active_provider>(kCloudProviders)));
  // Disabled rather than hidden while is_configured() is false: the row has no visible_when, so
  // the switch can be seen before the provider's details are filled in.
  rows.push_back(row(kCloud,
                     {"cloud.enabled", "Cloud Upload", "Enable cloud upload",
                      "Upload screenshots to your configured provider", "cloud upload s3 rest enable"},
                     toggle<&S::cloud, &Cloud::enabled>(&cloud_provider_incomplete)));
  // The control is built empty, so the row reads and writes no setting. It has no visibility
  // condition and shows for either provider.
  rows.push_back(row(kCloud,
                     {"cloud.testConnection", "Cloud Upload", "Test connection",
                      "Test the connection to your configured provider", "cloud test connection verify"},
                     ActionControl{}));
  // The path has three steps and ends at settings.cloud.s3.endpoint. The first text is the
  // placeholder, the second the hint.
  rows.push_back(row(kCloud,
                     {"cloud.s3.endpoint", "S3 Configuration", "Endpoint", "The S3 API endpoint",
                      "cloud s3 endpoint url api"},
                     text<&S::cloud, &Cloud::s3, &S3::endpoint>(
                         "s3.amazonaws.com or <account-id>.r2.cloudflarestorage.com",
                         "AWS users: enter the global endpoint s3.amazonaws.com or a regional one such as "
                         "s3.us-east-1.amazonaws.com"),
                     &s3_provider));
  rows.push_back(row(
      kCloud,
      {"cloud.s3.region", "S3 Configuration", "Region", "AWS region for S3 storage", "cloud s3 region aws"},
      text<&S::cloud, &Cloud::s3, &S3::region>("us-east-1 or auto", R"(Use "auto" for Cloudflare R2)"),
      &s3_provider));
  rows.push_back(row(kCloud,
                     {"cloud.s3.bucket", "S3 Configuration", "Bucket name", "S3 bucket name for uploads",
                      "cloud s3 bucket storage"},
                     text<&S::cloud, &Cloud::s3, &S3::bucket>("my-screenshots"), &s3_provider));
  rows.push_back(row(kCloud,
                     {"cloud.s3.accessKeyId", "S3 Credentials", "Access Key ID",
                      "S3 access key for authentication", "cloud s3 access key credentials auth"},
                     text<&S::cloud, &Cloud::s3, &S3::access_key_id>("ZXPR01XYUNZY7KNUZHNA"), &s3_provider));
  // Uses masked_text where the key ID above uses text(). The literal is only a placeholder; it is
  // not written to the settings.
  rows.push_back(row(
      kCloud,
      {"cloud.s3.secretAccessKey", "S3 Credentials", "Secret Access Key", "S3 secret key for authentication",
       "cloud s3 secret credentials auth password"},
      masked_text<&S::cloud, &Cloud::s3, &S3::secret_access_key>("Tq4cCi9NlJa/Bx7TqVrY/nEl4KzLq6MiHa0DtLfG"),
      &s3_provider));
  rows.push_back(row(kCloud,
                     {"cloud.s3.pathPrefix", "S3 Options", "Path prefix",
                      "Optional folder prefix for uploaded files", "cloud s3 prefix path folder"},
                     text<&S::cloud, &Cloud::s3, &S3::path_prefix>("screenshots/"), &s3_provider));
  rows.push_back(row(kCloud,
                     {"cloud.s3.customDomain", "S3 Options", "Custom domain", "Custom domain for public URLs",
                      "cloud s3 domain cdn url custom"},
                     text<&S::cloud, &Cloud::s3, &S3::custom_domain>("https://cdn.example.com",
                                                                     "Leave empty to use the default S3 URL"),
                     &s3_provider));
  rows.push_back(row(kCloud,
                     {"cloud.rest.url", "REST API Configuration", "Upload URL",
                      "Endpoint that accepts the upload POST request", "cloud rest api url endpoint"},
                     text<&S::cloud, &Cloud::rest, &Rest::url>("https://example.com/upload"),
                     &rest_provider));
  // The default that the hint speaks of is not filled in by this row: an emptied field is stored
  // as an empty text, and the code that uses it has to supply "file".
  rows.push_back(row(
      kCloud,
      {"cloud.rest.fileFieldName", "REST API Configuration", "File field name",
       "Multipart form field name for the uploaded file", "cloud rest api field name multipart"},
      text<&S::cloud, &Cloud::rest, &Rest::file_field_name>("file", R"(Defaults to "file" if left empty)"),
      &rest_provider));
  // The headers are a list of pairs rather than one text, so the text accessors do not fit and the
  // control is created without them.
  rows.push_back(
      row(kCloud,
          {"cloud.rest.headers", "REST API Configuration", "Request headers",
           "Custom headers sent with the upload request", "cloud rest api headers authorization auth"},
          KeyValueListControl{}, &rest_provider));
  // Switching this on makes rest_url_path_wanted false and hides the next row. The path stored
  // there is not cleared, so it shows again when this is switched off.
  rows.push_back(row(kCloud,
                     {"cloud.rest.responseIsPlainText", "REST API Response", "Response body is the URL",
                      "Use the raw response body as the public URL", "cloud rest response plain text url"},
                     toggle<&S::cloud, &Cloud::rest, &Rest::response_is_plain_text>(), &rest_provider));
  // Takes the narrower predicate instead of &rest_provider, since a path into the response is of
  // use only when the body is not itself the URL.
  rows.push_back(row(kCloud,
                     {"cloud.rest.responseUrlPath", "REST API Response", "Response URL path",
                      "JSON path to the URL in the response body", "cloud rest response json path url"},
                     text<&S::cloud, &Cloud::rest, &Rest::response_url_path>(
                         "data.url", R"(Dot notation. Supports array indexes, e.g. "files[0].url")"),
                     &rest_url_path_wanted));
}

}  // namespace

// Uses the platform's own answers. The other overload takes the test as an argument, so the
// registry for a different set of capabilities can be built with the same rows.
std::vector<SettingDescriptor> build_settings_registry() {
  return build_settings_registry(platform_supports);
}

std::vector<SettingDescriptor> build_settings_registry(const std::function<bool(Capability)>& supports) {
  std::vector<SettingDescriptor> rows;
  // Matches the full list before filtering: 29 ordinary rows, 36 shortcuts and 15 cloud rows. A
  // longer list would still work, at the price of a reallocation.
  rows.reserve(80);
  add_ordinary_rows(rows);
  // Placed between the ordinary and the cloud rows because the Shortcuts page comes after Storage
  // and before Cloud.
  for (const ShortcutDef& def : shortcut_groups::kShortcutDefs)
    rows.push_back(shortcut_descriptor_from_def(def));
  add_cloud_rows(rows);
  // Filtering once at the end lets the builders append rows without asking about the platform.
  // erase_if keeps the remaining rows in their order.
  std::erase_if(rows, [&](const SettingDescriptor& descriptor) {
    // A row without a capability passes without `supports` being called for it. If only Recording
    // is missing, 9 of the 80 rows go: four on the Recording page, two on Devices and the three
    // recording shortcuts.
    const bool capable = !descriptor.capability || supports(*descriptor.capability);
    // The page test is separate because a row may name no capability and still belong to a page
    // that is not offered, as the frame rate does. It is the same test the navigation uses, so no
    // row is left on a page that cannot be reached.
    return !capable || !settings_page_offered(static_cast<SettingsPage>(descriptor.page), supports);
  });
  return rows;
}

}  // namespace kestrova
