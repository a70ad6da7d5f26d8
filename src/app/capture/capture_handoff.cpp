/*
 * Carries a confirmed region, display or window to a capture job and settles its outcome on the
 * main thread. `confirm_selection` first gets the desktop icons into the right state in the
 * background, then `hand_off_capture` picks a path by mode. Area, window, analysis and editor
 * captures share one shape: the main thread fills a job, a background thread runs it, and a posted
 * closure locks a weak pointer to the road before it touches any member. The reservation, frozen
 * generation and icon hold of a handoff are settled by one owner, either the job they are moved to
 * or `abandon`. `finished_` hears of the end only after delivery, a report or an abandoned
 * handoff.
 */
#include "app/capture/capture_handoff.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "app/capture/area_overlay.h"
#include "app/capture/capture_coordinator.h"
#include "app/capture/capture_delivery.h"
#include "app/capture/capture_mode.h"
#include "app/capture/screenshot_jobs.h"
#include "app/capture/scroll_capture_flow.h"
#include "app/capture/timer_capture.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/notifications.h"
#include "platform/crypto/primitives.h"
#include "platform/fs/exclusive_file.h"
#include "platform/image/image_codecs.h"
#include "platform/image/image_decode.h"

namespace kestrova {
namespace fs = std::filesystem;

// Uses the region when the selection carries one; otherwise the region is built to cover the whole
// display.
CaptureHandoff handoff_of_display(ConfirmedSelection selection) {
  CaptureHandoff handoff;
  if (selection.region) {
    handoff.region = *selection.region;
  } else {
    // Displays are listed in logical pixels; the daemon reads root (device) coordinates.
    const CaptureRect device = display_capture_target(selection.display);
    handoff.region.rect = device;
    handoff.region.scale_factor = selection.display.scale;
    // The rect is the whole display, so its corner is also the display's origin: a device rect
    // starting at 1920,0 gives an origin of 1920,0.
    handoff.region.display_origin_x = device.x;
    handoff.region.display_origin_y = device.y;
    handoff.region.display_id = selection.display.id;
  }
  handoff.mode = selection.mode;
  handoff.icons_hold = std::move(selection.icons_hold);
  // The generation is read before the reservation is moved out. A reservation that is no longer
  // held leaves both fields unset, so the handoff goes on without frozen frames.
  if (selection.frozen_frames && selection.frozen_frames->held()) {
    handoff.frozen_generation = selection.frozen_frames->generation();
    handoff.reservation = std::move(selection.frozen_frames);
  }
  handoff.owning_cycle = selection.cycle;
  return handoff;
}

std::shared_ptr<AreaCaptureRoad> AreaCaptureRoad::create(
    AppContext& context, std::shared_ptr<CaptureDelivery> delivery,
    std::function<void(std::optional<fs::path>)> finished) {
  // `std::make_shared` cannot reach the private constructor. A shared owner is needed all the
  // same: without one `weak_from_this` gives an empty pointer and every posted result would be
  // dropped.
  return std::shared_ptr<AreaCaptureRoad>(
      new AreaCaptureRoad(context, std::move(delivery), std::move(finished)));
}

AreaCaptureRoad::AreaCaptureRoad(AppContext& context, std::shared_ptr<CaptureDelivery> delivery,
                                 std::function<void(std::optional<fs::path>)> finished)
    : context_(context), delivery_(std::move(delivery)), finished_(std::move(finished)) {}

void AreaCaptureRoad::confirm_selection(CaptureHandoff handoff) {
  // A handoff that already brings a hold needs no second one, and timer and scroll captures are
  // not grabbed at this point, so nothing is hidden for them here.
  const bool hide_needed = !handoff.icons_hold && handoff.mode != CaptureMode::Timer &&
                           handoff.mode != CaptureMode::Scroll &&
                           hide_desktop_icons_enabled(context_.state.settings);
  // Taken before this call registers its own cleanup below. With its own in the list the
  // background wait would be for itself and never end.
  std::vector<PendingCleanup> open = pending_capture_cleanups();
  // The direct path is for when there is nothing to hide, no cleanup to wait for and no icons to
  // bring back. A hold in the handoff means the icons are hidden on purpose, so they do not count
  // as needing a restore.
  if (!hide_needed && open.empty() && (handoff.icons_hold || !desktop_icons_need_restore())) {
    hand_off_capture(std::move(handoff));
    return;
  }
  // Later confirmations and icon toggles wait for this preparation through its own cleanup.
  auto prepared = std::make_shared<CaptureHandoff>(std::move(handoff));
  // The handoff sits behind a shared pointer because this closure fills in the hold and the one
  // posted back consumes it.
  run_in_background([self = weak_from_this(), prepared, open = std::move(open), hide_needed,
                     own = register_capture_cleanup(), daemon = context_.state.daemon,
                     settings = context_.state.settings]() mutable {
    // These waits block until earlier captures have settled their icons, which is why the
    // preparation runs off the main thread.
    for (const PendingCleanup& cleanup : open) cleanup.wait();
    std::optional<std::string> error;
    // Once the icons are closed they are neither hidden nor restored here. The error stays empty,
    // and `hand_off_capture` makes the same check and abandons the handoff.
    if (!desktop_icons_closed()) {
      if (hide_needed) {
        auto hidden = hide_desktop_icons_for_capture(daemon, settings);
        if (hidden) {
          // From here the hold travels with the handoff, so the icons stay hidden until the job or
          // `abandon` lets it go.
          prepared->icons_hold = std::move(*hidden);
        } else {
          error = hidden.error();
        }
      } else if (!prepared->icons_hold && desktop_icons_need_restore() &&
                 !restore_desktop_icons_if_needed(*daemon)) {
        error = "Could not restore desktop icons";
      }
    }
    // Completed after success and failure alike, or later preparations would keep waiting. It
    // covers the preparation only; a job that takes the hold registers a cleanup of its own.
    own.complete();
    post_to_main_thread([self, prepared, error = std::move(error)]() mutable {
      auto road = self.lock();
      if (!road) return;
      if (!error) {
        road->hand_off_capture(std::move(*prepared));
        return;
      }
      // The capture is not taken: the user hears why, even when a newer capture has started since.
      const CaptureMode mode = prepared->mode;
      road->abandon(std::move(*prepared));
      if (!desktop_icons_closed()) road->report(capture_failure_title(mode), *error);
    });
  });
}

// Dispatches by mode on the main thread. Each branch consumes the handoff, so a branch must return
// and not fall into the area code below.
void AreaCaptureRoad::hand_off_capture(CaptureHandoff handoff) {
  // Checked again here because the icons may have been closed while the preparation ran in the
  // background.
  if (desktop_icons_closed()) {
    abandon(std::move(handoff));
    return;
  }
  switch (handoff.mode) {
    case CaptureMode::Text:
    case CaptureMode::QrCode:
      hand_off_analysis(std::move(handoff));
      return;
    case CaptureMode::Timer:
    case CaptureMode::Scroll:
      // Both read the live screen later: a frozen one is let go now.
      handoff.reservation.reset();
      // The exchange empties the field as it reads it, so the timer or scroll flow receives a
      // handoff with no generation and cannot release the same freeze a second time.
      if (auto frozen = std::exchange(handoff.frozen_generation, std::nullopt); frozen && context_.capture)
        context_.capture->spawn_freeze_release(*frozen);
      if (handoff.mode == CaptureMode::Timer) {
        hand_off_timer_capture(context_, std::move(handoff), weak_from_this());
      } else {
        hand_off_scroll(std::move(handoff));
      }
      return;
    case CaptureMode::EditorAttach:
      attach_to_editor(std::move(handoff));
      return;
    default:
      break;
  }
  // Area and Recording are the two named modes without a case above. Recording ends here: its
  // holds are given back and no message is shown.
  if (handoff.mode != CaptureMode::Area) {
    abandon(std::move(handoff));
    return;
  }
  // A capture that belongs to an overlay cycle asks the coordinator whether it may still run.
  // Without a cycle or a coordinator there is nothing to ask and it goes ahead.
  if (handoff.owning_cycle && context_.capture &&
      !context_.capture->committed_capture_may_run(*handoff.owning_cycle)) {
    abandon(std::move(handoff));
    report(capture_failure_title(CaptureMode::Area), std::string(kCaptureNotTaken));
    return;
  }
  AreaCaptureJob job;
  // Moves the reservation and the icon hold out but only copies the frozen generation, which the
  // closure below still reads from the handoff.
  hold_for_job(job, handoff);
  job.name = screenshot_record_name(context_.state.settings);
  job.pictures = pictures_folder();
  // Comes before the cloak, so that a preview opened here is among the windows that leave the
  // screen for the grab.
  pre_open_capture_preview();
  // Even a frozen capture may read the live screen (the freeze failed): our windows leave it first.
  GrabCloak cloak = leave_screen_for_grab();
  auto shared = std::make_shared<AreaCaptureJob>(std::move(job));
  run_in_background([self = weak_from_this(), shared, frozen = handoff.frozen_generation,
                     cloak = std::move(cloak)]() mutable {
    auto out = std::make_shared<CaptureJobResult>(capture_area_to_file(std::move(*shared)));
    { GrabCloak answered = std::move(cloak); }  // our windows come back
    // The generation is captured apart from the job, which has been moved away by now, because the
    // coordinator needs it to settle the freeze.
    post_to_main_thread([self, frozen, out] {
      if (auto road = self.lock()) road->finish_area_capture(frozen, out->released, std::move(out->result));
    });
  });
}

// The caller keeps the returned cloak until the grab has ended, since dropping it brings the
// windows back. It runs on the main thread before the job is queued, and the cloak then moves into
// the background closure.
GrabCloak AreaCaptureRoad::leave_screen_for_grab() {
  GrabCloak cloak(context_.windows);
  if (context_.capture) context_.capture->unmap_overlays_for_grab();
  return cloak;
}

void AreaCaptureRoad::pre_open_capture_preview() {
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  // No window is opened ahead of time when previews are off or when captures go to the clipboard.
  if (!settings.screenshot.show_preview || settings.screenshot.capture_to_clipboard) return;
  if (context_.windows.is_open(WindowKind::CapturePreview)) return;
  if (context_.services.open_capture_preview) context_.services.open_capture_preview(context_);
}

void AreaCaptureRoad::finish_area_capture(std::optional<CaptureGeneration> frozen, bool released,
                                          std::expected<fs::path, Error> result) {
  // Settled before the result is looked at, so a failed capture does not leave the screen frozen.
  // `released` says whether the job has already let the freeze go.
  if (context_.capture) context_.capture->finish_freeze_after_capture(frozen, released);
  if (!result) {
    report("Capture Failed", result.error().display());
    if (finished_) finished_(std::nullopt);
    return;
  }
  // The path is copied into the callback because `result` is gone by the time delivery ends. The
  // weak pointer lets the road go away during delivery; `finished_` is then not called.
  delivery_->deliver_capture(*result, [self = weak_from_this(), path = *result] {
    if (auto road = self.lock(); road && road->finished_) road->finished_(path);
  });
}

void AreaCaptureRoad::hand_off_analysis(CaptureHandoff handoff) {
  // Numbers the text and QR captures. If a second one starts while the first is being analysed,
  // the counter is 2 when the first returns with 1, and `finish_analysis` drops its outcome.
  const std::uint64_t sequence = ++handoff_sequence_;
  const CaptureMode mode = handoff.mode;
  auto job = std::make_shared<TempAreaCaptureJob>();
  job->frozen_generation = handoff.frozen_generation;
  job->excluded_window_ids = std::move(handoff.excluded_window_ids);
  job->geometry = handoff.region;
  job->services = CaptureJobServices{context_.state.daemon, context_.state.ledger,
                                     daemon_freeze_wire(context_.state.daemon)};
  job->reservation = std::move(handoff.reservation);
  if (handoff.icons_hold) {
    job->icons_guard = std::move(handoff.icons_hold);
    job->cleanup = register_capture_cleanup();
  }
  GrabCloak cloak = leave_screen_for_grab();
  run_in_background([self = weak_from_this(), job, mode, sequence, daemon = context_.state.daemon,
                     cloak = std::move(cloak)]() mutable {
    // Copied out first, because the job is moved away or reset below and the freeze must still be
    // settled.
    const std::optional<CaptureGeneration> frozen = job->frozen_generation;
    // The capture lives in a private folder of its own, removed with the holder on every path.
    auto file = PrivateCaptureFile::create(mode);
    // Stands for the case where no file could be made. Without a freeze there is nothing left to
    // release, so `released` starts true; with a generation it starts false and the coordinator is
    // told the freeze is still held.
    CaptureJobResult captured{std::unexpected(Error("")), !frozen.has_value()};
    if (file) {
      job->temp_path = file->path();
      captured = capture_area_to_temp(std::move(*job));
    } else {
      captured.result = std::unexpected(std::move(file).error());
      job.reset();  // gives back the reservation and the hold; the freeze is released again below
    }
    { GrabCloak answered = std::move(cloak); }  // our windows come back
    const bool released = captured.released;
    // Posted on its own ahead of the analysis, so the frozen screen does not have to wait until
    // recognition is done.
    post_to_main_thread([self, frozen, released] {
      auto road = self.lock();
      if (road && road->context_.capture)
        road->context_.capture->finish_freeze_after_capture(frozen, released);
    });
    AnalysisOutcome outcome;
    // The full cause goes to stderr and the user sees a general sentence. The outcome has no
    // clipboard text, which makes `finish_analysis` show an ordinary notification.
    if (!captured.result) {
      std::fputs(
          fmt::format("[capture] analysis capture failed: {}\n", captured.result.error().display()).c_str(),
          stderr);
      outcome = {std::string(capture_failure_title(mode)), "Failed to capture the selected area",
                 std::nullopt};
    } else {
      // Reads the picture from the private folder, so it must run while `file` still owns that
      // folder.
      outcome = analyze_capture(file->path(), *daemon, mode);
    }
    if (file) PrivateCaptureFile gone(std::move(*file));  // the folder goes before the outcome is shown
    post_to_main_thread([self, sequence, outcome = std::move(outcome)]() mutable {
      if (auto road = self.lock()) road->finish_analysis(sequence, std::move(outcome));
    });
  });
}

std::optional<AttachmentImage> read_attachment_image(const fs::path& path) {
  std::optional<AttachmentImage> image;
  auto bytes = platform::read_regular_file(path.string());
  auto size = platform::read_image_size(path.string());
  // An empty file or a width or height of 0 counts as no image, which `attach_capture_to_editor`
  // reports as a failure.
  if (bytes && size && size->width > 0 && size->height > 0 && !bytes->empty()) {
    image = AttachmentImage{std::string(bytes->begin(), bytes->end()), static_cast<double>(size->width),
                            static_cast<double>(size->height)};
  }
  (void)platform::remove_file(path);
  return image;
}

void AreaCaptureRoad::attach_to_editor(CaptureHandoff handoff) {
  // Gives the edge and the editor to attach to. Without them the picture has nowhere to go, so the
  // capture is abandoned without a message.
  auto attach = context_.capture ? context_.capture->take_attach() : std::nullopt;
  if (!attach) {
    abandon(std::move(handoff));
    return;
  }
  auto file = PrivateCaptureFile::create(CaptureMode::EditorAttach);
  if (!file) {
    const std::string message = file.error().message();
    abandon(std::move(handoff));
    // The usual call to `show_again` sits in `attach_capture_to_editor`, which this early return
    // never reaches, so the editor is brought back here.
    if (attach->second.show_again) attach->second.show_again();
    report("Capture Failed", message);
    return;
  }
  TempAreaCaptureJob job;
  hold_for_job(job, handoff);
  job.temp_path = file->path();
  auto shared = std::make_shared<TempAreaCaptureJob>(std::move(job));
  // The holder owns the private folder and is kept by the closure, so the folder lasts until the
  // picture has been read.
  auto holder = std::make_shared<PrivateCaptureFile>(std::move(*file));
  auto target = std::make_shared<EditorAttachTarget>(std::move(attach->second));
  run_in_background([self = weak_from_this(), shared, holder, target, edge = attach->first,
                     frozen = handoff.frozen_generation]() mutable {
    auto out = std::make_shared<CaptureJobResult>(capture_area_to_temp(std::move(*shared)));
    std::optional<AttachmentImage> image;
    // The bytes are read into memory here, off the main thread, so the editor needs no file
    // afterwards.
    if (out->result) image = read_attachment_image(*out->result);
    holder.reset();  // the private folder goes too, read or not
    post_to_main_thread([self, out, image = std::move(image), target, edge, frozen]() mutable {
      if (auto road = self.lock())
        road->attach_capture_to_editor(frozen, out->released, std::move(out->result), std::move(image), edge,
                                       *target);
    });
  });
}

void AreaCaptureRoad::finish_analysis(std::uint64_t sequence, AnalysisOutcome outcome) {
  // A newer text or QR capture silences this one.
  if (sequence == handoff_sequence_) {
    if (outcome.clipboard_text) write_clipboard_text(*outcome.clipboard_text);
    // Recognised text gets a passing notification, while an outcome without text gets an ordinary
    // one. The clipboard is written first and does not depend on a notifier.
    if (context_.notifier && outcome.clipboard_text) {
      show_transient_notification(*context_.notifier, outcome.title, std::move(outcome.message));
    } else if (context_.notifier) {
      show_notification(*context_.notifier, outcome.title, outcome.message);
    }
  }
  // Runs for a silenced outcome too, so each analysis that returns is counted as finished. There
  // is no published file to name.
  if (finished_) finished_(std::nullopt);
}

void AreaCaptureRoad::attach_capture_to_editor(std::optional<CaptureGeneration> frozen, bool released,
                                               std::expected<fs::path, Error> result,
                                               std::optional<AttachmentImage> image, std::uint8_t edge,
                                               const EditorAttachTarget& target) {
  if (context_.capture) context_.capture->finish_freeze_after_capture(frozen, released);
  // The editor is shown again before anything is added, so its own update runs on a visible window.
  if (target.show_again) target.show_again();
  if (!result) {
    report("Capture Failed", result.error().message());
  } else if (!image) {
    report("Capture Failed", "The capture produced no image");
  } else {
    const auto* data = reinterpret_cast<const std::uint8_t*>(image->bytes.data());
    std::string url = "data:image/png;base64," + platform::base64_encode({data, image->bytes.size()});
    const double width = image->width;
    const double height = image->height;
    // Base64 turns 3 bytes into 4 characters, so a 3,000,000-byte PNG becomes 4,000,000
    // characters. The raw bytes are freed before the editor gets the text, and width and height
    // are copied out first because the reset destroys them.
    image.reset();
    // An editor closed meanwhile drops the image without a word.
    if (target.add_image_layer) (void)target.add_image_layer(url, width, height, edge);
  }
  if (finished_) finished_(std::nullopt);
}

void AreaCaptureRoad::hand_off_scroll(CaptureHandoff handoff) {
  ScrollFlowHooks hooks;
  hooks.limits = scroll_limits_;
  // The scroll flow may outlast the road, so delivery goes through a weak pointer and does nothing
  // once the road is gone.
  hooks.deliver = [self = weak_from_this()](fs::path path, std::function<void()> done) {
    if (auto road = self.lock()) road->delivery_->deliver_capture(std::move(path), std::move(done));
  };
  // This class does not call `finished_` itself for a scroll capture it has handed over, so a copy
  // goes along.
  hooks.finished = finished_;
  hand_off_scroll_capture(context_, std::move(handoff), std::move(hooks));
}

void AreaCaptureRoad::capture_window(PickedWindow window) {
  WindowCaptureJob job;
  // The same rule as in `handoff_of_display`: the generation is read before the move, and a
  // reservation that is not held is ignored.
  if (window.frozen_frames && window.frozen_frames->held()) {
    job.frozen_generation = window.frozen_frames->generation();
    job.reservation = std::move(window.frozen_frames);
  }
  job.geometry = window.bounds;
  job.window_id = window.window_id;
  job.services = CaptureJobServices{context_.state.daemon, context_.state.ledger,
                                    daemon_freeze_wire(context_.state.daemon)};
  if (window.icons_hold) {
    job.icons_guard = std::move(window.icons_hold);
    job.cleanup = register_capture_cleanup();
  }
  job.name = screenshot_record_name(context_.state.settings);
  job.pictures = pictures_folder();
  // Read before the job moves into the shared pointer, for settling the freeze afterwards.
  const std::optional<CaptureGeneration> frozen = job.frozen_generation;
  auto shared = std::make_shared<WindowCaptureJob>(std::move(job));
  run_in_background([self = weak_from_this(), shared, frozen] {
    auto out = std::make_shared<CaptureJobResult>(capture_window_to_file(std::move(*shared)));
    post_to_main_thread([self, frozen, out] {
      if (auto road = self.lock())
        road->complete_window_capture(frozen, out->released, std::move(out->result));
    });
  });
}

void AreaCaptureRoad::complete_window_capture(std::optional<CaptureGeneration> frozen, bool released,
                                              std::expected<fs::path, Error> result) {
  if (context_.capture) context_.capture->finish_freeze_after_capture(frozen, released);
  if (!result) {
    // The outermost message only: a kept temporary file is named, the daemon's causes are not.
    report("Window Capture Failed", result.error().message());
    if (finished_) finished_(std::nullopt);
    return;
  }
  delivery_->deliver_capture(*result, [self = weak_from_this(), path = *result] {
    if (auto road = self.lock(); road && road->finished_) road->finished_(path);
  });
}

// Leaves the handoff partly emptied. The generation is copied and so remains set: passing the
// handoff to `abandon` afterwards would release a freeze that the job also settles.
void AreaCaptureRoad::hold_for_job(AreaJobHolds& job, CaptureHandoff& handoff) {
  job.frozen_generation = handoff.frozen_generation;
  job.excluded_window_ids = std::move(handoff.excluded_window_ids);
  job.geometry = handoff.region;
  job.services = CaptureJobServices{context_.state.daemon, context_.state.ledger,
                                    daemon_freeze_wire(context_.state.daemon)};
  job.reservation = std::move(handoff.reservation);
  // The cleanup is registered together with the guard, so a later `confirm_selection` finds it
  // among the pending ones and waits before it touches the icons.
  if (handoff.icons_hold) {
    job.icons_guard = std::move(handoff.icons_hold);
    job.cleanup = register_capture_cleanup();
  }
  job.trace = context_.trace;
}

// Gives everything back in order: the reservation, then the freeze, then the icon hold. The
// closure for the hold is empty on purpose, since destroying it in the background is what drops
// the hold.
void AreaCaptureRoad::abandon(CaptureHandoff handoff) {
  handoff.reservation.reset();
  if (handoff.frozen_generation && context_.capture) {
    context_.capture->spawn_freeze_release(*handoff.frozen_generation);
  }
  // The last drop of a hold shows the icons, which blocks for the daemon.
  if (handoff.icons_hold) run_in_background([hold = std::move(handoff.icons_hold)] {});
  if (finished_) finished_(std::nullopt);
}

void AreaCaptureRoad::report(std::string_view title, const std::string& message) {
  // Without a notifier the message is dropped.
  if (context_.notifier) show_notification(*context_.notifier, title, message);
}

}  // namespace kestrova
