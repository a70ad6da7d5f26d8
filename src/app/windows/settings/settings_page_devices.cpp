// The Devices page: the microphone and camera pickers with their tests.
#include "app/windows/settings/settings_window_internal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/daemon/device_labels.h"
#include "app/runtime/main_thread.h"
#include "app/system/media_permissions.h"
#include "app/system/mic_level.h"
#include "app/ui/primitives.h"
#include "app/ui/window_chrome.h"

namespace kestrova::settings_detail {

namespace {

// The microphone level: 32 bars, lit by the last level while the test runs. It paints again about once a
// display frame only while the test runs, so an idle page costs nothing.
class LevelMeter : public QWidget {
 public:
  // The timer is single-shot, so each tick asks for one repaint and it is paintEvent that arms the
  // next. When the test ends, the first paint that sees it leaves the timer unarmed and the chain
  // stops.
  explicit LevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName("devices-mic-level");
    setFixedHeight(20);
    frame_.setSingleShot(true);
    frame_.setInterval(16);
    connect(&frame_, &QTimer::timeout, this, [this] { request_animation_frame(*this); });
  }
  [[nodiscard]] int lit() const { return lit_bars(mic_test_running(), mic_level()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int lit_now = lit();
    // Records the count just drawn as a dynamic property, so it can be read from the widget
    // without looking at pixels.
    setProperty("lit", lit_now);
    // 32 bars have 31 gaps of 2 px between them. At a width of 382, 62 px go to gaps and each bar
    // gets 10; the last starts at 31 * 12 = 372 and ends exactly at the right edge.
    const double bar = (width() - 2.0 * 31) / 32.0;
    for (int i = 0; i < 32; ++i) {
      painter.setBrush(i < lit_now ? palette[kAccent] : palette[kTrack]);
      painter.drawRoundedRect(QRectF(i * (bar + 2), 0, bar, height()), 1, 1);
    }
    // A repaint can also come from elsewhere, such as a resize. Calling start on an active timer
    // would begin its 16 ms again, so a pending tick is left alone.
    if (mic_test_running() && !frame_.isActive()) frame_.start();
  }

 private:
  QTimer frame_;
};

// A select that lists the devices afresh each time it opens.
class DeviceSelect : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Optional: when it is empty, the popup simply opens.
  std::function<void()> on_open;
  void showPopup() override {
    if (on_open) on_open();
    QComboBox::showPopup();
  }
};

}  // namespace

