#include "daemon/recorder/input_keys.h"

#include <fmt/format.h>

namespace kestrova {
namespace {

struct KeysymCode {
  std::uint32_t keysym;
  std::uint32_t code;
};

// Keysyms with a fixed code (X11/keysymdef.h values).
constexpr KeysymCode kKeysyms[] = {
    {0xff08, 0x08}, {0xff09, 0x09}, {0xfe20, 0x09}, {0xff0d, 0x0D}, {0xff8d, 0x0D}, {0xff1b, 0x1B},
    {0x0020, 0x20}, {0xff55, 0x21}, {0xff56, 0x22}, {0xff57, 0x23}, {0xff50, 0x24}, {0xff51, 0x25},
    {0xff52, 0x26}, {0xff53, 0x27}, {0xff54, 0x28}, {0xff63, 0x2D}, {0xffff, 0x2E}, {0xffe5, 0x14},
    {0xffe1, 0xA0}, {0xffe2, 0xA1}, {0xffe3, 0xA2}, {0xffe4, 0xA3}, {0xffe9, 0xA4}, {0xffea, 0xA5},
    {0xfe03, 0xA5}, {0xffeb, 0x5B}, {0xffec, 0x5C}, {0xffe7, 0x5B}, {0xffe8, 0x5C}, {0xffaa, 0x6A},
    {0xffab, 0x6B}, {0xffad, 0x6D}, {0xffae, 0x6E}, {0xffaf, 0x6F}, {0x003b, 0xBA}, {0x003d, 0xBB},
    {0x002c, 0xBC}, {0x002d, 0xBD}, {0x002e, 0xBE}, {0x002f, 0xBF}, {0x0060, 0xC0}, {0x005b, 0xDB},
    {0x005c, 0xDC}, {0x005d, 0xDD}, {0x0027, 0xDE}, {0xff7f, 0x90}, {0xff14, 0x91}, {0xff13, 0x13},
    {0xff61, 0x2C}, {0xff67, 0x5D}, {0xff9f, 0x2E}, {0xff9e, 0x2D},
};

std::uint32_t code_for_keysym(std::uint32_t k) {
  if (k >= '0' && k <= '9') return k;
  if (k >= 'a' && k <= 'z') return k - 'a' + 0x41;
  if (k >= 'A' && k <= 'Z') return k;
  if (k >= 0xffb0 && k <= 0xffb9) return k - 0xffb0 + 0x60;  // KP_0..KP_9
  if (k >= 0xffbe && k <= 0xffd5) return k - 0xffbe + 0x70;  // F1..F24
  for (const auto& e : kKeysyms) {
    if (e.keysym == k) return e.code;
  }
  return 0;
}

bool is_keypad_value(std::uint32_t k) {
  return (k >= 0xffb0 && k <= 0xffb9) || k == 0xffae;
}

}  // namespace

std::uint32_t virtual_key_for_keysyms(std::span<const std::uint32_t> keysyms) {
  for (std::uint32_t k : keysyms) {
    if (is_keypad_value(k)) return code_for_keysym(k);
  }
  for (std::uint32_t k : keysyms) {
    if (k == 0) continue;
    return code_for_keysym(k);
  }
  return 0;
}

std::string virtual_key_name(std::uint32_t code) {
  switch (code) {
    case 0x08:
      return "Delete";
    case 0x09:
      return "Tab";
    case 0x0D:
      return "Return";
    case 0x1B:
      return "Escape";
    case 0x20:
      return "Space";
    case 0x21:
      return "PageUp";
    case 0x22:
      return "PageDown";
    case 0x23:
      return "End";
    case 0x24:
      return "Home";
    case 0x25:
      return "LeftArrow";
    case 0x26:
      return "UpArrow";
    case 0x27:
      return "RightArrow";
    case 0x28:
      return "DownArrow";
    case 0x2D:
      return "Insert";
    case 0x2E:
      return "ForwardDelete";
    case 0x6A:
      return "KeypadMultiply";
    case 0x6B:
      return "KeypadPlus";
    case 0x6D:
      return "KeypadMinus";
    case 0x6E:
      return "KeypadDecimal";
    case 0x6F:
      return "KeypadDivide";
    case 0xBA:
      return ";";
    case 0xBB:
      return "=";
    case 0xBC:
      return ",";
    case 0xBD:
      return "-";
    case 0xBE:
      return ".";
    case 0xBF:
      return "/";
    case 0xC0:
      return "`";
    case 0xDB:
      return "[";
    case 0xDC:
      return "\\";
    case 0xDD:
      return "]";
    case 0xDE:
      return "'";
    default:
      break;
  }
  if (code >= 0x30 && code <= 0x39) return std::string(1, static_cast<char>(code));
  if (code >= 0x41 && code <= 0x5A) return std::string(1, static_cast<char>(code));
  if (code >= 0x60 && code <= 0x69) return fmt::format("Keypad{}", code - 0x60);
  if (code >= 0x70 && code <= 0x87) return fmt::format("F{}", code - 0x6F);
  return fmt::format("Key{}", code);
}

bool is_modifier_key(std::uint32_t code) {
  return (code >= 0x10 && code <= 0x12) || code == 0x5B || code == 0x5C || (code >= 0xA0 && code <= 0xA5);
}

std::string_view cursor_shape_for_name(std::string_view n) {
  for (std::string_view s :
       {"hand1", "hand2", "hand", "pointer", "pointing_hand", "e29285e634086352946a0e7090d73106"}) {
    if (n == s) return "pointingHand";
  }
  for (std::string_view s : {"xterm", "text", "ibeam", "vertical-text"}) {
    if (n == s) return "iBeam";
  }
  for (std::string_view s : {"crosshair", "cross", "tcross", "cross_reverse", "diamond_cross"}) {
    if (n == s) return "crosshair";
  }
  for (std::string_view s : {"sb_h_double_arrow", "h_double_arrow", "ew-resize", "col-resize", "size_hor",
                             "left_side", "right_side", "e-resize", "w-resize"}) {
    if (n == s) return "resizeLeftRight";
  }
  for (std::string_view s : {"sb_v_double_arrow", "v_double_arrow", "ns-resize", "row-resize", "size_ver",
                             "top_side", "bottom_side", "n-resize", "s-resize"}) {
    if (n == s) return "resizeUpDown";
  }
  return "arrow";
}

}  // namespace kestrova
