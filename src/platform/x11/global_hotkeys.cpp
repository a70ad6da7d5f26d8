/*
 * Grabs key combinations on the root window, so that their presses arrive here whichever program
 * has the focus. open() connects and sets up the keyboard, register_hotkey() turns a key name into
 * keycodes and grabs them, and a loop of wait() and take_presses() delivers the ids that were
 * pressed. All of them work on one State, which owns the connection, the keyboard mapping, the
 * grabs by id and the keys now held. Nothing here locks that state.
 */
#include "platform/x11/global_hotkeys.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "platform/io/wake_event.h"
#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {
namespace {

// The symbol table has its own release function; plain delete or free would not release what it
// holds.
struct KeySymbolsDeleter {
  void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};
using KeySymbolsPtr = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

struct NamedSym {
  std::string_view code;
  std::uint32_t keysym;
};

constexpr auto kNamedSyms = std::to_array<NamedSym>({
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Prior},
    {"PageDown", XK_Next},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"PrintScreen", XK_Print},
    {"Equal", XK_equal},
    {"Minus", XK_minus},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Backquote", XK_grave},
});

// The modifiers a hotkey compares; lock states and pointer buttons are not part of a combination.
constexpr std::uint16_t kComparedModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Alt is taken to be Mod1 and Super Mod4, whereas Num Lock's modifier is looked up in
// lock_variants().
std::uint16_t x_modifiers(HotkeyModifier modifiers) {
  std::uint16_t mask = 0;
  if (has(modifiers, HotkeyModifier::Alt)) mask |= XCB_MOD_MASK_1;
  if (has(modifiers, HotkeyModifier::Control)) mask |= XCB_MOD_MASK_CONTROL;
  if (has(modifiers, HotkeyModifier::Shift)) mask |= XCB_MOD_MASK_SHIFT;
  if (has(modifiers, HotkeyModifier::Super)) mask |= XCB_MOD_MASK_4;
  return mask;
}

// The server answers a grab that another client already holds with BadAccess, so that case gets a
// message the user can act on.
std::string grab_error_text(const xcb_generic_error_t* error) {
  if (error && error->error_code == XCB_ACCESS) {
    return "BadAccess (another program holds this key combination)";
  }
  return x_error_text(error);
}

struct Grab {
  xcb_keycode_t keycode = 0;
  std::uint16_t modifiers = 0;  // without the lock variants
};

}  // namespace

// Returns 0 for an unknown name. Digits, letters and function keys are computed, since their
// keysyms are consecutive: "Digit7" gives XK_0 + 7, "KeyC" XK_a + 2, "F11" XK_F1 + 10. Letters use
// the lower-case symbol, the one a key gives without Shift.
std::uint32_t keysym_for_key_code(std::string_view code) {
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    return XK_0 + static_cast<std::uint32_t>(code[5] - '0');
  }
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return XK_a + static_cast<std::uint32_t>(code[3] - 'A');
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    // Only F1 to F12 are known; "F0" and "F13" fall through to 0.
    if (n >= 1 && n <= 12) return XK_F1 + static_cast<std::uint32_t>(n - 1);
    return 0;
  }
  for (const NamedSym& s : kNamedSyms) {
    if (s.code == code) return s.keysym;
  }
  return 0;
}

struct GlobalHotkeys::State {
  // Declared before symbols, and so destroyed after it, because freeing the symbols may still use
  // the connection.
  XcbConnectionPtr connection;
  xcb_window_t root = 0;
  KeySymbolsPtr symbols;
  std::map<std::uint32_t, std::vector<Grab>> hotkeys;  // id -> its grabs (without lock variants)
  std::set<xcb_keycode_t> held;                        // pressed and not yet released

