// The settings rows against a table transcribed from the product's description of them (key, page,
// kind, section, options, capability, the config.json value each row binds), the accessors' own
// conversions, the visibility rules, and the search against Python's lower() and split().

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/config/settings_json.h"
#include "app/settings/settings_pages.h"
#include "app/settings/settings_registry.h"
#include "app/settings/settings_search.h"
#include "app/system/launch_at_login.h"
#include "app/system/platform_capability.h"
#include "common/json/json.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// One expected row, held as plain text and integers so that it can be compared without naming the
// registry's own types. The order of the entries counts as well as their content, because the
// registry's rows are compared with them index by index.
struct GoldenRow {
  std::string_view key;
  int page;
  // Spelled as in kKindNames, since kind_name turns the registry's control into one of those words
  // before the comparison.
  std::string_view kind;
  std::string_view section;
  // A Number is written "min..max/step", a Folder as "screenshots" or "recordings", a Text as
  // "masked" or nothing. options_text builds the same forms from a descriptor, so a change of
  // notation has to be made in both places. Kinds without such details leave the column empty.
  std::string_view options;  // Choice: "value=label|..."; "themes" when the options are the colour themes
  // Other values are the numeric values of Capability, which golden_for casts back to the enum.
  // Renumbering the enum therefore means renumbering this column.
  int capability;            // 255: none
  // Written as a JSON pointer because changed_values returns its paths in that form, for example
  // "/history/maxItems". An empty field makes EachAccessorBindsItsOwnValue pass over the row.
  std::string_view field;    // the config.json value the accessors bind; empty for rows without accessors
};

