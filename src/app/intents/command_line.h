#pragma once
// The command line of the first copy, and the intents and paths that second copies hand over: each
// becomes its intent dispatch or its window. Main thread only.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/system/tray_intent.h"

namespace kestrova {

struct AppContext;

// Codes 0 to 7 and 11 to 13 (capture and recording starts) leave the application where it is: their
// overlay or recording control takes the screen. Every other code brings the application to the front.
inline constexpr unsigned kNoActivationMask = 0x38FF;
[[nodiscard]] bool intent_activates_application(TrayIntent intent);

// Printed on standard error for "--intent" without an id, or with one not in the intent table.
inline constexpr std::string_view kIntentIdUsage = "[cli] --intent needs a tray intent id";

// `--intent {id} [{extra}]`: "open-in-video-editor" opens `extra` (or nothing) in the video editor,
// "open-settings" the settings page whose slug is `extra` (else the first), every other id goes to the
// dispatch. No id, or one not in the table (ids are case-sensitive), prints `kIntentIdUsage`.
// Traced "intent {id}".
void run_intent_argument(AppContext& context, std::optional<std::string> id,
                         std::optional<std::string> extra);

// Opens `text` (a path or a file URL): a ".kestrova" folder, ".mp4", ".mov" or ".webm" (any letter case)
// in the video editor, anything else in the annotation editor; then brings the application forward.
// Empty and "." components are dropped first, so "Demo.kestrova/" is the folder "Demo.kestrova".
void open_path_argument(AppContext& context, std::string_view text);

// The usage line printed when the command line names an option we do not have.
inline constexpr std::string_view kUsageLine =
    "usage: kestrova [--intent ID [EXTRA] | --preview-window TARGET [IMAGE] | --preview-overlay [all-in-one] "
    "| FILE...]";

// The first argument after the program name that looks like an option ("-" first) but is none of ours,
// or none. The operands of "--intent" and "--preview-window" may be anything and are not looked at. Runs
// before the instance lock, so a mistyped option neither starts the application nor reaches a running one.
[[nodiscard]] std::optional<std::string> unknown_option(std::span<const std::string> arguments);

// Acts on the arguments after the program name, once, at the end of start-up: "--intent",
// "--preview-window {target} ...", "--preview-overlay [all-in-one]", or a path (only the first one is
// opened). False only after a usage message that ends start-up's work (no idle reclaim then).
[[nodiscard]] bool handle_command_line(AppContext& context, std::span<const std::string> arguments);

}  // namespace kestrova
