#include "app/ui/theme_change_loop.h"

#include <QMetaObject>

#include "app/theme/theme.h"
#include "app/theme/theme_kit.h"

namespace kestrova {
namespace {

// Lives on the main thread as a child of the context; owns the receiver, so its destruction closes the
// channel before any queued drain could reach a deleted object.
class ThemeChangePump : public QObject {
 public:
  ThemeChangePump(QObject* parent, ThemeChangeReceiver receiver, ThemeChangeHooks hooks)
      : QObject(parent), receiver_(std::move(receiver)), hooks_(std::move(hooks)) {
    receiver_.set_wake([this] {
      QMetaObject::invokeMethod(
          this, [this] { drain(); }, Qt::QueuedConnection);
    });
  }

 private:
  void drain() {
    for (ThemeChange change : receiver_.drain()) {
      if (change == ThemeChange::Contrast) {
        redraw_all_windows();
        continue;
      }
      const ThemeMode mode = change == ThemeChange::Light ? ThemeMode::Light : ThemeMode::Dark;
      AppearanceChoice choice = hooks_.appearance ? hooks_.appearance() : AppearanceChoice{};
      if (choice.mode != AppearanceMode::FollowSystem || mode == current_theme_mode()) continue;
      apply_theme_and_refresh(mode, choice.theme_id);
      if (hooks_.rebuild_tray_menu) hooks_.rebuild_tray_menu();
    }
  }

  ThemeChangeReceiver receiver_;  // main thread
  ThemeChangeHooks hooks_;        // main thread
};

}  // namespace

void run_theme_change_loop(QObject* context, ThemeChangeReceiver receiver, ThemeChangeHooks hooks) {
  new ThemeChangePump(context, std::move(receiver), std::move(hooks));
}

}  // namespace kestrova
