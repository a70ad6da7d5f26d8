#pragma once
// Finishing a recording's files: the input-event files written under their staged names, and the
// publishing step that moves every staged file to its final name at once (an existing file is moved to
// a backup first and restored when a later move fails). Recording worker thread only.

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/json/json.h"
#include "common/wire/wire.h"

namespace kestrova {

struct RecordingAsset {
  std::string staged;
  std::string final_path;
};

// The file operations publishing uses; tests replace `rename` to fail one move.
struct PublishFiles {
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)>
      rename = [](const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
        std::filesystem::rename(from, to, ec);
      };
};

// Writes `record` pretty-printed (two spaces) to "{folder}/.{name}.kestrova-staged" through a temporary
// file; gives the staged asset. CAPTURE_ERROR on failure.
[[nodiscard]] std::expected<RecordingAsset, ModuleError> write_tracker_asset(const std::string& folder,
                                                                             const std::string& name,
                                                                             const Json& record);

// Moves each staged asset to its final name, in order. STOP_FAILED "Staged recording asset is missing:
// {}", "Recording asset backup already exists: {}", "Failed to stage existing recording asset: {}",
// "Failed to publish recording project: {final}: {}", each followed by "; left as {staged}, ..." naming
// the files not published. Nothing of the recording is ever deleted: on a failure what moved stays
// published and the rest stays at its staged name.
[[nodiscard]] std::expected<void, ModuleError> publish_assets(const std::vector<RecordingAsset>& assets,
                                                              const PublishFiles& files = {});

void remove_staged_assets(const std::vector<RecordingAsset>& assets);

}  // namespace kestrova
