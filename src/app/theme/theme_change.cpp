/*
 * Carries theme changes from the senders to one receiver through a shared queue guarded by its
 * mutex; the receiver's destructor marks it dead, after which sends return false.
 */
#include "app/theme/theme_change.h"

namespace kestrova {

bool ThemeChangeSender::send(ThemeChange message) const {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->receiver_alive) return false;
  queue_->messages.push_back(message);
  // Called under the lock, so the receiver cannot clear or replace the callback halfway through.
  if (queue_->wake) queue_->wake();
  return true;
}

ThemeChangeReceiver::~ThemeChangeReceiver() {
  if (!queue_) return;  // moved from
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
  queue_->messages.clear();
  queue_->wake = nullptr;
}

std::vector<ThemeChange> ThemeChangeReceiver::take_all() {
  std::lock_guard lock(queue_->mutex);
  std::vector<ThemeChange> out(queue_->messages.begin(), queue_->messages.end());
  queue_->messages.clear();
  return out;
}

void ThemeChangeReceiver::set_wake(std::function<void()> wake) {
  std::lock_guard lock(queue_->mutex);
  queue_->wake = std::move(wake);
  // Messages queued before the callback was set raised no wake, so they are announced now.
  if (queue_->wake && !queue_->messages.empty()) queue_->wake();
}

std::pair<ThemeChangeSender, ThemeChangeReceiver> make_theme_change_channel() {
  auto queue = std::make_shared<detail::ThemeChangeQueue>();
  return {ThemeChangeSender(queue), ThemeChangeReceiver(queue)};
}

}  // namespace kestrova
