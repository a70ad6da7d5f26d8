/*
 * Turns stored accelerator text into display words and into the list of hotkeys to register, and
 * builds tray menu entries. For display, the text is split at "+", each part is looked up in a
 * table of modifier spellings, and the last part that is no modifier becomes the key. The hotkey
 * list bypasses that splitting and carries the stored text untouched.
 */
#include "app/shortcuts/shortcut_text.h"

#include <array>
#include <utility>

#include <QString>

#include "app/system/platform_capability.h"
#include "common/text/utf8.h"

namespace kestrova {
namespace {

struct ModifierName {
  std::string_view upper;  // the part of the text, upper-cased
  std::string_view shown;
};

// A whole part must equal `upper`, so the row order does not matter, but a row whose `upper` is
// not in upper case would never match. `shown` points at a literal and outlives every call.
constexpr std::array<ModifierName, 11> kModifiers = {{
    {"COMMANDORCONTROL", "Ctrl"},
    {"CMDORCTRL", "Ctrl"},
    {"COMMAND", "Win"},
    {"CMD", "Win"},
    {"META", "Win"},
    {"SUPER", "Win"},
    {"CONTROL", "Ctrl"},
    {"CTRL", "Ctrl"},
    {"ALT", "Alt"},
    {"OPTION", "Alt"},
    {"SHIFT", "Shift"},
}};

// Full Unicode upper-casing: "ſhift" (long s) names Shift just as "shift" does.
std::string upper_case(std::string_view part) {
  return QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())).toUpper().toStdString();
}

std::optional<std::string_view> modifier_word(std::string_view part) {
  // `upper` dies with this call, so the result is the table's `shown` and not a view of this
  // string.
  std::string upper = upper_case(part);
  for (const ModifierName& m : kModifiers) {
    if (m.upper == upper) return m.shown;
  }
  return std::nullopt;
}

}  // namespace

std::string format_accelerator(std::string_view text, std::optional<std::string_view> separator) {
  std::string_view sep = separator.value_or("+");
  text = trim_unicode_whitespace(text);
  std::vector<std::string_view> words;
  std::optional<std::string_view> key;
  // `words` and `key` are views into the caller's text or the table; nothing is copied until the
  // join. "Shift + a+CmdOrCtrl" collects Shift and Ctrl as words and "a" as the key, giving
  // "Shift+Ctrl+a".
  while (!text.empty()) {
    std::size_t plus = text.find('+');
    std::string_view part = trim_unicode_whitespace(text.substr(0, plus));
    // When no "+" is left, `substr(0, npos)` above has taken the whole rest, and the empty view
    // set here ends the loop.
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    if (part.empty()) continue;
    if (auto word = modifier_word(part)) {
      words.push_back(*word);
    } else {
      key = part;
    }
  }
  if (key) words.push_back(*key);

  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(words[i]);
  }
  return out;
}

std::string accelerator_display_text(std::string_view text) {
  return format_accelerator(text, " ");
}

std::vector<HotkeyBinding> build_global_hotkeys(const SettingsConfig& settings) {
  const ShortcutsConfig& s = settings.shortcuts;
  // The rows' order is the registration order. The array size must equal the number of rows: a
  // surplus element would hold a null text pointer, which the loop below could dereference.
  const std::array<std::pair<TrayIntent, const std::string*>, 14> global = {{
      {TrayIntent::CaptureArea, &s.screenshot.area},
      {TrayIntent::CaptureWindow, &s.screenshot.window},
      {TrayIntent::CaptureScreen, &s.screenshot.screen},
      {TrayIntent::AllInOne, &s.all_in_one},
      {TrayIntent::CaptureText, &s.capture_text},
      {TrayIntent::ScanQrCode, &s.scan_qr_code},
      {TrayIntent::TimerCapture, &s.timer_capture},
      {TrayIntent::ScrollCapture, &s.scroll_capture},
      {TrayIntent::History, &s.history},
      {TrayIntent::OpenInEditor, &s.open_in_editor},
      {TrayIntent::OpenClipboardInEditor, &s.clipboard_in_editor},
      {TrayIntent::RecordArea, &s.recording.area},
      {TrayIntent::RecordWindow, &s.recording.window},
      {TrayIntent::RecordScreen, &s.recording.screen},
  }};
  std::vector<HotkeyBinding> out;
  for (const auto& [intent, text] : global) {
    // Trimming serves only this blank test; what is pushed keeps its surrounding whitespace.
    if (!intent_supported(intent) || trim_unicode_whitespace(*text).empty()) continue;
    out.push_back(HotkeyBinding{intent, *text});
  }
  return out;
}

TrayMenuItem tray_menu_item(std::string_view label, TrayIntent action, std::string_view icon) {
  return TrayMenuItem{std::string(label), std::nullopt, std::string(icon), true, action};
}

TrayMenuItem tray_menu_item_with_accelerator(TrayMenuItem item, std::string_view accelerator) {
  if (!accelerator.empty()) item.accelerator = std::string(accelerator);
  return item;
}

void append_tray_item_if_supported(std::vector<TrayMenuItem>& items, Capability capability,
                                   TrayMenuItem item) {
  if (platform_supports(capability)) items.push_back(std::move(item));
}

}  // namespace kestrova
