/*
 * Follows shortcut text from the settings to where it is used: shown to the user, registered as
 * global hotkeys and attached to tray items. The display form tidies the text, while the hotkey
 * list passes it on as stored and leaves out blank shortcuts. The remaining tests cover what the
 * tray items rest on, the supported capabilities and the intent ids, and the parsing of the
 * appearance setting. Tables are compared whole, so order counts as much as content.
 */
#include "app/shortcuts/shortcut_text.h"

#include <gtest/gtest.h>

#include "app/config/appearance_mode.h"
#include "app/system/platform_capability.h"

namespace kestrova {
namespace {

// The text is split at each plus, parts are trimmed and empty ones dropped. Modifiers match in any
// case and take one display name; repeats are kept.
TEST(ShortcutText, FormatsModifiersInTypedOrderThenTheLastKey) {
  struct Case {
    const char* text;
    const char* spaced;
    const char* plussed;
  };
  // In "Ctrl+A+B" the later key replaces A, leaving "Ctrl B". A plus is only ever a separator, so
  // "+" alone gives nothing. Other keys keep their case, and non-ASCII spaces are trimmed as well.
  // One literal is split before "Alt" because the A would otherwise be read as another hex digit
  // of the escape.
  const Case cases[] = {
      {"CommandOrControl+Shift+U", "Ctrl Shift U", "Ctrl+Shift+U"},
      {"Alt + Shift + 4", "Alt Shift 4", "Alt+Shift+4"},
      {"shift+alt+s", "Shift Alt s", "Shift+Alt+s"},
      {"Ctrl+A+B", "Ctrl B", "Ctrl+B"},
      {"Ctrl+Shift", "Ctrl Shift", "Ctrl+Shift"},
      {"", "", ""},
      {" \t ", "", ""},
      {"+", "", ""},
      {"Ctrl++Ctrl+", "Ctrl Ctrl", "Ctrl+Ctrl"},
      {"cmd+meta+SUPER+command+CmdOrCtrl+control+option", "Win Win Win Win Ctrl Ctrl Alt",
       "Win+Win+Win+Win+Ctrl+Ctrl+Alt"},
      {"p", "p", "p"},
      {"\xc5\xbfhift+\xc3\xa9", "Shift \xc3\xa9", "Shift+\xc3\xa9"},  // long s upper-cases to S
      {"\xe3\x80\x80"
       "Alt+F4\xc2\xa0",
       "Alt F4", "Alt+F4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(accelerator_display_text(c.text), c.spaced);
    EXPECT_EQ(format_accelerator(c.text), c.plussed);
  }
  // The second argument replaces the default "+" between the parts.
  EXPECT_EQ(format_accelerator("Alt+Shift+4", " - "), "Alt - Shift - 4");
}

// Actions missing from this list have no global hotkey until the user sets one.
TEST(ShortcutText, DefaultSettingsGiveFourGlobalHotkeys) {
  const std::vector<HotkeyBinding> expected = {
      {TrayIntent::CaptureArea, "Alt+Shift+4"},
      {TrayIntent::CaptureWindow, "Alt+Shift+2"},
      {TrayIntent::CaptureScreen, "Alt+Shift+3"},
      {TrayIntent::AllInOne, "Alt+Shift+S"},
  };
  EXPECT_EQ(build_global_hotkeys(SettingsConfig{}), expected);
}

TEST(ShortcutText, GlobalHotkeysKeepTableOrderAndStoredText) {
  SettingsConfig c;
  ShortcutsConfig& s = c.shortcuts;
  // Spaces, a tab and an empty string all count as unset, so none of the three screenshot intents
  // appears in the result.
  s.screenshot = {" ", "\t", ""};
  // The blanks must survive: they are ignored only when deciding whether a shortcut is set.
  s.all_in_one = " F1 ";
  s.capture_text = "F2";
  s.scan_qr_code = "F3";
  s.timer_capture = "F4";
  s.scroll_capture = "F5";
  s.history = "F6";
  s.open_in_editor = "F7";
  s.clipboard_in_editor = "F8";
  // The result lists window before screen, so F10 comes ahead of F11 although the fields are
  // filled the other way round.
  s.recording = {"F9", "F11", "F10"};  // area, screen, window
  s.editor.pen = "F12";                // never global
  const std::vector<HotkeyBinding> expected = {
      {TrayIntent::AllInOne, " F1 "},    {TrayIntent::CaptureText, "F2"},
      {TrayIntent::ScanQrCode, "F3"},    {TrayIntent::TimerCapture, "F4"},
      {TrayIntent::ScrollCapture, "F5"}, {TrayIntent::History, "F6"},
      {TrayIntent::OpenInEditor, "F7"},  {TrayIntent::OpenClipboardInEditor, "F8"},
      {TrayIntent::RecordArea, "F9"},    {TrayIntent::RecordWindow, "F10"},
      {TrayIntent::RecordScreen, "F11"},
  };
  EXPECT_EQ(build_global_hotkeys(c), expected);
}

TEST(ShortcutText, TrayItems) {
  TrayMenuItem item = tray_menu_item("Capture Area", TrayIntent::CaptureArea, "crop");
  EXPECT_EQ(item, (TrayMenuItem{"Capture Area", std::nullopt, "crop", true, TrayIntent::CaptureArea}));
  // Empty text leaves the accelerator unset instead of storing an empty string.
  EXPECT_EQ(tray_menu_item_with_accelerator(item, ""), item);
  EXPECT_EQ(tray_menu_item_with_accelerator(item, "Alt+Shift+4").accelerator, "Alt+Shift+4");

  std::vector<TrayMenuItem> items;
  append_tray_item_if_supported(items, Capability::AreaCapture, item);
  // Capability 16 is unsupported, so this item is dropped without an error and the list stays at
  // one.
  append_tray_item_if_supported(items, Capability{16}, tray_menu_item("Nope", TrayIntent::Pin, "x"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Capture Area");
}

TEST(PlatformCapability, SupportedSetAndIntents) {
  // Covers every value a byte can hold, so a code without a name cannot slip through as supported.
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(platform_supports(static_cast<Capability>(code)), code <= 15 || code == 17) << code;
  }
  for (std::size_t code = 0; code < 256; ++code) {
    EXPECT_TRUE(intent_supported(static_cast<TrayIntent>(code))) << code;
  }
  // "toggle-desktop-icons" needs capability 10, not 16: it stays offered.
  EXPECT_EQ(tray_intent_id(TrayIntent::ToggleDesktopIcons), "toggle-desktop-icons");
}

TEST(TrayIntentIds, RoundTripAndExactMatch) {
  // If two intents shared an id, the lookup could return only one of them and the other would fail
  // here.
  for (std::size_t code = 0; code < kTrayIntentCount; ++code) {
    auto intent = static_cast<TrayIntent>(code);
    EXPECT_EQ(tray_intent_from_id(tray_intent_id(intent)), intent);
  }
  EXPECT_EQ(tray_intent_id(TrayIntent::OpenClipboardInEditor), "open-clipboard-in-editor");
  EXPECT_EQ(tray_intent_id(TrayIntent::Quit), "quit");
  // A code without an intent gives an empty id.
  EXPECT_EQ(tray_intent_id(static_cast<TrayIntent>(23)), "");
  EXPECT_EQ(tray_intent_from_id("Capture-Area"), std::nullopt);
}

TEST(AppearanceMode, OnlyLightAndDarkAreExplicit) {
  EXPECT_EQ(parse_appearance_mode("light"), AppearanceMode::Light);
  EXPECT_EQ(parse_appearance_mode("dark"), AppearanceMode::Dark);
  // Matching is exact, so "Dark" follows the system just as an unknown word does.
  for (const char* other : {"", "Dark", "system", "sepia"}) {
    EXPECT_EQ(parse_appearance_mode(other), AppearanceMode::FollowSystem) << other;
  }
}

}  // namespace
}  // namespace kestrova
