#pragma once
// Before the camera or the microphone is switched on: whether the system lets us use it. A refusal
// answers false at once and asks the user, in one "... Permission Required" window at a time, to allow
// the access; confirming opens the desktop's settings page for the device where the desktop has one.
//
// Main thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

enum class MediaKind : std::uint8_t { Camera, Microphone };

// What the system says of the kind, and its settings page. Tests bind a fake.
struct MediaConsent {
  // The consent value: "Deny" when the system refuses us, "Allow" when it grants; nothing when it does not
  // say. An error text when it could not be asked (logged; not a denial).
  std::function<std::expected<std::optional<std::string>, std::string>(MediaKind)> read;
  // Opens the kind's settings page (in the background; failures logged).
  std::function<void(MediaKind)> open_settings;
};

// The device itself (the camera's nodes, the sound server) and GNOME Settings' privacy panels.
[[nodiscard]] MediaConsent system_media_consent();

struct MediaPrompt {
  std::string_view title;
  std::string_view short_line;
  std::string_view instructions;
};
[[nodiscard]] MediaPrompt media_prompt(MediaKind kind);

// True when the device may be used. Otherwise false, and the prompt opens unless one is already open.
bool ensure_media_permission(MediaKind kind, const MediaConsent& consent);
bool ensure_media_permission(MediaKind kind);

}  // namespace kestrova
