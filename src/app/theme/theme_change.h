#pragma once
// The channel from the theme and contrast watchers to the main thread. Many senders, one receiver; a send
// after the receiver is gone reports failure, which is how the watcher threads learn to end.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrova {

// 1: the system is now light; 2: now dark; 255: the high-contrast setting changed.
enum class ThemeChange : std::uint8_t { Light = 1, Dark = 2, Contrast = 255 };

namespace detail {
struct ThemeChangeQueue {
  std::mutex mutex;
  std::deque<ThemeChange> messages;  // guarded by mutex
  bool receiver_alive = true;        // guarded by mutex
  std::function<void()> wake;        // guarded by mutex; called under it after each send
};
}  // namespace detail

class ThemeChangeSender {
 public:
  // Any thread. False when the receiver has been dropped.
  bool send(ThemeChange message) const;

 private:
  friend std::pair<ThemeChangeSender, class ThemeChangeReceiver> make_theme_change_channel();
  explicit ThemeChangeSender(std::shared_ptr<detail::ThemeChangeQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::ThemeChangeQueue> queue_;
};

class ThemeChangeReceiver {
 public:
  ThemeChangeReceiver(ThemeChangeReceiver&&) noexcept = default;
  ThemeChangeReceiver& operator=(ThemeChangeReceiver&&) noexcept = default;
  ~ThemeChangeReceiver();  // closes the channel

  // Everything sent so far, oldest first.
  [[nodiscard]] std::vector<ThemeChange> take_all();
  // Called on the sending thread after each send (and once now when messages wait); must only post work.
  void set_wake(std::function<void()> wake);

 private:
  friend std::pair<ThemeChangeSender, ThemeChangeReceiver> make_theme_change_channel();
  explicit ThemeChangeReceiver(std::shared_ptr<detail::ThemeChangeQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::ThemeChangeQueue> queue_;
};

[[nodiscard]] std::pair<ThemeChangeSender, ThemeChangeReceiver> make_theme_change_channel();

}  // namespace kestrova
