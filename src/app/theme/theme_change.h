#pragma once
// The channel from the theme and contrast watchers to the main thread. Many senders, one receiver; a send
// after the receiver is gone reports failure, which is how the watcher threads learn to end.

#include <cstdint>
#include <utility>

#include "common/sync/wake_channel.h"

namespace kestrova {

// 1: the system is now light; 2: now dark; 255: the high-contrast setting changed.
enum class ThemeChange : std::uint8_t { Light = 1, Dark = 2, Contrast = 255 };

using ThemeChangeSender = WakeSender<ThemeChange>;
using ThemeChangeReceiver = WakeReceiver<ThemeChange>;

[[nodiscard]] inline std::pair<ThemeChangeSender, ThemeChangeReceiver> make_theme_change_channel() {
  return make_wake_channel<ThemeChange>();
}

}  // namespace kestrova
