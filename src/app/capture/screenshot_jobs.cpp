#include "app/capture/screenshot_jobs.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <QStandardPaths>

#include "platform/fs/exclusive_file.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// Replies after which the daemon has written nothing into the file.
constexpr std::array<std::string_view, 4> kNothingWrittenCodes = {"CAPTURE_FAILED", "INVALID_PARAMS",
                                                                  "METHOD_NOT_FOUND", "DAEMON_UNAVAILABLE"};

bool released_flag(const std::optional<CaptureGeneration>& frozen, const CaptureJobServices& services) {
  if (!frozen || !services.ledger) return true;
  return services.ledger->release_freeze_for_generation(services.freeze_wire, *frozen);
}

// The end of every job: the hold first (its last drop may show the icons, here off the main thread), then
// the cleanup that waiters watch.
void let_go(AreaJobHolds& job) {
  job.icons_guard.reset();
  job.cleanup.reset();
}

}  // namespace

fs::path pictures_folder() {
  return fs::path(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString());
}

fs::path capture_target_path(const ScreenshotName& name, const fs::path& pictures) {
  if (!name.folder_text.empty()) {
    std::error_code ec;
    if (fs::is_directory(fs::path(name.folder_text), ec)) return fs::path(name.folder_text) / name.file_name;
  }
  const fs::path base = pictures.empty() ? fs::path(".") : pictures;
  return base / "Kestrova" / name.file_name;
}

Error annotate_capture_failure(Error error, const fs::path& temp) {
  const DaemonRpcError* rpc = error.innermost_rpc();
  const bool nothing_written =
      rpc != nullptr && std::find(kNothingWrittenCodes.begin(), kNothingWrittenCodes.end(), rpc->code) !=
                            kNothingWrittenCodes.end();
  if (nothing_written) {
    std::error_code ec;
    const auto status = fs::status(temp, ec);
    const bool empty_file =
        !ec && status.type() == fs::file_type::regular && fs::file_size(temp, ec) == 0 && !ec;
    if (empty_file && platform::remove_file(temp)) return error;
  }
  return Error::over(fmt::format("Capture data may be available at {}", temp.string()), std::move(error));
}

CaptureJobResult capture_area_to_file(AreaCaptureJob job) {
  CaptureJobResult out{std::unexpected(Error("")), true};
  const fs::path target = capture_target_path(job.name, job.pictures);
  auto temp = temp_capture_path(target);
  if (!temp) {
    out.result = std::unexpected(std::move(temp).error());
    job.reservation.reset();
  } else {
    AreaCaptureTarget area{job.geometry, std::nullopt, job.excluded_window_ids};
    auto requested = request_area_capture(*job.services.daemon, area, *temp, std::move(job.reservation));
    if (!requested) {
      out.result = std::unexpected(annotate_capture_failure(std::move(requested).error(), *temp));
    } else {
      out.result = finalize_capture_file(*temp, target, kScreenshotNoImage);
    }
  }
  out.released = released_flag(job.frozen_generation, job.services);
  let_go(job);
  return out;
}

CaptureJobResult capture_area_to_temp(TempAreaCaptureJob job) {
  AreaCaptureTarget area{job.geometry, std::nullopt, job.excluded_window_ids};
  auto requested =
      request_area_capture(*job.services.daemon, area, job.temp_path, std::move(job.reservation));
  CaptureJobResult out{job.temp_path, released_flag(job.frozen_generation, job.services)};
  if (!requested) {
    (void)platform::remove_file(job.temp_path);
    out.result = std::unexpected(std::move(requested).error());
  }
  let_go(job);
  return out;
}

}  // namespace kestrova