// Builds the picker and the test button for one kind of device, plus the mirror switch for the
// camera or the level meter for the microphone. Everything is read once from the current lists,
// settings and test flags, so changes to these appear after a rebuild.
QWidget* SettingsWindow::device_row(const SettingDescriptor& row, DeviceKind kind) {
  const ThemePalette p = current_theme_palette();
  // refresh_devices stores an empty list at once, before the daemon answers. That makes this
  // condition false on the next build; otherwise a listing that ends in a rebuild could start
  // another.
  if (!device_lists_) refresh_devices();
  const bool camera = kind == DeviceKind::Camera;
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(12);
  column->addWidget(title_and_description(row, false, QFont::Medium, frame));

  const MediaDeviceLists lists = device_lists_.value_or(MediaDeviceLists{});
  const std::vector<MediaDevice>& devices = camera ? lists.cameras : lists.microphones;
  const auto& id =
      camera ? settings_copy_.recording.camera.selected_device_id : settings_copy_.recording.selected_mic_id;
  const auto& name = camera ? settings_copy_.recording.camera.selected_device_name
                            : settings_copy_.recording.selected_mic_name;
  auto* select = new DeviceSelect(frame);
  select->setObjectName(camera ? "devices-camera" : "devices-microphone");
  // The first entry carries an empty string as its id, which is what the lookup below searches for
  // when no device has been chosen.
  select->addItem(
      qs(system_default_label(devices, camera ? lists.default_camera_id : lists.default_microphone_id)),
      QString());
  // Later devices with an id already seen win, as the choice stores their name.
  std::map<std::string, std::string> names;
  for (const MediaDevice& device : devices) {
    select->addItem(qs(device_shown_label(device)), qs(device.id));
    names[device.id] = device.label;
  }
  // A saved device that is not listed keeps an entry of its own, so the picker does not appear to
  // have switched to the default. A saved name "Desk Mic" shows as "Desk Mic (unavailable)", a
  // blank one as "Unknown device (unavailable)". This also happens while the first listing is
  // under way, as the list is still empty then.
  if (id && !id->empty() && !names.contains(*id)) {
    const bool named = name && name->find_first_not_of(" \t\r\n") != std::string::npos;
    select->addItem(qs(fmt::format("{} (unavailable)", named ? *name : std::string("Unknown device"))),
                    qs(*id));
  }
  // findData gives -1 when nothing matches, and the maximum turns that into the default entry at
  // 0.
  select->setCurrentIndex(std::max(0, select->findData(qs(id.value_or("")))));
  select->on_open = [this] { refresh_devices(); };
  // Qt emits activated only when the user picks an entry, not when code sets the index, so
  // building the row stores nothing. The names map is captured by value because the handler
  // outlives this function.
  connect(select, &QComboBox::activated, this, [this, select, kind, names](int index) {
    const std::string chosen = select->itemData(index).toString().toStdString();
    apply_setting_change(
        [kind, chosen, names](SettingsConfig& s) { store_device_choice(s, kind, chosen, names); });
    rebuild_content();
  });
  column->addWidget(select);

  if (camera) {
    auto* mirror_row = new QHBoxLayout();
    mirror_row->setSpacing(16);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(text_label("Mirror camera", 14, p[kText], QFont::Medium, frame));
    texts->addWidget(text_label("Flip the camera horizontally in previews and recordings", 12, p[kMuted],
                                QFont::Normal, frame));
    mirror_row->addLayout(texts, 1);
    auto* mirror = new Switch("devices-camera-mirror", "Mirror camera", frame);
    mirror->setChecked(settings_copy_.recording.camera.flipped);
    // clicked comes from the user's press and not from setChecked, so showing the saved value does
    // not write it back.
    connect(mirror, &QAbstractButton::clicked, this, [this](bool on) {
      apply_setting_change([on](SettingsConfig& s) { s.recording.camera.flipped = on; });
    });
    mirror_row->addWidget(mirror);
    column->addLayout(mirror_row);
  }

  auto* test_row = new QHBoxLayout();
  test_row->setSpacing(12);
  // Read once, so that the button, the caption and the remembered flag agree even if a background
  // task changes the atomic during the build. rebuild_later compares the remembered value with the
  // live one.
  const bool running = camera ? CAMERA_TEST_PREVIEW_ACTIVE.load() : MICROPHONE_TEST_ACTIVE.load();
  (camera ? camera_test_shown_ : mic_test_shown_) = running;
  auto* test = new QPushButton(running ? "Stop Test" : (camera ? "Test Video" : "Mic Test"), frame);
  test->setObjectName(camera ? "devices-camera-test" : "devices-mic-test");
  test->setMinimumWidth(96);
  connect(test, &QPushButton::clicked, this, [this, camera] {
    if (camera) {
      toggle_camera_test_preview();
    } else {
      toggle_mic_test();
    }
  });
  test_row->addWidget(test);
  if (!camera)
    test_row->addWidget(new LevelMeter(frame), 1);
  else
    test_row->addStretch(1);
  column->addLayout(test_row);
  if (running) {
    QLabel* caption =
        text_label(camera ? "The camera preview opens in a floating window — the same one shown "
                            "while recording"
                          : "Speak into your microphone — the meter should react to your voice",
                   12, p[kMuted], QFont::Normal, frame);
    caption->setWordWrap(true);
    column->addWidget(caption);
  }
  return frame;
}

// Asks the daemon for both kinds of device in the background and rebuilds the page with the
// answer. Calls made while a listing is under way are ignored; the loading flag is set and cleared
// on the main thread.
void SettingsWindow::refresh_devices() {
  if (devices_loading_) return;
  devices_loading_ = true;
  if (!device_lists_) device_lists_ = MediaDeviceLists{};
  QPointer<SettingsWindow> self(this);
  run_in_background([self, daemon = context_.state.daemon] {
    MediaDeviceLists lists;
    if (daemon) {
      auto listed = daemon->list_media_devices({MediaDeviceKind::Microphone, MediaDeviceKind::Camera});
      if (listed) {
        lists = std::move(*listed);
      } else {
        fmt::print(stderr, "[devices] list failed: {}\n", listed.error().display());
      }
    }
    // Without a daemon, or after a failed listing, the lists arrive empty and replace the previous
    // ones. The post is made in those cases too, because it is what clears the loading flag and
    // lets the next refresh through.
    post_to_main_thread([self, lists = std::move(lists)] {
      if (!self) return;
      self->device_lists_ = lists;
      self->devices_loading_ = false;
      self->rebuild_content();
    });
  });
}

// Rebuilds only when a test's state moved: a needless rebuild replaces the button under a press that
// has begun, and the click is lost.
std::function<void()> SettingsWindow::rebuild_later() {
  // The returned function may be called from a background thread, as it does no more than post.
  // The window pointer is tested on the main thread, and a closed window ends the matter there.
  return [self = QPointer<SettingsWindow>(this)] {
    post_to_main_thread([self] {
      if (!self) return;
      // After a successful start both flags match what the page shows, so nothing happens. After a
      // failed one the microphone flag is false while mic_test_shown_ is still true, so the page
      // is rebuilt and the button reads "Mic Test" again.
      if (MICROPHONE_TEST_ACTIVE.load() == self->mic_test_shown_ &&
          CAMERA_TEST_PREVIEW_ACTIVE.load() == self->camera_test_shown_)
        return;
      self->rebuild_content();
    });
  };
}

