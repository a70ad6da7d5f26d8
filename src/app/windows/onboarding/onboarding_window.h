#pragma once
// The onboarding window: a first start's welcome, then a step that records the three screenshot shortcuts.
// A single window of kind Onboarding. "Get Started" stores `onboarding.completed`, "Skip for now"
// `onboarding.skipped`; either closes it. Closing it any other way stores neither, so it opens again at the
// next start.
//
// A shortcut recorded here is stored at the key press (no conflict check) and takes effect at once: the
// tray menu is refreshed, which grabs the hotkeys anew, as a settings page change does.
//
// Main thread only.

namespace kestrova {

struct AppContext;

// Opens the window at its first step, centred on the primary display, or activates the open one.
void open_onboarding_window(AppContext& context);

}  // namespace kestrova
