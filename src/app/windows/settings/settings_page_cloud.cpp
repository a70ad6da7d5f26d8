// The Cloud page: the request headers and the connection test.
#include "app/windows/settings/settings_window_internal.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/cloud/connection_check.h"
#include "app/runtime/main_thread.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"

namespace kestrova::settings_detail {

// Counted from the moment the result reaches the main thread, not from the click, so a slow test
// does not shorten the time its message is shown.
constexpr std::chrono::milliseconds kConnectionResultShown{3000};

namespace {

// The icon a push button shows before its label, `gap` px from it: Qt's button puts a fixed 4 px between
// the two, so the rest is transparent room inside the icon.
void set_leading_icon(QPushButton& button, std::string_view name, int size, int gap, const QColor& color) {
  constexpr int kQtIconSpacing = 4;
  // With size 16 and gap 8, room is 4: the icon becomes 20 px wide, and Qt's own 4 px completes
  // the 8. A gap below 4 gives no room, and the label then sits at Qt's fixed distance.
  const int room = std::max(0, gap - kQtIconSpacing);
  const qreal ratio = button.devicePixelRatioF();
  // The canvas is allocated in device pixels: at a ratio of 2, a 20 by 16 icon takes 40 by 32. The
  // ratio must be set on it before the painter opens, so that the drawing below can use logical
  // pixels.
  QPixmap canvas(QSize(size + room, size) * ratio);
  canvas.setDevicePixelRatio(ratio);
  // A new QPixmap holds undefined pixels, so without the fill the extra room could show garbage.
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.drawPixmap(0, 0,
                     tinted_icon(name, static_cast<float>(size), color).pixmap(QSize(size, size), ratio));
  // Painting has to finish before the pixmap is handed to QIcon.
  painter.end();
  button.setIcon(QIcon(canvas));
  // The icon size must include the room. At a smaller size Qt would scale the whole canvas down to
  // fit, shrinking both the drawing and the gap.
  button.setIconSize(QSize(size + room, size));
}

}  // namespace

// Builds one line of fields for each header in settings_copy_. The handlers know a header only by
// its index at build time, so adding or removing one is followed by rebuild_content, while typing
// just writes the text through apply_setting_change.
QWidget* SettingsWindow::headers_row(const SettingDescriptor& row) {
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(title_and_description(row, false, QFont::Medium, frame));
  auto* list = new QVBoxLayout();
  list->setSpacing(6);
  const std::vector<RestHeader>& headers = settings_copy_.cloud.rest.headers;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    QLineEdit* name = cached_text_input(fmt::format("cloud.rest.headers.{}.key", i), headers[i].key,
                                        [this, i](const std::string& text) {
                                          // The index dates from when the line was built. If the
                                          // list has become shorter since, the edit is dropped
                                          // instead of writing past the end.
                                          apply_setting_change([i, text](SettingsConfig& s) {
                                            if (i < s.cloud.rest.headers.size())
                                              s.cloud.rest.headers[i].key = text;
                                          });
                                        });
    QLineEdit* value = cached_text_input(fmt::format("cloud.rest.headers.{}.value", i), headers[i].value,
                                         [this, i](const std::string& text) {
                                           apply_setting_change([i, text](SettingsConfig& s) {
                                             if (i < s.cloud.rest.headers.size())
                                               s.cloud.rest.headers[i].value = text;
                                           });
                                         });
    // Entries that outlived a removal show the header now at their index.
    if (name->text().toStdString() != headers[i].key) name->setText(qs(headers[i].key));
    // The comparison spares a field that already matches: setText would move its cursor to the end
    // and clear its undo history.
    if (value->text().toStdString() != headers[i].value) value->setText(qs(headers[i].value));
    // The new parent owns the fields from here on and deletes them with itself, unless they are
    // moved to another parent first.
    name->setParent(frame);
    value->setParent(frame);
    name->setPlaceholderText("Header");
    value->setPlaceholderText("Value");
    line->addWidget(name, 1);
    line->addWidget(value, 1);
    auto* remove = new IconOnlyButton(fmt::format("rest-header-remove-{}", i), "trash-2", 14, 28,
                                      "Remove header", frame);
    // Only the fields of the removed index leave text_inputs_. With headers A, B and C, removing B
    // drops the fields for index 1 and C moves there; the fields for index 2 stay cached with C's
    // text until a header at that index is shown again and the comparison above corrects them.
    connect(remove, &QAbstractButton::clicked, this, [this, i] {
      for (const char* part : {"key", "value"}) {
        if (auto found = text_inputs_.find(fmt::format("cloud.rest.headers.{}.{}", i, part));
            found != text_inputs_.end()) {
          // The entry may hold a null pointer, hence the check. Deletion waits for the event loop,
          // so the field outlives this handler.
          if (found->second) found->second->deleteLater();
          text_inputs_.erase(found);
        }
      }
      apply_setting_change([i](SettingsConfig& s) {
        if (i < s.cloud.rest.headers.size()) s.cloud.rest.headers.erase(s.cloud.rest.headers.begin() + i);
      });
      rebuild_content();
    });
    line->addWidget(remove);
    list->addLayout(line);
  }
  column->addLayout(list);
  auto* add = new QPushButton("Add header", frame);
  add->setObjectName("rest-header-add");
  set_leading_icon(*add, "plus", 16, 8, current_theme_palette()[kText]);
  connect(add, &QPushButton::clicked, this, [this] {
    apply_setting_change([](SettingsConfig& s) { s.cloud.rest.headers.push_back({}); });
    rebuild_content();
  });
  auto* add_line = new QHBoxLayout();
  add_line->addWidget(add);
  add_line->addStretch(1);
  column->addLayout(add_line);
  return frame;
}

