#pragma once
// Recordings an earlier run left under their staging names when it ended without a stop (killed, the
// machine off): ".{name}.kestrova-partial.mp4" and ".{name}.kestrova-partial.m4a" beside the final
// `name`, and the camera's ".camera.kestrova-partial.mp4" for "camera.mov". Each one no process holds open
// is copied, stream by stream, into its final name (never over an existing file: "name (1).mov" and so on)
// and then removed; one that cannot be read is left where it is, and said so. The input events the
// recording journalled (`kInputJournalName`) become its "cursor.json" and "keys.json" when a stop did not
// write them.
//
// Threads: blocks on the disk; runs in the child the application starts at its start
// ("kestrova --recover-recordings {folder}").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The final name a staging name stands for; none for any other name (and for the camera's metadata, which
// a stop writes last).
[[nodiscard]] std::optional<std::string> partial_final_name(std::string_view file_name);

struct PartialOutcome {
  std::filesystem::path partial;
  std::optional<std::filesystem::path> published;  // the whole file, when it could be made
  std::string problem;                             // why not, otherwise
  double seconds = 0;                              // the length published
};

// Looks in `folder` and in each "*.kestrova" project folder directly inside it.
[[nodiscard]] std::vector<PartialOutcome> recover_partial_recordings(const std::filesystem::path& folder);

// The child's body: one JSON line per outcome on standard output ({"partial", "published" or "problem",
// "seconds"}), for every folder in argv[2..]. Exit code 0.
int run_partial_recovery(int argc, char** argv);

}  // namespace kestrova
