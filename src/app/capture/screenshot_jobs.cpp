/*
 * Runs the blocking half of a screenshot: the daemon writes into a temporary file, which the job
 * then publishes under its target name or leaves to its caller. The area and window jobs share
 * `publish_job`, which fixes the order: reserve the file, make the request, give back the frame
 * reservation, publish or explain the failure, release the freeze, drop the holds.
 * `capture_area_to_temp` settles the freeze and the holds in the same order but publishes nothing.
 * The colour frame goes through a `PrivateCaptureFile` instead, whose destructor cleans up on each
 * way out.
 */
#include "app/capture/screenshot_jobs.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <QStandardPaths>

#include "app/capture/capture_mode.h"
#include "app/capture/overlay_host.h"
#include "app/daemon/daemon_client.h"
#include "app/render/images.h"
#include "platform/fs/exclusive_file.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// Replies after which the daemon has written nothing into the file.
constexpr std::array<std::string_view, 4> kNothingWrittenCodes = {"CAPTURE_FAILED", "INVALID_PARAMS",
                                                                  "METHOD_NOT_FOUND", "DAEMON_UNAVAILABLE"};

// Not a mere query: with a frozen generation and a ledger it performs the release and passes on
// the ledger's answer. Without either there is nothing to release, which counts as released.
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

// The views refer to string literals, so they stay valid however long a caller keeps them.
std::string_view temp_file_prefix(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Text:
      return "kestrova-ocr";
    case CaptureMode::QrCode:
      return "kestrova-qrcode";
    case CaptureMode::EditorAttach:
      return "kestrova-editor";
    default:
      return "kestrova-capture";
  }
}

std::expected<PrivateCaptureFile, Error> PrivateCaptureFile::create(CaptureMode mode,
                                                                    const fs::path& temp_root) {
  return create_named(temp_file_prefix(mode), temp_root);
}

std::expected<PrivateCaptureFile, Error> PrivateCaptureFile::create_named(std::string_view prefix,
                                                                          const fs::path& temp_root) {
  // Keeps the kind of the I/O error beside the text, so a caller can still tell causes apart.
  auto failed = [&](const platform::IoError& io) {
    return std::unexpected(Error::with_kind(
        fmt::format("Could not prepare a capture in {}. {}", temp_root.string(), io.message), io.kind));
  };
  auto folder = platform::create_private_folder(temp_root, "kestrova-");
  if (!folder) return failed(folder.error());
  fs::path path = *folder / fmt::format("{}-{}.png", prefix, capture_token());
  if (auto created = platform::create_new_empty_file(path); !created) {
    std::error_code ec;
    // Plain `remove` is enough for a folder in which the file was never made. Its own error is
    // dropped, so the caller gets the cause from the file creation.
    fs::remove(*folder, ec);
    return failed(created.error());
  }
  return PrivateCaptureFile(std::move(*folder), std::move(path));
}

// `std::exchange` leaves the source's folder empty, which its destructor takes as nothing to
// remove. A plain move does not promise an empty path, and the old object could then delete the
// file under its new owner.
PrivateCaptureFile::PrivateCaptureFile(PrivateCaptureFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::move(other.path_)) {}

// Errors go into `ec` and are dropped, because a destructor must not throw.
PrivateCaptureFile::~PrivateCaptureFile() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

fs::path pictures_folder() {
  return fs::path(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString());
}

// Example with the file name "a.png": an existing folder "/shots" gives "/shots/a.png". If that
// folder is missing and `pictures` is "/p", the result is "/p/Kestrova/a.png"; with `pictures`
// empty it is "./Kestrova/a.png".
fs::path capture_target_path(const ScreenshotName& name, const fs::path& pictures) {
  if (!name.folder_text.empty()) {
    std::error_code ec;
    if (fs::is_directory(fs::path(name.folder_text), ec)) return fs::path(name.folder_text) / name.file_name;
  }
  const fs::path base = pictures.empty() ? fs::path(".") : pictures;
  return base / "Kestrova" / name.file_name;
}

