/*
 * Runs the settings window: it shows one page or the search results, passes changes on to the
 * shared settings and steers key presses. rebuild_content() creates the visible rows, which
 * register syncers that read settings_copy_. A change goes through apply_setting_change() and ends
 * in redraw(), which runs those syncers, or in a full rebuild when a theme was applied. Keys
 * arrive through an event filter on the application, which feeds the shortcut recorder before the
 * focused child sees them. The two free functions at the end belong on the UI thread and look up
 * the window in context.windows.
 */
#include "app/windows/settings/settings_window.h"

#include <algorithm>

#include <fmt/format.h>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>

#include "app/config/settings_store.h"
#include "app/ui/primitives.h"
#include "app/ui/window_options.h"
#include "app/windows/settings/settings_window_internal.h"
#include "common/sync/thread_check.h"

namespace kestrova::settings_detail {

SettingsWindow::SettingsWindow(AppContext& context, SettingsPage page)
    : QWidget(nullptr),
      context_(context),
      settings_copy_(settings_snapshot(context.state.settings)),
      page_(page) {
  // The window is created without a parent, so closing it is what deletes it.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("settings-window");
  setWindowTitle("Settings — Kestrova");
  setMinimumSize(kWindowWidth, kWindowHeight);
  setFocusPolicy(Qt::StrongFocus);
  setFont(sized_font(13));
  build_chrome();
  restyle();
  // Comes after build_chrome() because it uses the search field, the navigation items and the
  // body, which must exist by then.
  rebuild_content();
  // Keys go to the focused child first; the window sees them before any child does.
  qApp->installEventFilter(this);
}

SettingsWindow::~SettingsWindow() {
  qApp->removeEventFilter(this);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), current_theme_palette()[kSidebar]);
}

void SettingsWindow::restyle() {
  const ThemePalette p = current_theme_palette();
  QPalette colors = palette();
  colors.setColor(QPalette::Window, p[kSidebar]);
  colors.setColor(QPalette::WindowText, p[kText]);
  colors.setColor(QPalette::Text, p[kText]);
  colors.setColor(QPalette::PlaceholderText, p[kMuted]);
  colors.setColor(QPalette::Base, p[kField]);
  colors.setColor(QPalette::Button, p[kSecondary]);
  colors.setColor(QPalette::ButtonText, p[kText]);
  colors.setColor(QPalette::Highlight, p[kAccent]);
  colors.setColor(QPalette::HighlightedText, p[10]);
  setPalette(colors);
  // All nine colours go into one arg() call, so %1 to %9 follow the order of the arguments below.
  // Changing that order recolours every rule that uses the numbers.
  setStyleSheet(QString(R"(
    QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 5px 8px; }
    QLineEdit:focus { border-color: %4; }
    QLineEdit#settings-search { background: transparent; border: none; padding: 0 4px; }
    QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 8px; }
    QComboBox::drop-down { border: none; width: 20px; }
    QComboBox QAbstractItemView { background: %5; color: %2; selection-background-color: %6; }
    QPushButton { background: %7; color: %2; border: 1px solid %3; border-radius: 6px; padding: 6px 12px; }
    QPushButton:hover { background: %6; }
    QPushButton:disabled { color: %8; }
    QPushButton[recording="true"] { border-color: %4; color: %4; }
    QPushButton[chip="true"] { padding: 2px 8px; }
    QSlider::groove:horizontal { height: 4px; background: %9; border-radius: 2px; }
    QSlider::sub-page:horizontal { background: %4; border-radius: 2px; }
    QSlider::handle:horizontal { background: %2; width: 14px; margin: -5px 0; border-radius: 7px; }
    QScrollArea { background: transparent; border: none; }
  )")
                    .arg(css(p[kField]), css(p[kText]), css(p[kFieldBorder]), css(p[kAccent]),
                         css(p[kPopover]), css(p[kHover]), css(p[kSecondary]), css(p[kMuted]),
                         css(p[kTrack])));
  // These parts are optional here, so restyle() can also run before they have been created.
  if (sidebar_ != nullptr) {
    QPalette side = sidebar_->palette();
    side.setColor(QPalette::Window, p[kSecondary]);
    sidebar_->setPalette(side);
  }
  // The caption strips paint their own colours; a theme change while open must reach them too.
  if (sidebar_caption_ != nullptr) sidebar_caption_->recolor(p[kSecondary]);
  if (content_caption_ != nullptr) content_caption_->recolor(p[kSidebar]);
}

// Switching pages drops a recording in progress, along with any combination not yet stored. The
// page is set first because the rebuild, whether direct or caused by clearing the search field,
// reads page_.
void SettingsWindow::set_page(SettingsPage page) {
  page_ = page;
  recording_key_.reset();
  pending_accelerator_.reset();
  // Emptying the field rebuilds; a field already empty needs it done here.
  if (search_input_->text().isEmpty()) {
    rebuild_content();
  } else {
    search_input_->clear();
  }
  context_.trace.line("settings", fmt::format("page {}", settings_page_slug(page)));
}