// The daemon's answers come back on the main thread; a stalled daemon never holds up the window.
void SettingsWindow::toggle_mic_test() {
  // The background tasks hold this shared pointer rather than the window, so the client stays
  // alive for them even if the window closes first.
  std::shared_ptr<DaemonClient> daemon = context_.state.daemon;
  auto finish = rebuild_later();
  if (MICROPHONE_TEST_ACTIVE.load()) {
    // A failed start can clear the flag from its background task between the load and this line.
    // The exchange lets only the side that really turned it off go on to send the stop request.
    if (!MICROPHONE_TEST_ACTIVE.exchange(false)) return;
    reset_mic_level();
    rebuild_content();
    // The page already shows the test as stopped. If the daemon cannot be reached, the error is
    // logged and the flag stays false.
    run_in_background([daemon, finish] {
      auto stopped =
          daemon ? daemon->ensure_running()
                 : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
      if (stopped) {
        if (auto answer = daemon->request("media-devices", "stopMicTest"); !answer)
          stopped = std::unexpected(answer.error());
      }
      if (!stopped) fmt::print(stderr, "[devices] stopMicTest failed: {}\n", stopped.error().display());
      finish();
    });
    return;
  }
  const std::optional<std::string> id = settings_copy_.recording.selected_mic_id;
  const std::optional<std::string> name = settings_copy_.recording.selected_mic_name;
  // A refusal returns before any flag is set, so the button keeps its label and no request is
  // sent.
  if (!ensure_media_permission(MediaKind::Microphone)) return;
  listen_for_mic_levels(daemon);
  // Set before the request, so levels sent while it is under way count.
  MICROPHONE_TEST_ACTIVE.store(true);
  reset_mic_level();
  // Has to follow the store above, since device_row reads the flag to choose the label and the
  // caption.
  rebuild_content();
  Json params = Json::object();
  // An unset id or name is left out of the request altogether, not sent as null or as an empty
  // string.
  if (id) params["deviceId"] = *id;
  if (name) params["deviceName"] = *name;
  run_in_background([daemon, finish, params = std::move(params)] {
    auto started = daemon
                       ? daemon->ensure_running()
                       : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
    if (started) {
      if (auto answer = daemon->request("media-devices", "startMicTest", params); !answer)
        started = std::unexpected(answer.error());
    }
    if (!started) {
      fmt::print(stderr, "[devices] startMicTest failed: {}\n", started.error().display());
      // Undoes the early store. It must come before finish, which rebuilds only if it finds the
      // flag different from what is shown.
      MICROPHONE_TEST_ACTIVE.store(false);
    }
    finish();
  });
}

// Follows the same pattern as the microphone test: the flag and the page change first, the daemon
// is called in the background, and finish corrects the page if the call failed.
void SettingsWindow::toggle_camera_test_preview() {
  std::shared_ptr<DaemonClient> daemon = context_.state.daemon;
  auto finish = rebuild_later();
  if (CAMERA_TEST_PREVIEW_ACTIVE.load()) {
    if (!CAMERA_TEST_PREVIEW_ACTIVE.exchange(false)) return;
    rebuild_content();
    run_in_background([daemon, finish] {
      auto hidden =
          daemon ? daemon->camera_preview_hide()
                 : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
      if (!hidden) fmt::print(stderr, "[devices] camera-preview hide failed: {}\n", hidden.error().display());
      finish();
    });
    return;
  }
  if (!ensure_media_permission(MediaKind::Camera)) return;
  // Filled on the main thread and copied into the task, so the background thread does not read
  // settings_copy_ while it may be changing.
  CameraPreviewRequest request;
  request.device_id = settings_copy_.recording.camera.selected_device_id;
  request.device_name = settings_copy_.recording.camera.selected_device_name;
  request.flipped = settings_copy_.recording.camera.flipped;
  CAMERA_TEST_PREVIEW_ACTIVE.store(true);
  rebuild_content();
  run_in_background([daemon, finish, request] {
    auto shown = daemon
                     ? daemon->camera_preview_show(request)
                     : std::expected<void, DaemonError>(std::unexpected(DaemonError::message("no daemon")));
    if (!shown) {
      fmt::print(stderr, "[devices] camera-preview show failed: {}\n", shown.error().display());
      // Puts the flag back so that finish sees a difference from camera_test_shown_ and the button
      // returns to "Test Video".
      CAMERA_TEST_PREVIEW_ACTIVE.store(false);
    }
    finish();
  });
}

}  // namespace kestrova::settings_detail
