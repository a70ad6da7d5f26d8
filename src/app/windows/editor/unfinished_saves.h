#pragma once
// Saves over an existing screenshot that a run did not finish (it was killed while writing): at the next
// start each such file gets its old bytes back from the copy the save made first, and the user is told
// once which files they are.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/fs/recovery_write.h"

namespace kestrova {

class AppTrace;
class Notifier;

// Where the editor's saves keep their recovery copies: "unfinished-saves" in the configuration folder,
// which, unlike the temporary folder, outlives a reboot. Created (0700) when missing; the error is a
// sentence naming the folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> unfinished_saves_folder();

// The one notice about them, e.g. "A save that ended unexpectedly was undone: /x.png holds its previous
// picture again."; empty when there is nothing to say.
[[nodiscard]] std::string unfinished_saves_notice(const platform::UnfinishedWrites& found);

// Start-up: on a background thread, `restore_unfinished_writes` over the folder, each outcome logged
// ("[editor] ..."), the notice "Unfinished saves undone" shown on the main thread and "startup
// saves-restored {count}" traced when the count is not 0. Any thread.
void restore_unfinished_saves_in_background(const AppTrace& trace, std::shared_ptr<Notifier> notifier);

}  // namespace kestrova