void SettingsWindow::rebuild_content() {
  // Refreshed before anything is built, as the row builders take their first values from this
  // copy.
  settings_copy_ = settings_snapshot(context_.state.settings);
  const bool searching = !search_input_->text().isEmpty();
  for (NavItem* item : nav_items_) {
    // While a search is active no page is marked, because the results replace the page view.
    const bool selected =
        !searching && item->objectName() == qs(fmt::format("settings-nav-{}", settings_page_slug(page_)));
    item->set_selected(selected);
  }
  // The shortcut search lives across rebuilds; keep it out of the content that is replaced.
  shortcut_search_input_->setParent(this);
  shortcut_search_input_->hide();
  // The old syncers hold pointers into the content about to be replaced, so they go before the
  // builders below register new ones.
  syncers_.clear();
  search_ = SearchView{};
  QWidget* view = searching                      ? build_search_results()
                  : page_ == SettingsPage::About ? build_about_page()
                                                 : build_page_view();
  auto* outer = new QWidget();
  outer->setObjectName("settings-content-view");
  auto* row = new QHBoxLayout(outer);
  row->setContentsMargins(24, 12, 48, 32);
  view->setMaximumWidth(kContentMaxWidth);
  row->addWidget(view, 1);
  replace_scroll_content(*body_, outer);
  content_ = outer;
}

// The light path: widgets stay in place and keep their focus and caret. Parts without a syncer,
// such as a shortcut's label or a folder's path, do not change here and need rebuild_content().
void SettingsWindow::redraw() {
  settings_copy_ = settings_snapshot(context_.state.settings);
  for (const auto& sync : syncers_) sync();
}

// ---- the change path ----

void SettingsWindow::apply_setting_change(const std::function<void(SettingsConfig&)>& change) {
  AppContext& c = context_;
  // Each callback tests its service when it is called, so one that is not set is simply skipped.
  SettingChangeEffects effects{
      .refresh_tray_menu =
          [&c] {
            if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
          },
      .reposition_capture_preview =
          [&c] {
            if (c.services.reposition_capture_preview) c.services.reposition_capture_preview(c);
          },
      .rebind_keys =
          [&c] {
            if (c.services.bind_keys) c.services.bind_keys(c);
          },
      .apply_theme = [](ThemeMode mode, std::string_view theme) { apply_theme_and_refresh(mode, theme); },
  };
  const SettingChangeOutcome outcome =
      kestrova::apply_setting_change(context_.state.settings, change, effects, &settings_copy_);
  // Rows take their palette colours when they are built, and the syncers update values but not
  // those colours. A new theme therefore needs the style sheet and the content made again; the
  // rebuild also refreshes the values, so redraw() is not needed.
  if (outcome.theme_applied) {
    restyle();
    rebuild_content();
    return;
  }
  redraw();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees events of the whole application. This part only recolours the shell around the
  // search field, and the focus event itself still goes on to the field.
  if (watched == search_input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const ThemePalette p = current_theme_palette();
    search_shell_->setStyleSheet(
        event->type() == QEvent::FocusIn
            ? QString("#settings-search-shell { background: %1; border-radius: 6px; }").arg(css(p[kSelected]))
            : QString());
  }
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Each key reaches the filter once per receiver; only the first, at the focus widget, counts.
  if (widget == nullptr || widget->window() != this || widget != QApplication::focusWidget()) {
    // With no focus widget at all, keys delivered to the window itself still count.
    if (widget != this || QApplication::focusWidget() != nullptr) return false;
  }
  auto& key = static_cast<QKeyEvent&>(*event);
  // Accepting the override makes Qt deliver the key as an ordinary press instead of triggering a
  // shortcut, so the recorder gets to see it.
  if (type == QEvent::ShortcutOverride) {
    // While recording no child acts on the key itself.
    if (recording_key_) key.accept();
    return false;
  }
  // A held key can send repeated releases, which must not commit the combination early. A release
  // with nothing pending goes on to the child.
  if (type == QEvent::KeyRelease) return !key.isAutoRepeat() && commit_pending_shortcut();
  on_key_down(key);
  // Key events start out accepted, so this relies on on_key_down() calling ignore() for the keys
  // it leaves alone.
  return key.isAccepted();
}

}  // namespace kestrova::settings_detail

namespace kestrova {

using settings_detail::kWindowHeight;
using settings_detail::kWindowWidth;
using settings_detail::SettingsWindow;

void open_settings_window(AppContext& context, std::size_t page) {
  KESTROVA_CHECK_UI_THREAD();
  // An index past the end opens the last page: with eight pages, 20 becomes 7.
  const auto shown = static_cast<SettingsPage>(std::min(page, kSettingsPageCount - 1));
  // An open window is switched to the requested page before it is brought forward, and no second
  // one is created.
  if (auto* open = dynamic_cast<SettingsWindow*>(context.windows.get(WindowKind::Settings)))
    open->set_page(shown);
  if (context.windows.focus_existing(WindowKind::Settings)) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  QRectF bounds;
  if (screen != nullptr) {
    const QRect area = screen->geometry();
    // Centres the window on the primary screen: a 900 px window on a 1920 px screen starting at 0
    // gets x = (1920 - 900) / 2 = 510. Without a screen the bounds stay empty.
    bounds = QRectF(area.x() + (area.width() - kWindowWidth) / 2.0,
                    area.y() + (area.height() - kWindowHeight) / 2.0, kWindowWidth, kWindowHeight);
  }
  auto* window = new SettingsWindow(context, shown);
  context.windows.insert(WindowKind::Settings, window);
  // Keys reach the window itself first, not the search field.
  window->setFocus(Qt::OtherFocusReason);
  apply_window_options(*window, app_window_options(bounds, screen));
  context.trace.line("settings", fmt::format("open {}", settings_page_slug(shown)));
}

// Does nothing when no settings window is open, since the cast of a null pointer is null as well.
void settings_window_notify_update(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (auto* open = dynamic_cast<SettingsWindow*>(context.windows.get(WindowKind::Settings)))
    open->update_status_changed();
}

}  // namespace kestrova
