#pragma once
// The numbers the editor shows around an export: the eased progress and time-remaining estimate of the
// progress ticker, the duration text of the completion, the output path a save dialog's choice becomes.
// Pure; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova {

struct ExportProgressView {
  float fraction = 0;               // the job's latest progress
  float display_fraction = 0;       // what the bar shows, eased towards it
  std::optional<double> remaining;  // seconds, eased
};

// One tick (every 100 ms): the counter of thousandths read, `elapsed` seconds since the start (none when
// the start is unknown). No estimate up to 5 %.
void export_progress_tick(ExportProgressView& view, std::uint32_t thousandths, std::optional<double> elapsed);

// "59s" up to 59 whole seconds, else "1m 0s" (rounded to the second, at least 0).
[[nodiscard]] std::string export_duration_text(double seconds);

// A GIF's path gets the ending "gif" unless it has exactly that one; an MP4 path is kept as chosen.
[[nodiscard]] std::filesystem::path export_output_path(std::filesystem::path chosen, bool gif);

}  // namespace kestrova