  // The lock variants each grab is repeated with: none, Caps Lock, Num Lock, both.
  std::vector<std::uint16_t> lock_variants() {
    // The server compares a grab's modifiers exactly, so with Caps Lock on, a grab for Ctrl alone
    // would not fire. Num Lock has no fixed modifier bit, so the modifier whose keys include the
    // Num Lock key is searched for.
    std::uint16_t num_lock = 0;
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_keycode_t> num_codes(xcb_key_symbols_get_keycode(symbols.get(), XK_Num_Lock));
    auto map = KESTROVA_XCB_REPLY(xcb_get_modifier_mapping, c, xcb_get_modifier_mapping(c), nullptr);
    if (map && num_codes) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
      const int per = map->keycodes_per_modifier;
      for (int mod = 0; mod < 8 && !num_lock; ++mod) {
        for (int i = 0; i < per; ++i) {
          // The map is eight rows of `per` keycodes, one row per modifier. With 4 per row, Mod2 is
          // row 4, codes 16 to 19, and its mask is 1 << 4 = 16.
          const xcb_keycode_t code = codes[mod * per + i];
          // Unused places in a row are 0.
          if (code == 0) continue;
          for (const xcb_keycode_t* n = num_codes.get(); *n != XCB_NO_SYMBOL; ++n) {
            if (*n == code) num_lock = static_cast<std::uint16_t>(1u << mod);
          }
        }
      }
    }
    std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    // With Num Lock on 16 the variants are 0, 2, 16 and 18. Without one, or if it shares the Caps
    // Lock bit, the first two cover everything.
    if (num_lock && num_lock != XCB_MOD_MASK_LOCK) {
      variants.push_back(num_lock);
      variants.push_back(static_cast<std::uint16_t>(num_lock | XCB_MOD_MASK_LOCK));
    }
    return variants;
  }

  void ungrab(const std::vector<Grab>& grabs, const std::vector<std::uint16_t>& variants) {
    for (const Grab& g : grabs) {
      for (std::uint16_t v : variants) {
        xcb_ungrab_key(connection.get(), g.keycode, root, static_cast<std::uint16_t>(g.modifiers | v));
      }
    }
    // No reply is awaited here, so without a flush the requests could stay in the output buffer.
    xcb_flush(connection.get());
  }
};

