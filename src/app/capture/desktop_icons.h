#pragma once
// Hiding the desktop icons while a capture is taken, and for the user's toggle. The daemon's
// "desktop-helper" module does the work; this keeps the process-wide record that decides when to ask it:
// who wants the icons hidden, whether they are, whether their state is uncertain after a failed request,
// and whether the application is quitting. Beside it, the capture cleanups in flight, on which a new
// capture waits so that one capture's restore never races the next one's hide.
//
// Any thread. The state mutex is held only around reads and updates, never during a daemon request. The
// icons operation lock is held across a whole hide-then-report or show-then-report sequence (including its
// request) and is taken before the state mutex. Every holder here is RAII: a guard's hold, a cleanup and
// its completion end exactly once, also when the closure holding them is dropped without running.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class DaemonClient;
struct SettingsStore;

enum class IconsOwner : std::uint8_t {
  User = 0,     // the toggle: a hide sets its count to 1, a show removes it
  Capture = 1,  // each capture's guard: counted
  Quit = 2,     // show only: closes the state and forgets every owner
};

// Sends "desktop-helper" "hide" or "show"; the client's call, replaceable in tests.
[[nodiscard]] bool hide_desktop_icons(DaemonClient& daemon, IconsOwner owner);
[[nodiscard]] bool show_desktop_icons(DaemonClient& daemon, IconsOwner owner);

// True once quitting began: no hide is done and no capture may start.
[[nodiscard]] bool desktop_icons_closed();
// Closes the state (quit). False when it was closed already.
[[nodiscard]] bool close_desktop_icons();
// No owner wants the icons hidden, yet they are hidden or a request failed.
[[nodiscard]] bool desktop_icons_need_restore();
// Whether the icons are hidden now (the tray's label).
[[nodiscard]] bool desktop_icons_hidden();

// True once showing the desktop icons again has failed in this run; never cleared. Start-up skips the
// freeze prewarm then.
[[nodiscard]] bool desktop_icons_restore_failed();
void record_desktop_icons_restore_failure();

// The capability: desktop icons can be hidden here (a desktop window exists).
[[nodiscard]] bool desktop_icons_supported();
// `screenshot.hideDesktopIcons` is on and the capability holds.
[[nodiscard]] bool hide_desktop_icons_enabled(const SettingsStore& settings);

// ---- capture cleanups

struct CleanupMarker;

// A cleanup in flight; completing it (or dropping the handle) wakes everyone waiting for it. Move-only.
class [[nodiscard]] CaptureCleanup {
 public:
  CaptureCleanup() = default;
  CaptureCleanup(CaptureCleanup&&) noexcept = default;
  CaptureCleanup& operator=(CaptureCleanup&& other) noexcept;
  CaptureCleanup(const CaptureCleanup&) = delete;
  CaptureCleanup& operator=(const CaptureCleanup&) = delete;
  ~CaptureCleanup() { complete(); }
  void complete();

 private:
  friend CaptureCleanup register_capture_cleanup();
  explicit CaptureCleanup(std::shared_ptr<CleanupMarker> marker) : marker_(std::move(marker)) {}
  std::shared_ptr<CleanupMarker> marker_;
};

// One cleanup of a snapshot: waits until it completed.
class PendingCleanup {
 public:
  explicit PendingCleanup(std::shared_ptr<CleanupMarker> marker) : marker_(std::move(marker)) {}
  void wait() const;  // blocks; background threads only
  [[nodiscard]] bool done() const;

 private:
  std::shared_ptr<CleanupMarker> marker_;
};

CaptureCleanup register_capture_cleanup();
// The cleanups not completed yet, oldest first.
[[nodiscard]] std::vector<PendingCleanup> pending_capture_cleanups();

// ---- the guard of one capture's hold

// One capture's owner-1 hold. When the last reference goes, a cleanup is registered, the hold is given
// back (showing the icons when it was the last owner) and the cleanup completed. That blocks for the
// daemon, so the last reference is dropped on a background thread (`restore_desktop_icons_later`).
class DesktopIconsHold {
 public:
  explicit DesktopIconsHold(std::shared_ptr<DaemonClient> daemon) : daemon_(std::move(daemon)) {}
  DesktopIconsHold(const DesktopIconsHold&) = delete;
  DesktopIconsHold& operator=(const DesktopIconsHold&) = delete;
  ~DesktopIconsHold();
  [[nodiscard]] const std::shared_ptr<DaemonClient>& daemon() const { return daemon_; }

 private:
  std::shared_ptr<DaemonClient> daemon_;
};
using DesktopIconsGuard = std::shared_ptr<DesktopIconsHold>;

// Hiding for one capture: no guard when hiding is not enabled; a guard when hidden; else the error text
// "Could not hide desktop icons" (or "Could not restore desktop icons" when undoing the hold failed too).
// Background thread: blocks for the daemon.
[[nodiscard]] std::expected<std::optional<DesktopIconsGuard>, std::string> hide_desktop_icons_for_capture(
    std::shared_ptr<DaemonClient> daemon, const SettingsStore& settings);

// False when the capability is missing; else `show_desktop_icons` under the operation lock.
[[nodiscard]] bool release_desktop_icons(DaemonClient& daemon, IconsOwner owner);
// Shows the icons when nobody wants them hidden but they are (or may be). True when nothing is left to do.
[[nodiscard]] bool restore_desktop_icons_if_needed(DaemonClient& daemon);
// The user's toggle: shows hidden icons, hides shown ones; nothing after quit began.
void toggle_desktop_icons(DaemonClient& daemon);

}  // namespace kestrova