// clang-format off
constexpr GoldenRow kGolden[] = {
    {"general.startOnLogin", 0, "Toggle", "Application", "", 255, "/general/startOnLogin"},
    {"general.playSound", 0, "Toggle", "Application", "", 16, "/general/playSoundOnScreenshot"},
    {"general.showDeletionNotifications", 0, "Toggle", "Application", "", 255, "/general/showDeletionNotifications"},
    {"general.previewCorner", 0, "Choice", "Preview",
     "bottom-right=Bottom right|bottom-left=Bottom left|top-right=Top right|top-left=Top left", 255, "/preview/corner"},
    {"allInOne.rememberChoices", 0, "Toggle", "All-in-One", "", 7, "/allInOne/rememberChoices"},
    {"general.previewAutoDismiss", 0, "Toggle", "Preview", "", 255, "/preview/autoDismiss"},
    {"general.previewAutoDismissSeconds", 0, "Choice", "Preview",
     "3=3 seconds|5=5 seconds|10=10 seconds|15=15 seconds|30=30 seconds|60=1 minute", 255, "/preview/autoDismissSeconds"},
    {"general.historyEnabled", 0, "Toggle", "History", "", 255, "/history/enabled"},
    {"general.historyMaxItems", 0, "Number", "History", "10..200/10", 255, "/history/maxItems"},
    {"appearance.mode", 1, "Choice", "Theme", "system=System|light=Light|dark=Dark", 255, "/appearance/mode"},
    {"appearance.theme", 1, "Choice", "Theme", "themes", 255, "/appearance/theme"},
    {"screenshot.autoCopyToClipboard", 2, "Toggle", "Capture Mode", "", 255, "/screenshot/autoCopyToClipboard"},
    {"screenshot.captureToClipboard", 2, "Toggle", "Capture Mode", "", 255, "/screenshot/captureToClipboard"},
    {"screenshot.showPreview", 2, "Toggle", "Capture Mode", "", 255, "/screenshot/showPreview"},
    {"screenshot.hideDesktopIcons", 2, "Toggle", "Capture Mode", "", 10, "/screenshot/hideDesktopIcons"},
    {"screenshot.freezeScreen", 2, "Toggle", "Capture Mode", "", 11, "/screenshot/freezeScreen"},
    {"screenshot.closeOnCopy", 2, "Toggle", "Window Behavior", "", 255, "/screenshot/closeOnCopy"},
    {"screenshot.closeOnSave", 2, "Toggle", "Window Behavior", "", 255, "/screenshot/closeOnSave"},
    {"screenshot.format", 2, "Choice", "Output", "png=PNG|jpeg=JPEG", 255, "/screenshot/format"},
    {"screenshot.multiImageAttachEdge", 2, "Choice", "Open With",
     "right=Right (side-by-side)|left=Left|bottom=Bottom (stacked)|top=Top", 255, "/screenshot/multiImageAttachEdge"},
    {"recording.frameRate", 3, "Choice", "Quality",
     "30=30 FPS|60=60 FPS|90=90 FPS|120=120 FPS|144=144 FPS|165=165 FPS|240=240 FPS", 255, "/recording/frameRate"},
    {"recording.showPreview", 3, "Toggle", "Behavior", "", 255, "/recording/showPreview"},
    {"recording.startDelay", 3, "Number", "Behavior", "0..10/1", 255, "/recording/startDelay"},
    {"recording.autoZoom", 3, "Toggle", "Behavior", "", 255, "/recording/autoZoom"},
    {"devices.microphone", 4, "MicrophonePicker", "Microphone", "", 8, ""},
    {"devices.camera", 4, "CameraPicker", "Camera", "", 8, ""},
    {"storage.namingPattern", 5, "NamingPattern", "File Naming", "", 255, ""},
    {"storage.screenshotsPath", 5, "Folder", "Save Locations", "screenshots", 255, ""},
    {"storage.recordingsPath", 5, "Folder", "Save Locations", "recordings", 255, ""},
    {"shortcuts.screenshot.area", 6, "Shortcut", "Screenshot Shortcuts", "", 255, "/shortcuts/screenshot/area"},
    {"shortcuts.screenshot.window", 6, "Shortcut", "Screenshot Shortcuts", "", 2, "/shortcuts/screenshot/window"},
    {"shortcuts.screenshot.screen", 6, "Shortcut", "Screenshot Shortcuts", "", 255, "/shortcuts/screenshot/screen"},
    {"shortcuts.timerCapture", 6, "Shortcut", "Screenshot Shortcuts", "", 5, "/shortcuts/timerCapture"},
    {"shortcuts.recording.area", 6, "Shortcut", "Recording Shortcuts", "", 8, "/shortcuts/recording/area"},
    {"shortcuts.recording.window", 6, "Shortcut", "Recording Shortcuts", "", 8, "/shortcuts/recording/window"},
    {"shortcuts.recording.screen", 6, "Shortcut", "Recording Shortcuts", "", 8, "/shortcuts/recording/screen"},
    {"shortcuts.captureText", 6, "Shortcut", "Other Shortcuts", "", 3, "/shortcuts/captureText"},
    {"shortcuts.scanQRCode", 6, "Shortcut", "Other Shortcuts", "", 4, "/shortcuts/scanQRCode"},
    {"shortcuts.history", 6, "Shortcut", "Other Shortcuts", "", 255, "/shortcuts/history"},
    {"shortcuts.allInOne", 6, "Shortcut", "Other Shortcuts", "", 7, "/shortcuts/allInOne"},
    {"shortcuts.openInEditor", 6, "Shortcut", "Other Shortcuts", "", 255, "/shortcuts/openInEditor"},
    {"shortcuts.clipboardInEditor", 6, "Shortcut", "Other Shortcuts", "", 255, "/shortcuts/clipboardInEditor"},
    {"shortcuts.editorActions.uploadToCloud", 6, "Shortcut", "Editor Action Shortcuts", "", 255,
     "/shortcuts/editorActions/uploadToCloud"},
    {"shortcuts.editor.pen", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/pen"},
    {"shortcuts.editor.highlight", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/highlight"},
    {"shortcuts.editor.rectangle", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/rectangle"},
    {"shortcuts.editor.circle", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/circle"},
    {"shortcuts.editor.line", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/line"},
    {"shortcuts.editor.arrow", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/arrow"},
    {"shortcuts.editor.text", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/text"},
    {"shortcuts.editor.number", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/number"},
    {"shortcuts.editor.redact", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/redact"},
    {"shortcuts.editor.select", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/select"},
    {"shortcuts.editor.crop", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/crop"},
    {"shortcuts.editor.wallpaper", 6, "Shortcut", "Editor Tool Shortcuts", "", 255, "/shortcuts/editor/wallpaper"},
    {"shortcuts.videoEditorSidebar.cursor", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/cursor"},
    {"shortcuts.videoEditorSidebar.zoom", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/zoom"},
    {"shortcuts.videoEditorSidebar.drawing", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/drawing"},
    {"shortcuts.videoEditorSidebar.camera", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/camera"},
    {"shortcuts.videoEditorSidebar.audio", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/audio"},
    {"shortcuts.videoEditorSidebar.wallpaper", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/wallpaper"},
    {"shortcuts.videoEditorSidebar.keyboard", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/keyboard"},
    {"shortcuts.videoEditorSidebar.subtitle", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/subtitle"},
    {"shortcuts.videoEditorSidebar.first-frame", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/first-frame"},
    {"shortcuts.videoEditorSidebar.export", 6, "Shortcut", "Video Editor Shortcuts", "", 9,
     "/shortcuts/videoEditorSidebar/export"},
    {"cloud.activeProvider", 7, "Choice", "Cloud Upload", "rest=Self-hosted cloud|s3=S3-compatible storage", 255,
     "/cloud/activeProvider"},
    {"cloud.enabled", 7, "Toggle", "Cloud Upload", "", 255, "/cloud/enabled"},
    {"cloud.testConnection", 7, "Action", "Cloud Upload", "", 255, ""},
    {"cloud.s3.endpoint", 7, "Text", "S3 Configuration", "", 255, "/cloud/s3/endpoint"},
    {"cloud.s3.region", 7, "Text", "S3 Configuration", "", 255, "/cloud/s3/region"},
    {"cloud.s3.bucket", 7, "Text", "S3 Configuration", "", 255, "/cloud/s3/bucket"},
    {"cloud.s3.accessKeyId", 7, "Text", "S3 Credentials", "", 255, "/cloud/s3/accessKeyId"},
    {"cloud.s3.secretAccessKey", 7, "Text", "S3 Credentials", "masked", 255, "/cloud/s3/secretAccessKey"},
    {"cloud.s3.pathPrefix", 7, "Text", "S3 Options", "", 255, "/cloud/s3/pathPrefix"},
    {"cloud.s3.customDomain", 7, "Text", "S3 Options", "", 255, "/cloud/s3/customDomain"},
    {"cloud.rest.url", 7, "Text", "REST API Configuration", "", 255, "/cloud/rest/url"},
    {"cloud.rest.fileFieldName", 7, "Text", "REST API Configuration", "", 255, "/cloud/rest/fileFieldName"},
    {"cloud.rest.headers", 7, "KeyValueList", "REST API Configuration", "", 255, ""},
    {"cloud.rest.responseIsPlainText", 7, "Toggle", "REST API Response", "", 255, "/cloud/rest/responseIsPlainText"},
    {"cloud.rest.responseUrlPath", 7, "Text", "REST API Response", "", 255, "/cloud/rest/responseUrlPath"},
};
// clang-format on

constexpr std::string_view kKindNames[] = {"Toggle",       "Choice",           "Number",        "Text",
                                           "Shortcut",     "Folder",           "NamingPattern", "Action",
                                           "KeyValueList", "MicrophonePicker", "CameraPicker"};

// The kind serves directly as an index, so kKindNames has to list its words in the order of the
// values setting_control_kind returns, with one word for each of them.
std::string_view kind_name(const SettingDescriptor& row) {
  return kKindNames[static_cast<std::size_t>(setting_control_kind(row.control))];
}

// The golden table's options column for a row.
std::string options_text(const SettingDescriptor& row) {
  // The control is a variant, so at most one of these branches applies. Kinds that match none of
  // them end in the empty text, which is also what their golden rows hold.
  if (const auto* choice = std::get_if<ChoiceControl>(&row.control)) {
    // A choice without a fixed list of options is how the descriptor marks the colour themes. This
    // has to be tested before the loop below dereferences the list.
    if (!choice->options) return "themes";
    std::vector<std::string> parts;
    // The options keep the order of the descriptor, so a reordered menu fails the comparison too.
    // The two formats of screenshot.format give "png=PNG|jpeg=JPEG".
    for (const ChoiceOption& option : *choice->options)
      parts.push_back(fmt::format("{}={}", option.value, option.label));
    return fmt::format("{}", fmt::join(parts, "|"));
  }
  if (const auto* number = std::get_if<NumberControl>(&row.control)) {
    // For general.historyMaxItems, with minimum 10, maximum 200 and step 10, the result is
    // "10..200/10".
    return fmt::format("{}..{}/{}", number->min, number->max, number->step);
  }
  if (const auto* folder = std::get_if<FolderControl>(&row.control)) {
    // The test is for Screenshots alone, so a further folder kind would come out as "recordings"
    // until it has a branch of its own.
    return folder->folder == SettingsFolder::Screenshots ? "screenshots" : "recordings";
  }
  if (const auto* text = std::get_if<TextControl>(&row.control)) return text->masked ? "masked" : "";
  return "";
}

// The golden rows a platform with these capabilities offers, in order.
std::vector<GoldenRow> golden_for(const std::function<bool(Capability)>& supports) {
  // The filter copies rows in the order of kGolden, which lets the caller compare by position. Two
  // conditions are applied: the row's own capability, and whether its whole page is offered.
  std::vector<GoldenRow> rows;
  for (const GoldenRow& row : kGolden) {
    // The comparison with 255 comes first, so that the marker for "none" is not cast to a
    // Capability or handed to supports.
    const bool capable = row.capability == 255 || supports(static_cast<Capability>(row.capability));
    // Pages 3 and 4 disappear as a whole without Recording. The capability column alone would not
    // do this: recording.frameRate has 255 there, so it counts as capable and is dropped by this
    // condition only.
    const bool page_offered = (row.page != 3 && row.page != 4) || supports(Capability::Recording);
    if (capable && page_offered) rows.push_back(row);
  }
  return rows;
}

// Returns a reference into the caller's vector, so the vector has to outlive it and must not be
// changed meanwhile. An unknown key throws with its name in the message, which ends the test there
// instead of dereferencing the end iterator.
const SettingDescriptor& find_row(const std::vector<SettingDescriptor>& rows, std::string_view key) {
  auto it = std::ranges::find(rows, key, &SettingDescriptor::key);
  if (it == rows.end()) throw std::runtime_error(fmt::format("no row {}", key));
  return *it;
}

// The config.json pointers whose values differ between two records.
std::set<std::string> changed_values(const SettingsConfig& before, const SettingsConfig& after) {
  // The difference is a JSON patch, a list of operations that each carry the pointer of the value
  // they touch. Two equal records give an empty set. Collecting the paths in a set drops the order
  // of the operations, so callers can compare with a literal set.
  std::set<std::string> paths;
  for (const auto& operation : Json::diff(settings_to_json(before), settings_to_json(after))) {
    paths.insert(operation["path"].get<std::string>());
  }
  return paths;
}

// The autostart entry of the login setter goes to a folder of the test's own.
class SettingsRegistry : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it is set before each test body runs and removed
  // after it. It must be in place before a test uses the general.startOnLogin setter, because that
  // setter writes to the disk and finds its folder through it.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config_home_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  // Being a member, the folder is created before SetUp reads its path and removed after TearDown,
  // so it exists for as long as the variable points to it.
  test::TempDir config_home_;
};

// The registry is built twice, once with the real capabilities and once with Recording taken away,
// and both results are compared with the table filtered by the same predicate. The second run
// covers the layout without recording even on a platform that can record.
TEST_F(SettingsRegistry, RowsFollowTheTableOnThisPlatformAndWithoutRecording) {
  // Wraps the real predicate instead of answering false throughout, so rows tied to other
  // capabilities stay as they are and the effect of Recording is seen alone.
  const std::function<bool(Capability)> without_recording = [](Capability code) {
    return platform_supports(code) && code != Capability::Recording;
  };
  for (const auto& [name, supports] : std::vector<std::pair<std::string, std::function<bool(Capability)>>>{
           {"this platform", platform_supports}, {"without recording", without_recording}}) {
    SCOPED_TRACE(name);
    const std::vector<SettingDescriptor> rows = build_settings_registry(supports);
    const std::vector<GoldenRow> golden = golden_for(supports);
    // Has to be fatal: the loop below uses one index for both vectors and would read past the end
    // of the shorter one if the sizes differed.
    ASSERT_EQ(rows.size(), golden.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(golden[i].key);
      EXPECT_EQ(rows[i].key, golden[i].key);
      EXPECT_EQ(rows[i].page, golden[i].page);
      EXPECT_EQ(kind_name(rows[i]), golden[i].kind);
      EXPECT_EQ(rows[i].section, golden[i].section);
      EXPECT_EQ(options_text(rows[i]), golden[i].options);
      // Maps an absent capability to the table's marker 255, so that a row with an unexpected
      // capability and a row lacking an expected one both show up as a difference of two integers.
      EXPECT_EQ(rows[i].capability ? static_cast<int>(*rows[i].capability) : 255, golden[i].capability);
      // The keywords are lower-case words with single spaces.
      EXPECT_TRUE(std::ranges::none_of(rows[i].keywords, [](char ch) { return ch >= 'A' && ch <= 'Z'; }));
      EXPECT_EQ(rows[i].keywords.find("  "), std::string_view::npos);
      if (const auto* shortcut = std::get_if<ShortcutControl>(&rows[i].control)) {
        // Tool and video editor shortcuts have to be marked as working inside the application. The
        // other shortcut sections, "Editor Action Shortcuts" among them, must not carry the mark,
        // since the comparison goes both ways.
        EXPECT_EQ(shortcut->in_app,
                  rows[i].section == "Editor Tool Shortcuts" || rows[i].section == "Video Editor Shortcuts");
      }
    }
    // The list of pages has to agree with the rows. Without Recording, its page and Devices are
    // both gone and the total is two lower, which also shows that no other page went with them.
    const std::vector<SettingsPage> pages = visible_settings_pages(supports);
    EXPECT_EQ(std::ranges::count(pages, SettingsPage::Recording), supports(Capability::Recording) ? 1 : 0);
    EXPECT_EQ(std::ranges::count(pages, SettingsPage::Devices), supports(Capability::Recording) ? 1 : 0);
    EXPECT_EQ(pages.size(), supports(Capability::Recording) ? kSettingsPageCount : kSettingsPageCount - 2);
  }
  // Called without an argument, the registry has to behave as if given platform_supports. The rows
  // were compared in detail above, so the count is enough here.
  EXPECT_EQ(build_settings_registry().size(), golden_for(platform_supports).size());
}

// Each accessor reads and writes exactly the value of its row: a change through the setter shows in the
// getter and changes that one value of config.json, nothing else.
TEST_F(SettingsRegistry, EachAccessorBindsItsOwnValue) {
  // The rows are built for this platform and the golden rows are filtered the same way. Without
  // that filter, find_row would throw for a row that this platform does not offer.
  const std::vector<SettingDescriptor> rows = build_settings_registry();
  for (const GoldenRow& golden : golden_for(platform_supports)) {
    if (golden.field.empty()) continue;
    SCOPED_TRACE(golden.key);
    const SettingDescriptor& row = find_row(rows, golden.key);
    SettingsConfig before;
    // With the preview on, switching screenshot.captureToClipboard on would also switch
    // screenshot.showPreview off, and the difference would hold two paths where the golden row
    // names one.
    before.screenshot.show_preview = false;  // so the exclusive pair changes one value at a time
    // Starts as an exact copy, so whatever differs at the end was done by the setter called below.
    SettingsConfig after = before;
    // The lambda is instantiated for every control type in the variant. The constexpr branches
    // keep accessor calls out of the instantiations for kinds that have no accessors, which would
    // not compile otherwise.
    std::visit(
        [&](const auto& control) {
          using Control = std::decay_t<decltype(control)>;
          if constexpr (std::is_same_v<Control, ToggleControl>) {
            // The opposite of the default differs from it by construction, so the change has to
            // show in the record.
            const bool value = !control.get(before);
            control.set(after, value);
            EXPECT_EQ(control.get(after), value);
          } else if constexpr (std::is_same_v<Control, NumberControl>) {
            // Picks the bound that the default does not already have: a default equal to the
            // minimum gets the maximum, and every other default gets the minimum. Either way the
            // stored value changes, and it is a whole number that rounding in the setter leaves
            // alone.
            const double value = control.get(before) == control.min ? control.max : control.min;
            control.set(after, value);
            EXPECT_EQ(control.get(after), value);
          } else if constexpr (std::is_same_v<Control, ChoiceControl>) {
            // Used for the theme row, which has no list to pick from. The name has to differ from
            // the default theme, or the setter would change nothing and the set of changed paths
            // would be empty.
            std::string value = "ocean";
            if (control.options) {
              auto other = std::ranges::find_if(
                  *control.options, [&](const ChoiceOption& o) { return o.value != control.get(before); });
              // The fatal form leaves the lambda, not the test, so the comparison after the visit
              // still runs and reports that nothing was changed.
              ASSERT_NE(other, control.options->end());
              value = other->value;
            }
            control.set(after, value);
            EXPECT_EQ(control.get(after), value);
          } else if constexpr (std::is_same_v<Control, TextControl> ||
                               std::is_same_v<Control, ShortcutControl>) {
            // The blanks at both ends would be lost if a setter trimmed its text. For the shortcut
            // rows this also shows that the setter stores text that is no key combination.
            const std::string value = fmt::format(" typed {} ", golden.key);  // kept untrimmed
            control.set(after, value);
            EXPECT_EQ(control.get(after), value);
          } else {
            // Reached if the table names a field for a folder, naming pattern, action, key-value
            // list or device picker. Those kinds bind no single value here, so their field has to
            // stay empty.
            ADD_FAILURE() << "a row with a field has accessors";
          }
        },
        row.control);
    // Comparing whole sets catches three mistakes at once: a setter that does nothing gives an
    // empty set, one bound to the wrong value gives another path, and one with a side effect gives
    // an additional path.
    EXPECT_EQ(changed_values(before, after), std::set<std::string>{std::string(golden.field)});
  }
}

// Switches the row off, on and off again, and checks the record and the disk together, since this
// setter has an effect outside the record.
TEST_F(SettingsRegistry, StartOnLoginWritesTheAutostartEntry) {
  const std::vector<SettingDescriptor> rows = build_settings_registry();
  const auto& row = std::get<ToggleControl>(find_row(rows, "general.startOnLogin").control);
  const std::optional<fs::path> entry = autostart_entry_path();
  ASSERT_TRUE(entry);
  // The entry lies in a subfolder of the configuration folder, hence the two steps up. The check
  // is fatal and comes before the first call of the setter, so a wrong path stops the test before
  // anything is written or deleted.
  ASSERT_EQ(entry->parent_path().parent_path(), config_home_.path());
  SettingsConfig settings;
  // Switching off comes first while no entry exists yet, so the setter has to cope with having
  // nothing to remove.
  row.set(settings, false);
  EXPECT_FALSE(settings.general.start_on_login);
  EXPECT_FALSE(fs::exists(*entry));
  row.set(settings, true);
  EXPECT_TRUE(settings.general.start_on_login);
  EXPECT_TRUE(read_autostart_exec(*entry).has_value());
  // This time there is an entry from the step before, so its absence afterwards shows that the
  // setter deleted it.
  row.set(settings, false);
  EXPECT_FALSE(fs::exists(*entry));
}

// Checks what the accessors do with values that do not fit their control. The three kinds of input
// differ on failure: the dismiss time falls back to 10, while the frame rate and the two numbers
// keep what was stored.
TEST_F(SettingsRegistry, ValueConversions) {
  const std::vector<SettingDescriptor> rows = build_settings_registry();
  // These are references into rows, which therefore has to stay alive and unchanged to the end of
  // the test. The recording rows are found only where the platform offers the recording page.
  const auto& seconds = std::get<ChoiceControl>(find_row(rows, "general.previewAutoDismissSeconds").control);
  const auto& frame_rate = std::get<ChoiceControl>(find_row(rows, "recording.frameRate").control);
  const auto& max_items = std::get<NumberControl>(find_row(rows, "general.historyMaxItems").control);
  const auto& start_delay = std::get<NumberControl>(find_row(rows, "recording.startDelay").control);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  const struct {
    double stored;
    const char* shown;
  } shown[] = {{12.7, "12"},
               {-3.9, "-3"},
               {60.0, "60"},
               {kNaN, "0"},
               {1e300, "9223372036854775807"},
               {-1e300, "-9223372036854775808"},
               {9223372036854775808.0, "9223372036854775807"}};
  // A stored number is shown as a whole number cut off towards zero, so 12.7 becomes "12" and -3.9
  // becomes "-3". NaN is shown as "0", and values beyond a signed 64-bit integer stop at its
  // limits. The last case is 2^63, one above the largest such integer, where a plain cast would be
  // undefined.
  for (const auto& c : shown) {
    SettingsConfig settings;
    settings.preview.auto_dismiss_seconds = c.stored;
    EXPECT_EQ(seconds.get(settings), c.shown) << c.stored;
  }

  const struct {
    const char* chosen;
    double stored;
  } chosen[] = {{"60", 60}, {"2.5", 2.5}, {"+15", 15}, {"x", 10},
                {"", 10},   {"3 ", 10},   {"inf", 10}, {"nan", 10}};
  for (const auto& c : chosen) {
    SettingsConfig settings;
    // Starts from 3 so that a rejected text is told apart from an ignored one: "x" has to give the
    // fallback 10, not leave 3 behind. "inf" and "nan" also end at 10, and so does "3 ", because
    // the whole text has to be a number.
    settings.preview.auto_dismiss_seconds = 3;
    seconds.set(settings, c.chosen);
    EXPECT_EQ(settings.preview.auto_dismiss_seconds, c.stored) << c.chosen;
  }

  const struct {
    const char* chosen;
    std::uint32_t stored;  // from 144
  } rates[] = {{"+60", 60},         {"30", 30},   {"4294967295", 4294967295u},
               {"4294967296", 144}, {"x", 144},   {"", 144},
               {"+", 144},          {"-5", 144},  {" 60", 144},
               {"60.0", 144},       {"++60", 144}};
  for (const auto& c : rates) {
    SettingsConfig settings;
    // Starts from 144 because a rejected text has to leave the stored rate alone. One leading plus
    // is accepted, but a second one, a minus, a blank or a fraction is not. The top of the range
    // is 4294967295; one more no longer fits 32 bits, so 144 stays.
    settings.recording.frame_rate = 144;
    frame_rate.set(settings, c.chosen);
    EXPECT_EQ(settings.recording.frame_rate, c.stored) << c.chosen;
    // The getter prints the stored rate even when it is not among the offered options, as with
    // 4294967295.
    EXPECT_EQ(frame_rate.get(settings), std::to_string(c.stored));
  }

  const struct {
    const NumberControl* control;
    double given, stored;
  } numbers[] = {{&max_items, 25.5, 26},  {&start_delay, 2.5, 3},  {&start_delay, -2.5, -3},
                 {&start_delay, 2.49, 2}, {&start_delay, kNaN, 7}, {&max_items, INFINITY, 7}};
  for (const auto& c : numbers) {
    SettingsConfig settings;
    // Both values start at 7, so one check serves whichever control the case names. Halves round
    // away from zero: 2.5 gives 3 and -2.5 gives -3, while 2.49 gives 2. NaN and infinity leave
    // the 7 in place. The setter does not clamp to the control's range, as -3 lies below the
    // minimum of 0.
    settings.history.max_items = 7;
    settings.recording.start_delay = 7;
    c.control->set(settings, c.given);
    EXPECT_EQ(c.control->get(settings), c.stored) << c.given;
  }
}

// Switching one of the two rows on has to switch the other off. Switching one off leaves the other
// as it was, so both may be off at the same time, as the last case shows.
TEST_F(SettingsRegistry, ClipboardOnlyAndShowPreviewExcludeEachOther) {
  const std::vector<SettingDescriptor> rows = build_settings_registry();
  const auto& clipboard = std::get<ToggleControl>(find_row(rows, "screenshot.captureToClipboard").control);
  const auto& preview = std::get<ToggleControl>(find_row(rows, "screenshot.showPreview").control);
  const struct {
    const ToggleControl* row;
    bool clipboard_before, preview_before, value, clipboard_after, preview_after;
  } cases[] = {
      {&clipboard, false, true, true, true, false},  {&preview, true, false, true, false, true},
      {&clipboard, true, true, false, false, true},  {&preview, true, true, false, true, false},
      {&clipboard, false, false, true, true, false}, {&preview, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SettingsConfig settings;
    // The starting state is written straight into the record, because some cases begin with both
    // values on and the setters would clear one of them on the way there.
    settings.screenshot.capture_to_clipboard = c.clipboard_before;
    settings.screenshot.show_preview = c.preview_before;
    c.row->set(settings, c.value);
    EXPECT_EQ(settings.screenshot.capture_to_clipboard, c.clipboard_after);
    EXPECT_EQ(settings.screenshot.show_preview, c.preview_after);
  }
}

// Checks two separate rules on the same records: which rows the provider shows, and when the
// cloud.enabled switch is disabled because the chosen provider is not fully set up.
TEST_F(SettingsRegistry, CloudRowsFollowTheProvider) {
  const std::vector<SettingDescriptor> rows = build_settings_registry();
  // Passes the row's own condition and capability on, so the outcome is the one setting_visible
  // gives for the real descriptor and not for a copy of its rule.
  const auto visible = [&](std::string_view key, const SettingsConfig& settings) {
    const SettingDescriptor& row = find_row(rows, key);
    return setting_visible(row.visible_when, row.capability, settings);
  };
  const auto& enabled = std::get<ToggleControl>(find_row(rows, "cloud.enabled").control);
  // Fills the four values the switch asks for and leaves the region alone, which shows that an
  // empty region does not disable it. The provider is a parameter so that its spelling can vary.
  auto s3 = [](std::string provider) {
    SettingsConfig settings;
    settings.cloud.active_provider = std::move(provider);
    settings.cloud.s3.endpoint = "e";
    settings.cloud.s3.bucket = "b";
    settings.cloud.s3.access_key_id = "k";
    settings.cloud.s3.secret_access_key = "s";
    return settings;
  };
  // The three parameters are what the rest rule depends on: the URL is required, and the path is
  // required only while the response is not plain text.
  auto rest = [](std::string url, bool plain, std::string path) {
    SettingsConfig settings;
    settings.cloud.active_provider = "rest";
    settings.cloud.rest.url = std::move(url);
    settings.cloud.rest.response_is_plain_text = plain;
    settings.cloud.rest.response_url_path = std::move(path);
    return settings;
  };
  SettingsConfig s3_without_bucket = s3("s3");
  s3_without_bucket.cloud.s3.bucket.clear();
  SettingsConfig s3_blank_key = s3("s3");
  s3_blank_key.cloud.s3.access_key_id = " ";  // not empty: no trimming
  const struct {
    const char* what;
    SettingsConfig settings;
    // Traced for the rest cases: JSON without a path shows the path row and disables the switch,
    // the path "data.url" enables it again, and plain text hides the path row and needs no path.
    // "S3" in upper case matches neither provider's rows, although the switch still judges it by
    // the S3 values.
    bool s3_rows, rest_rows, url_path_row, switch_disabled;
  } cases[] = {
      {"s3, complete, empty region", s3("s3"), true, false, false, false},
      {"s3 without a bucket", s3_without_bucket, true, false, false, true},
      {"s3 with a blank key", s3_blank_key, true, false, false, false},
      {"S3 in upper case: the S3 rule, no rows", s3("S3"), false, false, false, false},
      {"rest, plain text, no path", rest("https://x", true, ""), false, true, false, false},
      {"rest, JSON, no path", rest("https://x", false, ""), false, true, true, true},
      {"rest, JSON, a path", rest("https://x", false, "data.url"), false, true, true, false},
      {"rest without a URL", rest("", true, ""), false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::string_view key : {"cloud.s3.endpoint", "cloud.s3.region", "cloud.s3.customDomain"}) {
      EXPECT_EQ(visible(key, c.settings), c.s3_rows) << key;
    }
    for (std::string_view key : {"cloud.rest.url", "cloud.rest.headers", "cloud.rest.responseIsPlainText"}) {
      EXPECT_EQ(visible(key, c.settings), c.rest_rows) << key;
    }
    EXPECT_EQ(visible("cloud.rest.responseUrlPath", c.settings), c.url_path_row);
    // The switch itself stays visible in all the cases. An incomplete setup shows in disabled_when
    // alone.
    EXPECT_TRUE(visible("cloud.enabled", c.settings));
    EXPECT_EQ(enabled.disabled_when(c.settings), c.switch_disabled);
  }
}

// Takes the two conditions in turn: a row that depends on another setting, a row with neither
// condition nor capability, and rows with a capability alone.
TEST_F(SettingsRegistry, VisibilityFollowsCapabilityThenCondition) {
  const std::vector<SettingDescriptor> rows = build_settings_registry();
  SettingsConfig settings;
  // Both switches are set explicitly, so the expectations below do not depend on the defaults of
  // the record.
  settings.preview.auto_dismiss = false;
  settings.history.enabled = true;
  const SettingDescriptor& delay = find_row(rows, "general.previewAutoDismissSeconds");
  const SettingDescriptor& items = find_row(rows, "general.historyMaxItems");
  EXPECT_FALSE(setting_visible(delay.visible_when, delay.capability, settings));
  EXPECT_TRUE(setting_visible(items.visible_when, items.capability, settings));
  // A null condition means that nothing restricts the row, so together with kNoCapability it is
  // shown.
  EXPECT_TRUE(setting_visible(nullptr, kNoCapability, settings));
  // A capability this platform lacks hides a row whatever its condition says.
  EXPECT_FALSE(setting_visible(nullptr, static_cast<Capability>(16), settings));
  EXPECT_EQ(setting_visible(nullptr, Capability::Recording, settings),
            platform_supports(Capability::Recording));
}

// A slug has to match in full and in the same case: "Cloud", "cloud " with a blank and the
// shortened "clou" all give no page. The "about" page has a slug although no settings row belongs
// to it.
TEST(SettingsPages, SlugsNameVisiblePagesExactly) {
  const struct {
    const char* text;
    std::optional<std::size_t> page;
  } cases[] = {{"general", 0},
               {"cloud", 7},
               {"about", 8},
               {"shortcuts", 6},
               {"Cloud", std::nullopt},
               {"cloud ", std::nullopt},
               {"", std::nullopt},
               {"clou", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(settings_page_for_slug(c.text), c.page);
  }
  // The comparison for a single page follows the same exact rule, and a valid slug does not match
  // a page that it does not name.
  EXPECT_TRUE(settings_page_slug_matches("cloud", SettingsPage::Cloud));
  EXPECT_FALSE(settings_page_slug_matches("Cloud", SettingsPage::Cloud));
  EXPECT_FALSE(settings_page_slug_matches("cloud", SettingsPage::About));
}

// Python's str.lower() and str.split() decide which rows every query matches.
TEST(SettingsSearch, MatchesAsPythonLowerAndSplitDo) {
  const std::vector<SettingDescriptor> rows = build_settings_registry();
  const std::vector<std::string> queries = {
      "  SCREEN   clip  ",
      "dark mode",
      "   ",
      "",
      "login auto",
      "on application",
      "KEYBOARD",
      "shortcut editor pen",
      "zzz",
      "\tcloud\ns3\r",
      "CLOUD\u3000S3",
      "Clip\u00a0only",
      "ÉDITOR",
      "İ",
      "ß",
      "e.g.",
      "files[0].url",
      "(seconds)",
      "S3-compatible",
      "ωμέγα",
      "record\u2028video",
      "ＳＣＲＥＥＮ",
      "rest api url",
      "frame rate fps",
      "\u212aEYBOARD",  // the Kelvin sign lower-cases to an ASCII "k"
  };
  Json data = Json::object();
  data["queries"] = queries;
  Json texts = Json::array();
  for (const SettingDescriptor& row : rows) {
    // The oracle gets the four texts joined by blanks. A piece contains no white space, so it
    // cannot match across such a joint, and searching the joined text is the same as searching the
    // four texts one by one.
    texts.push_back(fmt::format("{} {} {} {}", row.title, row.description, row.section, row.keywords));
  }
  data["texts"] = std::move(texts);
  test::TempDir temp;
  // The queries travel in a file that the script opens explicitly as UTF-8, so the non-ASCII ones
  // do not depend on the locale of the test run.
  test::write_text_file(temp.path() / "search.json", to_pretty_json(data, 0));
  // Prints one line per query with the indices of the matching texts, separated by blanks. A query
  // that matches nothing still prints an empty line, which keeps lines and queries in step. For a
  // blank query all() runs over no pieces and is true, so every index is printed.
  constexpr const char* kOracle = R"(
import json, sys
data = json.load(open(sys.argv[1], encoding='utf-8'))
for query in data['queries']:
    pieces = query.lower().split()
    print(' '.join(str(i) for i, text in enumerate(data['texts'])
                   if all(piece in text.lower() for piece in pieces)))
)";
  const test::CommandResult oracle =
      test::run_command({"python3", "-c", kOracle, (temp.path() / "search.json").string()});
  // Without a successful run there is no output to compare with, so the test ends here and shows
  // what the interpreter wrote to its error stream.
  ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
  std::istringstream lines(oracle.out);
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    std::string line;
    // Reading an empty line succeeds, so this fails only if the script printed fewer lines than
    // there are queries.
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::size_t> matched;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The index is the same one the oracle uses, because the texts were written in the order of
      // rows.
      if (setting_matches_query(rows[i], query)) matched.push_back(i);
    }
    // Joined in the format of the script, so a query without matches compares an empty text with
    // an empty line.
    EXPECT_EQ(fmt::format("{}", fmt::join(matched, " ")), line);
  }

  // The examples the rules were written with.
  const auto matches = [&](std::string_view key, std::string_view query) {
    // Names a row by its key, so these examples stay valid when rows are added or moved.
    return setting_matches_query(find_row(rows, key), query);
  };
  EXPECT_TRUE(matches("screenshot.captureToClipboard", "  SCREEN   clip  "));
  EXPECT_TRUE(matches("appearance.mode", "dark mode"));
  // One missing piece is enough to reject a row: the theme row does not contain both "dark" and
  // "mode".
  EXPECT_FALSE(matches("appearance.theme", "dark mode"));
  EXPECT_TRUE(matches("general.startOnLogin", "login auto"));
  EXPECT_TRUE(matches("general.startOnLogin", "on application"));
}

}  // namespace
}  // namespace kestrova