// The file goes only when two signs agree: the reply code is in `kNothingWrittenCodes` and the
// file is still a regular one of 0 bytes. If either is missing, or the removal fails, the file
// stays and the message names it, so image data is not thrown away on the word of a reply alone.
Error annotate_capture_failure(Error error, const fs::path& temp) {
  // The daemon's error may be wrapped, as by "capture-window failed" below, so the code is looked
  // up in the innermost one.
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

namespace {

// The frame of the jobs that publish: the target and its temporary file, `request` into it (which takes
// the reservation), then the file published or the failure annotated, the freeze released, the holds let go.
template <class Job, class Request>
CaptureJobResult publish_job(Job& job, Request request) {
  // A placeholder: each branch below replaces the result.
  CaptureJobResult out{std::unexpected(Error("")), true};
  const fs::path target = capture_target_path(job.name, job.pictures);
  auto temp = temp_capture_path(target);
  if (!temp) {
    out.result = std::unexpected(std::move(temp).error());
    // No request took the reservation here, so it is given back before the freeze is released.
    job.reservation.reset();
  } else {
    job.trace.line("capture", "request");
    std::expected<void, Error> requested = request(*temp);
    // Held until the daemon has answered. Moving from an optional leaves it engaged, and the
    // window job never passes its reservation on, so it is emptied here in both cases.
    job.reservation.reset();
    if (!requested) {
      out.result = std::unexpected(annotate_capture_failure(std::move(requested).error(), *temp));
    } else {
      job.trace.line("capture", "answered");
      out.result = finalize_capture_file(*temp, target, kScreenshotNoImage);
      if (out.result) job.trace.line("capture", "published");
    }
  }
  // Reached on success and failure alike, so a failed capture does not leave the screen frozen.
  out.released = released_flag(job.frozen_generation, job.services);
  let_go(job);
  return out;
}

}  // namespace

CaptureJobResult capture_area_to_file(AreaCaptureJob job) {
  return publish_job(job, [&](const fs::path& temp) {
    AreaCaptureTarget area{job.geometry, std::nullopt, job.excluded_window_ids};
    return request_area_capture(*job.services.daemon, area, temp, std::move(job.reservation));
  });
}

CaptureJobResult capture_window_to_file(WindowCaptureJob job) {
  return publish_job(job, [&](const fs::path& temp) -> std::expected<void, Error> {
    DaemonClient& daemon = *job.services.daemon;
    // The reservation decides, not `frozen_generation`: without held frames to read from, the
    // window is captured live.
    if (job.reservation && job.reservation->frozen_for_generation()) {
      CaptureAreaRequest request{job.geometry, temp.string(), true, job.window_id, {}};
      if (auto answer = daemon.capture_area(request); !answer)
        return std::unexpected(Error::from_daemon(answer.error()));
      return {};
    }
    // The live request needs a running child, and failing to start one is reported without the
    // "capture-window failed" wrapper.
    if (auto running = daemon.ensure_running(); !running)
      return std::unexpected(Error::from_daemon(running.error()));
    Json params{{"windowId", job.window_id}, {"path", temp.string()}};
    if (auto answer = daemon.request("screenshot", "capture-window", std::move(params)); !answer)
      return std::unexpected(Error::over("capture-window failed", Error::from_daemon(answer.error())));
    return {};
  });
}

CaptureJobResult capture_area_to_temp(TempAreaCaptureJob job) {
  AreaCaptureTarget area{job.geometry, std::nullopt, job.excluded_window_ids};
  auto requested =
      request_area_capture(*job.services.daemon, area, job.temp_path, std::move(job.reservation));
  // Starts out as a success and is replaced below on failure. The freeze is released here either
  // way, once the request has returned.
  CaptureJobResult out{job.temp_path, released_flag(job.frozen_generation, job.services)};
  if (!requested) {
    (void)platform::remove_file(job.temp_path);
    out.result = std::unexpected(std::move(requested).error());
  }
  let_go(job);
  return out;
}

// `file` lives until the function returns, so the picture exists while it is decoded. The returned
// frame holds its own RGBA pixels and outlives the file.
std::shared_ptr<const OverlayFrame> color_frame_path(DaemonClient& daemon, const AreaCaptureTarget& area,
                                                     std::optional<FrozenFramesReservation> frames,
                                                     const fs::path& temp_root) {
  // The picture lives only in our own 0700 folder, and only while it is read.
  auto file = PrivateCaptureFile::create_named("kestrova-color-frame", temp_root);
  if (!file) return nullptr;
  if (!request_area_capture(daemon, area, file->path(), std::move(frames))) return nullptr;
  auto decoded = render::decode_image_file(file->path().string());
  // A picture without width or height counts as no frame, so a caller that gets one can rely on at
  // least one pixel.
  if (!decoded || decoded->width == 0 || decoded->height == 0) return nullptr;
  return std::make_shared<const OverlayFrame>(
      OverlayFrame{decoded->width, decoded->height, decoded->to_rgba8()});
}

}  // namespace kestrova
