/*
 * Counts who wants the desktop icons hidden and asks the daemon only when that count calls for a
 * change. Hide and show first update the owners under the state mutex, release it, send the
 * request, then record the outcome; the functions here that call them hold the operation lock
 * throughout, so two sequences cannot interleave. A separate list of shared markers lets one
 * thread wait until another's restore has finished.
 */
#include "app/capture/desktop_icons.h"

#include <algorithm>
#include <map>
#include <shared_mutex>

#include <fmt/format.h>

#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"
#include "app/system/platform_capability.h"

namespace kestrova {

// Shared by one CaptureCleanup, the list and any PendingCleanup copies, so a waiter can still read
// it after the list has pruned it.
struct CleanupMarker {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;  // guarded by lock
};

namespace {

struct DesktopIconsState {
  std::mutex lock;
  std::map<IconsOwner, std::uint32_t> owners;  // guarded by lock
  // The result of the last request that succeeded; a failed one leaves it unchanged.
  bool hidden = false;                         // guarded by lock
  // The last request failed, so `hidden` may not match the screen. The next success clears it.
  bool pending = false;                        // guarded by lock
  bool closed = false;                         // guarded by lock; never cleared
  bool restore_failed = false;                 // guarded by lock; sticky
};

DesktopIconsState& icons_state() {
  static DesktopIconsState state;
  return state;
}

// Held across each hide-then-report or show-then-report sequence; taken before the state mutex.
std::mutex& icons_operation_lock() {
  static std::mutex lock;
  return lock;
}

struct CleanupList {
  std::mutex lock;
  std::vector<std::shared_ptr<CleanupMarker>> markers;  // guarded by lock; completed ones pruned
};

CleanupList& cleanup_list() {
  static CleanupList list;
  return list;
}

// Called with the list's lock held.
void prune(CleanupList& list) {
  // Takes each marker's lock inside the list's lock. `complete` takes the marker's lock alone, so
  // the order cannot invert.
  std::erase_if(list.markers, [](const std::shared_ptr<CleanupMarker>& marker) {
    std::lock_guard g(marker->lock);
    return marker->done;
  });
}

// The request, then the record of its result. `hide` tells which one.
bool send_and_record(DaemonClient& daemon, bool hide) {
  // The call takes true for show, hence the negation. No state mutex is held while it blocks.
  auto sent = daemon.desktop_helper_call(!hide);
  DesktopIconsState& state = icons_state();
  std::lock_guard g(state.lock);
  if (!sent) {
    state.pending = true;
    if (!hide) state.restore_failed = true;
    fmt::print(stderr, "[desktop-icons] {} failed: {}\n", hide ? "hide" : "show", sent.error());
    return false;
  }
  state.hidden = hide;
  state.pending = false;
  return true;
}

}  // namespace

bool hide_desktop_icons(DaemonClient& daemon, IconsOwner owner) {
  {
    DesktopIconsState& state = icons_state();
    std::lock_guard g(state.lock);
    if (state.closed) return false;
    // The owner is recorded before the request and stays recorded if that fails, so a caller that
    // gives up must release it.
    std::uint32_t& count = state.owners[owner];
    // Captures add up while the user's toggle stays at 1: two overlapping captures give 2, and the
    // first release leaves 1, so the icons stay hidden.
    count = owner == IconsOwner::User ? 1 : count + 1;
    // Skips the request only when the icons are known to be hidden; after a failure it asks again.
    if (state.hidden && !state.pending) return true;
  }
  return send_and_record(daemon, true);
}

bool show_desktop_icons(DaemonClient& daemon, IconsOwner owner) {
  {
    DesktopIconsState& state = icons_state();
    std::lock_guard g(state.lock);
    switch (owner) {
      case IconsOwner::User:
        state.owners.erase(IconsOwner::User);
        break;
      case IconsOwner::Capture: {
        auto entry = state.owners.find(IconsOwner::Capture);
        // Nothing is held, for instance because quitting cleared the owners, so a late guard sends
        // no request.
        if (entry == state.owners.end()) return true;
        if (entry->second > 1) {
          --entry->second;
        } else {
          state.owners.erase(entry);
        }
        break;
      }
      default:
        state.closed = true;
        state.owners.clear();
        break;
    }
    if (!state.owners.empty()) return true;
    // A failed hide may still have taken effect, so `pending` forces a show even when `hidden` is
    // false.
    if (!state.hidden && !state.pending) return true;
  }
  return send_and_record(daemon, false);
}

bool desktop_icons_closed() {
  DesktopIconsState& state = icons_state();
  std::lock_guard g(state.lock);
  return state.closed;
}

bool close_desktop_icons() {
  DesktopIconsState& state = icons_state();
  std::lock_guard g(state.lock);
  // The exchange yields the old value, so only the first of several callers gets true.
  return !std::exchange(state.closed, true);
}

bool desktop_icons_need_restore() {
  DesktopIconsState& state = icons_state();
  std::lock_guard g(state.lock);
  return state.owners.empty() && (state.hidden || state.pending);
}

bool desktop_icons_hidden() {
  DesktopIconsState& state = icons_state();
  std::lock_guard g(state.lock);
  return state.hidden;
}

bool desktop_icons_restore_failed() {
  DesktopIconsState& state = icons_state();
  std::lock_guard g(state.lock);
  return state.restore_failed;
}

void record_desktop_icons_restore_failure() {
  DesktopIconsState& state = icons_state();
  std::lock_guard g(state.lock);
  state.restore_failed = true;
}

bool desktop_icons_supported() {
  return platform_supports(Capability::DesktopIcons);
}

bool hide_desktop_icons_enabled(const SettingsStore& settings) {
  {
    std::shared_lock guard(settings.shared->lock);
    if (!settings.shared->config.screenshot.hide_desktop_icons) return false;
  }
  return desktop_icons_supported();
}

// ---- cleanups

CaptureCleanup& CaptureCleanup::operator=(CaptureCleanup&& other) noexcept {
  if (this != &other) {
    // Finishes the current marker before replacing it; otherwise its waiters would block forever.
    complete();
    marker_ = std::move(other.marker_);
  }
  return *this;
}

void CaptureCleanup::complete() {
  // Emptying the member makes a second call do nothing. The local reference outlives the lock
  // guard below, so the mutex is not destroyed while locked.
  auto marker = std::move(marker_);
  marker_.reset();
  if (!marker) return;
  std::lock_guard g(marker->lock);
  marker->done = true;
  marker->changed.notify_all();
}

void PendingCleanup::wait() const {
  std::unique_lock g(marker_->lock);
  // The predicate returns at once for a finished cleanup and ignores spurious wake-ups.
  marker_->changed.wait(g, [&] { return marker_->done; });
}

bool PendingCleanup::done() const {
  std::lock_guard g(marker_->lock);
  return marker_->done;
}

CaptureCleanup register_capture_cleanup() {
  auto marker = std::make_shared<CleanupMarker>();
  CleanupList& list = cleanup_list();
  std::lock_guard g(list.lock);
  prune(list);
  list.markers.push_back(marker);
  return CaptureCleanup(std::move(marker));
}

std::vector<PendingCleanup> pending_capture_cleanups() {
  CleanupList& list = cleanup_list();
  std::lock_guard g(list.lock);
  prune(list);
  std::vector<PendingCleanup> pending;
  pending.reserve(list.markers.size());
  for (const auto& marker : list.markers) pending.emplace_back(marker);
  return pending;
}

// ---- guard and the sequences

DesktopIconsHold::~DesktopIconsHold() {
  // Registered before the release and destroyed after it, so waiters wake only once the show
  // request has returned.
  CaptureCleanup cleanup = register_capture_cleanup();
  if (daemon_) (void)release_desktop_icons(*daemon_, IconsOwner::Capture);
}

std::expected<std::optional<DesktopIconsGuard>, std::string> hide_desktop_icons_for_capture(
    std::shared_ptr<DaemonClient> daemon, const SettingsStore& settings) {
  if (!hide_desktop_icons_enabled(settings)) return std::optional<DesktopIconsGuard>();
  bool hidden = false;
  {
    // Scoped to end before `release_desktop_icons` below, which locks the same non-recursive mutex
    // and would deadlock.
    std::lock_guard operation(icons_operation_lock());
    hidden = hide_desktop_icons(*daemon, IconsOwner::Capture);
  }
  if (hidden) return std::optional<DesktopIconsGuard>(std::make_shared<DesktopIconsHold>(std::move(daemon)));
  if (desktop_icons_closed()) return std::unexpected(std::string("Could not hide desktop icons"));
  // Undoes the owner added by the failed hide. For a sole capture the count goes from 1 to none,
  // and `pending` makes this send a show.
  if (release_desktop_icons(*daemon, IconsOwner::Capture)) {
    return std::unexpected(std::string("Could not hide desktop icons"));
  }
  return std::unexpected(std::string("Could not restore desktop icons"));
}

bool release_desktop_icons(DaemonClient& daemon, IconsOwner owner) {
  if (!desktop_icons_supported()) return false;
  std::lock_guard operation(icons_operation_lock());
  return show_desktop_icons(daemon, owner);
}

bool restore_desktop_icons_if_needed(DaemonClient& daemon) {
  if (!desktop_icons_supported()) return true;
  std::lock_guard operation(icons_operation_lock());
  if (desktop_icons_closed()) return false;
  if (!desktop_icons_need_restore()) return true;
  // No owners remain here, so the User show removes nothing and goes straight to the request.
  return show_desktop_icons(daemon, IconsOwner::User);
}

void toggle_desktop_icons(DaemonClient& daemon) {
  if (!desktop_icons_supported()) return;
  std::lock_guard operation(icons_operation_lock());
  bool hidden = false;
  {
    DesktopIconsState& state = icons_state();
    std::lock_guard g(state.lock);
    if (state.closed) return;
    // Copied out because both calls below lock the state mutex again. If a capture is hiding the
    // icons, the toggle only drops the user's entry and they stay hidden.
    hidden = state.hidden;
  }
  if (hidden) {
    (void)show_desktop_icons(daemon, IconsOwner::User);
  } else {
    (void)hide_desktop_icons(daemon, IconsOwner::User);
  }
}

}  // namespace kestrova
