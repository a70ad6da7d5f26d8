#pragma once
// The application's self-update state: the current status and the update row the tray last showed.
// Shared (a `std::shared_ptr` in `AppContext`) between the main thread, which runs checks, stores results
// and refreshes the tray, and the download thread, which writes progress. The mutex is held only to copy
// or replace these values, never across a network call or a render.

#include <mutex>
#include <optional>

#include "app/update/update_status.h"

namespace kestrova {

class UpdateState {
 public:
  [[nodiscard]] UpdateStatus status() const;
  void set(UpdateStatus status);

  // Sets Checking and gives true when a check may start (`update_check_may_start`).
  [[nodiscard]] bool begin_check();
  // Available becomes Downloading at 0.0; gives the update. None in any other status.
  [[nodiscard]] std::optional<AvailableUpdate> begin_download();
  // The tray row of the current status when it differs from the one shown (`tray_update_row_changed`),
  // which it then becomes, with a copy of the status. None when unchanged, or when the status is Failed
  // (a failure leaves the row as it was).
  [[nodiscard]] std::optional<UpdateStatus> take_tray_change();

 private:
  mutable std::mutex mutex_;
  UpdateStatus status_;     // guarded by mutex_
  TrayUpdateStatus shown_;  // guarded by mutex_
};

}  // namespace kestrova
