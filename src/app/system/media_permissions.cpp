/*
 * Decides whether a camera or microphone may be switched on, and asks the user when the system
 * denies it. The check reads a consent value through a pair of callbacks, so the decision does not
 * depend on where the value comes from; only "Deny" stops the caller. A denial opens one window,
 * guarded by a process-wide flag that the answer clears, and confirming it runs the second
 * callback.
 */
#include "app/system/media_permissions.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>
#include <QPointer>

#include "app/runtime/main_thread.h"
#include "app/ui/confirmation_window.h"
#include "common/sync/thread_check.h"
#include "platform/audio/audio_module.h"
#include "platform/desktop/media_access.h"
#include "platform/process/run_program.h"

namespace kestrova {
namespace {

// At most one prompt at a time; cleared when it is answered.
std::atomic<bool> prompt_open{false};

// These words go into the log lines and are also the panel argument given to gnome-control-center,
// so changing one changes which page opens.
std::string_view kind_name(MediaKind kind) {
  return kind == MediaKind::Camera ? "camera" : "microphone";
}

}  // namespace

MediaPrompt media_prompt(MediaKind kind) {
  if (kind == MediaKind::Camera) {
    return {"Camera Permission Required", "Camera access is not granted.",
            "To record with camera, please allow Kestrova to use the camera.\n\n"
            "Go to: Settings > Privacy > Camera\n"
            "And check that your user may open the camera (the \"video\" group)"};
  }
  return {"Microphone Permission Required", "Microphone access is not granted.",
          "To record with microphone, please allow Kestrova to use the microphone.\n\n"
          "Go to: Settings > Privacy > Microphone\n"
          "And check that the sound server lets your user record"};
}

MediaConsent system_media_consent() {
  return MediaConsent{
      .read = [](MediaKind kind) -> std::expected<std::optional<std::string>, std::string> {
        std::expected<platform::MediaAccess, std::string> access;
        if (kind == MediaKind::Camera) {
          access = platform::camera_access();
        } else {
          auto audio = platform::audio_functions();
          // A module that does not load becomes a read error, which ensure_media_permission logs
          // and lets through.
          access = audio ? (*audio)->microphone_access() : std::unexpected(audio.error());
        }
        if (!access) return std::unexpected(access.error());
        // Whatever is not Denied is reported as "Allow"; this reader does not use the empty
        // answer.
        return *access == platform::MediaAccess::Denied ? "Deny" : "Allow";
      },
      .open_settings =
          [](MediaKind kind) {
            // GNOME Settings has a privacy panel per device; elsewhere there is no page to open.
            run_in_background([panel = std::string(kind_name(kind))] {
              auto ran = platform::run_program("gnome-control-center", {panel});
              if (!ran || *ran != 0) {
                fmt::print(stderr, "[permissions] no {} settings page could be opened: {}\n", panel,
                           ran ? fmt::format("exit code {}", *ran) : ran.error());
              }
            });
          },
  };
}

bool ensure_media_permission(MediaKind kind, const MediaConsent& consent) {
  KESTROVA_CHECK_UI_THREAD();
  auto value = consent.read(kind);
  if (!value) {
    fmt::print(stderr, "[permissions] failed to read the {} access: {}\n", kind_name(kind), value.error());
    // Not being able to ask is no denial: the device is tried anyway.
    return true;
  }
  // An empty answer compares unequal to "Deny", so it also counts as allowed.
  if (*value != "Deny") return true;
  // The exchange tests and sets the flag in one step; a second denial while a prompt is open
  // returns false without another window.
  if (prompt_open.exchange(true)) return false;

  const MediaPrompt prompt = media_prompt(kind);
  // The answer callback needs the window, which does not exist until the call below returns. It
  // therefore captures this shared holder, filled in afterwards; the QPointer turns null if the
  // window is destroyed first.
  auto window = std::make_shared<QPointer<ConfirmationWindow>>();
  *window = open_confirmation_window(
      "permission-confirmation",
      ConfirmationView{.title = std::string(prompt.title),
                       .message = fmt::format("{}\n\n{}", prompt.short_line, prompt.instructions),
                       .confirm_label = "Open Settings",
                       .primary = true},
      [kind, window, open_settings = consent.open_settings](bool confirmed) {
        if (*window) (*window)->close();
        prompt_open = false;
        if (confirmed && open_settings) open_settings(kind);
      });
  // With no window no answer will come, so the flag is cleared here; otherwise later denials would
  // never prompt again.
  if (!*window) prompt_open = false;
  return false;
}

bool ensure_media_permission(MediaKind kind) {
  return ensure_media_permission(kind, system_media_consent());
}

}  // namespace kestrova