// Draws the test button and its result from connection_test_state_ as it is now. A new state shows
// only after a rebuild, whereas a change in the settings is picked up by the sync function below.
QWidget* SettingsWindow::action_row(const SettingDescriptor& row) {
  const ThemePalette p = current_theme_palette();
  auto* frame = new QWidget();
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(6);
  auto* line = new QHBoxLayout();
  line->setSpacing(12);
  auto* button = new QPushButton("Test Connection", frame);
  button->setObjectName(qs(fmt::format("{}-test", row.key)));
  const bool testing = connection_test_state_ == ConnectionTest::Testing;
  if (testing) {
    auto* spinner = loader("loader-2-spinner", 16, button);
    // The spinner is a child of the button but in no layout, so it is placed by hand. The button
    // has no final size yet, so the size hint gives the height: 32 px would put the spinner at y =
    // 8. The leading spaces in the label below make room for it.
    spinner->move(12, (button->sizeHint().height() - 16) / 2);
    button->setText("     Test Connection");
  } else if (connection_test_state_ == ConnectionTest::Succeeded) {
    set_leading_icon(*button, "check-circle", 16, 8, success_color_with_alpha(1));
  } else if (connection_test_state_ == ConnectionTest::Failed) {
    set_leading_icon(*button, "x-circle", 16, 8, danger_color_with_alpha(1));
  }
  connect(button, &QPushButton::clicked, this, [this] { start_connection_test(); });
  line->addWidget(button);
  if (connection_test_state_ == ConnectionTest::Succeeded ||
      connection_test_state_ == ConnectionTest::Failed) {
    const bool good = connection_test_state_ == ConnectionTest::Succeeded;
    QLabel* message = text_label(
        good ? QString("Connection successful!") : qs(connection_test_message_.value_or("Connection failed")),
        14, good ? success_color_with_alpha(1) : danger_color_with_alpha(1), QFont::Normal, frame);
    message->setObjectName(qs(fmt::format("{}-message", row.key)));
    message->setWordWrap(true);
    line->addWidget(message, 1);
  } else {
    line->addStretch(1);
  }
  column->addLayout(line);
  QLabel* missing = text_label("Fill in all required fields first", 12, p[kMuted], QFont::Normal, frame);
  column->addWidget(missing);
  // This closure keeps raw pointers to the button and the label, so its entry in syncers_ must not
  // run once the frame is deleted. It is called once here to set the first state.
  auto sync = [this, button, missing, testing] {
    const bool configured = settings_copy_.cloud.is_configured();
    // Being disabled while a test runs keeps a second click from starting another alongside it.
    button->setEnabled(configured && !testing);
    missing->setVisible(!configured);
  };
  sync();
  syncers_.push_back(sync);
  return frame;
}

// Moves the state from Testing to a result and then to Idle, rebuilding the page after each step.
// The background task works on its own copy of the settings; the window's members are touched only
// in this function and in the callbacks on the main thread.
void SettingsWindow::start_connection_test() {
  // The settings as they are at the click; later edits do not change this test.
  CloudConfig cloud = settings_copy_.cloud;
  connection_test_state_ = ConnectionTest::Testing;
  connection_test_message_.reset();
  rebuild_content();
  // Turns null when the window is destroyed, so a late result is dropped. It is tested only after
  // the hop to the main thread, where the window lives.
  QPointer<SettingsWindow> self(this);
  run_in_background([self, cloud = std::move(cloud)] {
    auto result = test_cloud_connection(cloud);
    if (!result) fmt::print(stderr, "[cloud] test connection failed: {}\n", result.error());
    post_to_main_thread([self, result = std::move(result)] {
      if (!self) return;
      self->connection_test_state_ = result ? ConnectionTest::Succeeded : ConnectionTest::Failed;
      self->connection_test_message_ = result ? std::nullopt : std::optional<std::string>(result.error());
      self->rebuild_content();
      self->context_.trace.line("settings", result ? "connection test passed" : "connection test failed");
      // Back to idle three seconds after the result, whatever happened meanwhile.
      QTimer::singleShot(kConnectionResultShown, self.data(), [self] {
        // No null check is needed here: the window is the timer's context object, and Qt does not
        // run the callback once that object is destroyed.
        self->connection_test_state_ = ConnectionTest::Idle;
        self->connection_test_message_.reset();
        self->rebuild_content();
      });
    });
  });
}

}  // namespace kestrova::settings_detail
