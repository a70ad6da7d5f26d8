/*
 * Guards the update status with one mutex and hands out copies, so callers hold no reference into
 * it. The two begin methods test and change the status under a single lock, so of two threads
 * asking at once just one gets to start.
 */
#include "app/update/update_state.h"

namespace kestrova {

UpdateStatus UpdateState::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void UpdateState::set(UpdateStatus status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

bool UpdateState::begin_check() {
  std::lock_guard lock(mutex_);
  if (!update_check_may_start(status_)) return false;
  status_ = update_status::Checking{};
  return true;
}

std::optional<AvailableUpdate> UpdateState::begin_download() {
  std::lock_guard lock(mutex_);
  auto* available = std::get_if<update_status::Available>(&status_);
  if (!available) return std::nullopt;
  // Copied first, because the assignment below destroys what `available` points to.
  AvailableUpdate update = available->update;
  status_ = update_status::Downloading{update.version, update.notes, 0.0f};
  return update;
}

std::optional<UpdateStatus> UpdateState::take_tray_change() {
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<update_status::Failed>(status_)) return std::nullopt;
  TrayUpdateStatus next = tray_update_status(status_);
  if (!tray_update_row_changed(shown_, next)) return std::nullopt;
  // Stored just when a change is reported, so small steps add up against the last row shown.
  shown_ = std::move(next);
  return status_;
}

}  // namespace kestrova
