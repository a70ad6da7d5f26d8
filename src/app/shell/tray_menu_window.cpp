/*
 * Shows the tray menu in one cached window and runs what the user picks from it. A tray click
 * enters at open_tray_menu, which may ignore it, stop a recording, or pass it to the window's
 * reopen(), where an open menu is hidden and a hidden one is rebuilt from the current settings and
 * update status. A chosen row goes through confirm() and choose() to the capture dispatcher. The
 * window and open_tray_menu share one dismissal record, which tells the click that closed the menu
 * from a new one. The question asked before hiding the icon is separate from that window.
 */
#include "app/shell/tray_menu_window.h"

#include <fmt/format.h>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/shell/native_shell.h"
#include "app/shell/tray_menu_model.h"
#include "app/shell/update_service.h"
#include "app/ui/confirmation_window.h"
#include "app/ui/menu_view.h"
#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// One record for the whole process: the window writes it on losing focus, and open_tray_menu reads
// it before doing anything else.
TrayMenuDebounce& dismissal_debounce() {
  static TrayMenuDebounce debounce;
  return debounce;
}

class TrayMenuWindow : public QWidget {
 public:
  // Showing covers the time from the opening to the next turn of the event loop. It counts as open
  // for a second click, but a focus loss does not yet dismiss it.
  enum class Visibility : std::uint8_t { Hidden = 0, Showing = 1, Visible = 2 };

  explicit TrayMenuWindow(AppContext& context) : context_(context) {
    apply_popup_window_options(*this);
    setWindowTitle("Kestrova tray menu");
    setFixedWidth(static_cast<int>(kTrayMenuWidth));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  // A click on the icon: hides an open menu, else shows the menu for this anchor.
  void reopen(std::optional<TrayAnchor> anchor) {
    if (visibility_ != Visibility::Hidden) {
      hide_menu();
      return;
    }
    anchor_ = anchor;
    const SettingsConfig settings = settings_snapshot(context_.state.settings);
    std::vector<MenuItem> items =
        build_tray_menu_model(tray_menu_state(settings, tray_update_status(read_update_status(context_))),
                              [this](TrayIntent intent) { choose(intent); });
    const float content_height = estimate_tray_menu_height(items);
    const std::vector<TrayDisplay> displays = tray_displays();
    const TrayMenuPlacement placement = tray_menu_bounds(anchor_, content_height, displays);

    // The old view is deleted here and not on hiding, because a chosen row hides the menu from
    // inside that view's own callback. On the first opening the pointer is null and the delete
    // does nothing.
    delete menu_;
    menu_ = new MenuView(
        std::move(items),
        MenuView::Options{.min_width = kTrayMenuWidth,
                          .max_width = std::nullopt,
                          .max_height = placement.max_height,
                          .compact = true,
                          .neutral = true},
        [this](std::size_t row) { confirm(row); }, [this] { hide_menu(); }, closing_, this);
    layout()->addWidget(menu_);

    // Without a display the placement sits at the origin, so it is centred on the primary screen,
    // if there is one.
    QRectF bounds = placement.bounds;
    if (!placement.display) {
      if (QScreen* primary = QGuiApplication::primaryScreen()) {
        bounds.moveCenter(QRectF(primary->geometry()).center());
      }
    }
    ++generation_;
    visibility_ = Visibility::Showing;
    setFixedHeight(static_cast<int>(bounds.height()));
    place_window_dpi_aware(*this, bounds);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, bounds.width(), bounds.height()), 6, 6);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    show_window_uncloaked(*this, true);
    menu_->setFocus();
    context_.trace.line("tray-menu", fmt::format("show {}x{}", width(), height()));
    // Visible from the next turn of the event loop on: only then does a focus loss dismiss it.
    QTimer::singleShot(0, this, [this, generation = generation_] {
      // Opening and hiding both raise generation_, so a callback left over from an earlier opening
      // does nothing. If one opening is number 1, hiding makes it 2 and reopening 3, and the first
      // callback still holds 1.
      if (generation == generation_ && visibility_ == Visibility::Showing) visibility_ = Visibility::Visible;
    });
  }

  void hide_menu() {
    // Makes repeated calls harmless, so generation_, the trace and the reclaim below see one hide
    // per opening.
    if (visibility_ == Visibility::Hidden) return;
    ++generation_;
    hide();
    visibility_ = Visibility::Hidden;
    context_.trace.line("tray-menu", "hide");
    // Deferred until the event loop runs again. The callback captures the context and not this
    // window, so it does not depend on the window still existing.
    QTimer::singleShot(0, context_.app,
                       [&context = context_] { context.services.arm_idle_reclaim(context); });
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::WindowDeactivate && visibility_ == Visibility::Visible) {
      // Stamped before hiding, for the tray click that may have taken the focus: a click 100 ms
      // later is ignored, one at exactly 250 ms opens the menu again.
      dismissal_debounce().record_dismissal();
      hide_menu();
    }
    return QWidget::event(event);
  }

 private:
  // The item is copied out of the view, so its action stays alive while it runs. at() throws for a
  // row outside the list.
  void confirm(std::size_t row) {
    // The row's action reads the menu; run it before the view goes with the next opening.
    MenuItem item = menu_->items().at(row);
    if (item.action) item.action();
  }

  void choose(TrayIntent intent) {
    // Hidden first, so the menu is off the screen before the intent is carried out.
    hide_menu();
    context_.services.dispatch_capture_action(context_, intent, IntentEvent{anchor_});
  }

  AppContext& context_;                                                  // outlives the window
  MenuView* menu_ = nullptr;                                             // child; replaced on every opening
  std::shared_ptr<const bool> closing_ = std::make_shared<bool>(false);  // the tray menu hides instead
  std::uint64_t generation_ = 0;
  std::optional<TrayAnchor> anchor_;
  Visibility visibility_ = Visibility::Hidden;
};