GlobalHotkeys::GlobalHotkeys(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlobalHotkeys::~GlobalHotkeys() {
  if (!state_) return;
  const auto variants = state_->lock_variants();
  for (const auto& [id, grabs] : state_->hotkeys) state_->ungrab(grabs, variants);
}

// Gives either a ready object or a message. The raw pointer `c` stays valid when the connection is
// moved into the state at the end, because only its ownership changes.
std::expected<std::unique_ptr<GlobalHotkeys>, std::string> GlobalHotkeys::open() {
  XcbDisplay display = open_x_display();
  if (!display.connection) return std::unexpected("cannot connect to the X display");
  auto state = std::make_unique<State>();
  xcb_connection_t* c = display.connection.get();
  state->root = display.screen->root;
  state->symbols.reset(xcb_key_symbols_alloc(c));
  if (!state->symbols) return std::unexpected("cannot read the keyboard mapping");
  // Without XKB a held key repeats as press and release pairs; the hotkeys still work.
  auto xkb =
      KESTROVA_XCB_REPLY(xcb_xkb_use_extension, c,
                         xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
  if (xkb && xkb->supported) {
    // Passed twice below, as the mask of flags to change and as their new values, so other
    // per-client flags keep their setting.
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    XcbReply<xcb_xkb_per_client_flags_reply_t>(xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
  }
  state->connection = std::move(display.connection);
  return std::unique_ptr<GlobalHotkeys>(new GlobalHotkeys(std::move(state)));
}

// All or nothing: either every keycode and lock variant is grabbed and the id stored, or what was
// grabbed is released and the id stays free. A key found on one keycode, with four variants, takes
// four grabs.
std::expected<void, std::string> GlobalHotkeys::register_hotkey(std::uint32_t id, HotkeyModifier modifiers,
                                                                std::string_view key_code) {
  State& s = *state_;
  if (s.hotkeys.contains(id)) return std::unexpected(fmt::format("hotkey {} is already registered", id));
  const std::uint32_t keysym = keysym_for_key_code(key_code);
  if (keysym == 0) return std::unexpected(fmt::format("unknown key {}", key_code));
  XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(s.symbols.get(), keysym));
  std::vector<Grab> grabs;
  if (codes) {
    // A symbol can sit on several keys, and each of them should trigger the hotkey.
    for (const xcb_keycode_t* k = codes.get(); *k != XCB_NO_SYMBOL; ++k) {
      grabs.push_back(Grab{*k, x_modifiers(modifiers)});
    }
  }
  if (grabs.empty()) return std::unexpected(fmt::format("no key on this keyboard types {}", key_code));

  const auto variants = s.lock_variants();
  xcb_connection_t* c = s.connection.get();
  std::vector<xcb_void_cookie_t> cookies;
  for (const Grab& g : grabs) {
    for (std::uint16_t v : variants) {
      cookies.push_back(xcb_grab_key_checked(c, 1, s.root, static_cast<std::uint16_t>(g.modifiers | v),
                                             g.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
  }
  std::string failure;
  for (xcb_void_cookie_t cookie : cookies) {
    // Every cookie is checked even after a failure; the first error is the one reported.
    XcbError error(xcb_request_check(c, cookie));
    if (error && failure.empty()) failure = grab_error_text(error.get());
  }
  // A broken connection yields no error for the single requests, so without this test the grabs
  // would seem to have succeeded.
  if (xcb_connection_has_error(c) && failure.empty()) failure = "X connection lost";
  if (!failure.empty()) {
    // Grabs that did succeed are ours; releasing the failed ones is harmless.
    s.ungrab(grabs, variants);
    return std::unexpected(failure);
  }
  s.hotkeys.emplace(id, std::move(grabs));
  return {};
}

// The id is forgotten even if the connection turns out to be lost, so it cannot be unregistered
// twice.
std::expected<void, std::string> GlobalHotkeys::unregister_hotkey(std::uint32_t id) {
  State& s = *state_;
  auto it = s.hotkeys.find(id);
  if (it == s.hotkeys.end()) return std::unexpected(fmt::format("hotkey {} is not registered", id));
  s.ungrab(it->second, s.lock_variants());
  s.hotkeys.erase(it);
  if (xcb_connection_has_error(s.connection.get())) return std::unexpected("X connection lost");
  return {};
}

// Blocks without a timeout until the X socket has data or `wake` fires; true does not say which.
// False means the connection is lost and waiting again is pointless. poll() sees only unread
// socket data, not events xcb has already queued, so take_presses() should empty the queue before
// the next wait.
bool GlobalHotkeys::wait(const WakeEvent& wake) {
  xcb_connection_t* c = state_->connection.get();
  if (xcb_connection_has_error(c)) return false;
  std::array<pollfd, 2> fds = {{{xcb_get_file_descriptor(c), POLLIN, 0}, {wake.fd(), POLLIN, 0}}};
  int ready = 0;
  // A signal interrupts poll() without anything being ready, so the wait starts again.
  do {
    ready = ::poll(fds.data(), fds.size(), -1);
  } while (ready < 0 && errno == EINTR);
  if (fds[1].revents & POLLIN) wake.clear();
  return !xcb_connection_has_error(c);
}

// Never blocks: it handles events until xcb has none left and returns the matching presses in the
// order they arrived.
std::vector<GlobalHotkeys::Press> GlobalHotkeys::take_presses() {
  State& s = *state_;
  std::vector<Press> presses;
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(s.connection.get())}) {
    // The top bit only marks events sent by another client's request; the type is in the lower
    // seven.
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // A repeat of a held key (detectable auto-repeat sends presses without releases).
        if (!s.held.insert(press->detail).second) break;
        // Drops the lock bits that the grab variants let through: Ctrl with Caps Lock is 4 | 2 = 6
        // and becomes 4, which equals the stored modifiers.
        const std::uint16_t mods = press->state & kComparedModifiers;
        for (const auto& [id, grabs] : s.hotkeys) {
          for (const Grab& g : grabs) {
            if (g.keycode == press->detail && g.modifiers == mods) {
              presses.push_back(Press{.id = id, .time = press->time});
              // Leaves only this id's grabs, so an id is reported once per press while other ids
              // are still compared.
              break;
            }
          }
        }
        break;
      }
      case XCB_KEY_RELEASE: {
        const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
        // From here on the next press of this key counts as a new one.
        s.held.erase(release->detail);
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
        // Refreshes the cached symbols, so later lookups of a key or of Num Lock use the new
        // layout.
        xcb_refresh_keyboard_mapping(s.symbols.get(), mapping);
        break;
      }
      default:
        break;
    }
  }
  return presses;
}

}  // namespace kestrova::platform
