/*
 * Reduces the full update status to the small row the tray shows, and decides when that row is
 * worth redrawing and when a check may begin. The functions keep no state; the caller supplies the
 * row last shown.
 */
#include "app/update/update_status.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

TrayUpdateStatus tray_update_status(const UpdateStatus& status) {
  using Tag = TrayUpdateStatus::Tag;
  if (auto* available = std::get_if<update_status::Available>(&status)) {
    return TrayUpdateStatus{.tag = Tag::Available, .version = available->update.version, .percent = 0};
  }
  if (auto* downloading = std::get_if<update_status::Downloading>(&status)) {
    // 0.426 becomes 43. A NaN is replaced by 0 below, since converting it to an integer is
    // undefined.
    const float percent = std::clamp(std::round(downloading->progress * 100.0f), 0.0f, 100.0f);
    return TrayUpdateStatus{.tag = Tag::Downloading,
                            .version = {},
                            .percent = static_cast<std::uint8_t>(std::isnan(percent) ? 0.0f : percent)};
  }
  if (auto* ready = std::get_if<update_status::Ready>(&status)) {
    return TrayUpdateStatus{.tag = Tag::Ready, .version = ready->version, .percent = 0};
  }
  return TrayUpdateStatus{};
}

bool tray_update_row_changed(const TrayUpdateStatus& shown, const TrayUpdateStatus& next) {
  using Tag = TrayUpdateStatus::Tag;
  if (next.tag == Tag::Downloading && shown.tag == Tag::Available) return next.percent >= 10;
  if (next.tag == Tag::Downloading && shown.tag == Tag::Downloading)
    return next.percent / 10 != shown.percent / 10;
  // Covers the remaining pairs, so a download following an empty row shows at once, even at 0 %.
  return shown != next;
}

bool update_check_may_start(const UpdateStatus& status) {
  // Lists the statuses that forbid a check, so a newly added alternative would permit one until it
  // is named here.
  return !std::holds_alternative<update_status::Checking>(status) &&
         !std::holds_alternative<update_status::Downloading>(status) &&
         !std::holds_alternative<update_status::Ready>(status) &&
         !std::holds_alternative<update_status::Unavailable>(status);
}

}  // namespace kestrova