QPointer<TrayMenuWindow>& cached_window() {
  // The QPointer turns null if the window is destroyed, and the next click then makes a new one.
  static QPointer<TrayMenuWindow> window;
  return window;
}

}  // namespace

// Builds the native rectangle from Qt's geometry: 1280x720 at a scale of 1.5 becomes 1920x1080
// with the same top-left corner.
std::vector<TrayDisplay> tray_displays() {
  std::vector<TrayDisplay> out;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    const double scale = screen->devicePixelRatio();
    // Qt keeps a display's top-left corner in device pixels and scales its size.
    out.push_back(TrayDisplay{QRect(g.topLeft(), (QSizeF(g.size()) * scale).toSize()), QRectF(g),
                              QRectF(screen->availableGeometry()), scale});
  }
  return out;
}

void open_tray_menu(AppContext& context, std::optional<TrayAnchor> anchor) {
  KESTROVA_CHECK_UI_THREAD();
  // Tested before the recording check, so a click that merely dismissed the menu does not stop a
  // recording either.
  if (dismissal_debounce().suppresses_click()) return;
  // The update status is left at its default because just the recording flag is read here.
  if (context.native_shell && tray_menu_state(settings_snapshot(context.state.settings), {}).recording) {
    context.services.dispatch_capture_action(context, TrayIntent::StopRecording, IntentEvent{anchor});
    return;
  }
  QPointer<TrayMenuWindow>& window = cached_window();
  if (!window) window = new TrayMenuWindow(context);  // lives until the application quits
  window->reopen(anchor);
}

void prompt_hide_tray_icon(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  // Stays true from the opening until the answer callback runs; calls in between return without a
  // second window.
  static bool prompt_open = false;
  if (prompt_open) return;
  prompt_open = true;
  const std::string key = "tray-hide-confirmation";
  context.trace.line("confirmation", key + " open");
  // The callback is created before the window it has to close, so both share this holder, which is
  // filled once the window exists. The inner QPointer is null if the window has already gone.
  auto window = std::make_shared<QPointer<ConfirmationWindow>>();
  *window = open_confirmation_window(
      key,
      ConfirmationView{.title = "Hide Tray Icon",
                       .message =
                           "The app will continue running in the background. To restore the tray icon, "
                           "launch Kestrova again from the Start menu.",
                       .confirm_label = "Hide Icon",
                       .primary = true},
      [&context, key, window](bool confirmed) {
        context.trace.line("confirmation", fmt::format("{} answer {}", key, confirmed));
        if (*window) (*window)->close();
        // Reset for either answer, so the question can be asked again after a refusal.
        prompt_open = false;
        if (!confirmed) return;
        update_settings(context.state.settings,
                        [](SettingsConfig& s) { s.general.hide_menu_bar_icon = true; });
        // The setting is saved first and does not depend on the shell; without a shell there is no
        // icon to tell.
        if (context.native_shell) context.native_shell->send(SetTrayVisible{false});
      });
}

}  // namespace kestrova
