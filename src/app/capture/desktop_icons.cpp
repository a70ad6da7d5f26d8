#include "app/capture/desktop_icons.h"

#include <mutex>

namespace kestrova {
namespace {

struct DesktopIconsState {
  std::mutex lock;
  bool restore_failed = false;  // guarded by lock; sticky
};

DesktopIconsState& desktop_icons_state() {
  static DesktopIconsState state;
  return state;
}

}  // namespace

bool desktop_icons_restore_failed() {
  DesktopIconsState& state = desktop_icons_state();
  std::lock_guard guard(state.lock);
  return state.restore_failed;
}

void record_desktop_icons_restore_failure() {
  DesktopIconsState& state = desktop_icons_state();
  std::lock_guard guard(state.lock);
  state.restore_failed = true;
}

}  // namespace kestrova
