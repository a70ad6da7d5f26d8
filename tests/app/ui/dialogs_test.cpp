// Message dialogs, the camera and microphone permission prompt and the title bar, on a private X server
// with openbox: windows are looked for with xdotool as a user's tools see them.

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/system/media_permissions.h"
#include "app/ui/confirmation_window.h"
#include "app/ui/file_dialog.h"
#include "app/ui/message_dialog.h"
#include "app/ui/title_bar.h"
#include "support/openbox.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

using test::pump_until;

// Each test runs with its own server, window manager and application. The members are declared in
// the order they depend on each other, so destruction takes the application down first and the
// server last.
class OnX : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely on a
    // running server and window manager.
    ASSERT_TRUE(x_.ok());
    wm_.emplace(x_);  // a real window manager, there before our first window
    ASSERT_TRUE(wm_->ok());
    // Must be set before the application exists, as the xcb plugin picks its display at
    // construction.
    qputenv("DISPLAY", x_.display().c_str());
    app_ = test::make_qt_app<QApplication>("xcb");
  }

  // The X windows whose name is `title`, as xdotool finds them.
  std::size_t x_windows_named(const std::string& title) {
    QApplication::sync();
    auto found =
        test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, x_.env());
    std::size_t lines = 0;
    // xdotool prints one window id per line, so the newlines are the count; no match prints
    // nothing and gives 0.
    for (char c : found.out) lines += c == '\n';
    return lines;
  }

  QPushButton* button(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      // A closed window may still be waiting for its deletion with its buttons intact, so hidden
      // windows are passed over. The result is null when no visible window has the button.
      if (!window->isVisible()) continue;
      if (auto* found = window->findChild<QPushButton*>(name)) return found;
    }
    return nullptr;
  }

  test::XvfbServer x_{1280, 800};
  std::optional<test::Openbox> wm_;
  std::unique_ptr<QApplication> app_;
};

MediaConsent consent_of(std::expected<std::optional<std::string>, std::string> value,
                        std::vector<MediaKind>* opened) {
  return MediaConsent{.read = [value](MediaKind) { return value; },
                      .open_settings = [opened](MediaKind kind) { opened->push_back(kind); }};
}

TEST_F(OnX, ADeniedDevicePromptsOnceAndOnlyAConfirmationOpensItsSettings) {
  std::vector<MediaKind> opened;
  const MediaConsent deny = consent_of(std::optional<std::string>("Deny"), &opened);
  // Two quick attempts: both refused, one prompt.
  EXPECT_FALSE(ensure_media_permission(MediaKind::Camera, deny));
  EXPECT_FALSE(ensure_media_permission(MediaKind::Camera, deny));
  ASSERT_TRUE(pump_until([&] { return x_windows_named("Camera Permission Required") > 0; }));
  // The wait above accepts any number of windows, so that a second prompt fails this exact count
  // instead of running into a timeout.
  EXPECT_EQ(x_windows_named("Camera Permission Required"), 1u);

  // Cancel opens nothing and lets a later attempt ask again.
  ASSERT_NE(button("permission-confirmation-cancel"), nullptr);
  button("permission-confirmation-cancel")->click();
  ASSERT_TRUE(pump_until([&] { return x_windows_named("Camera Permission Required") == 0; }));
  EXPECT_TRUE(opened.empty());

  // The attempt is refused at once, before the user has answered; confirming the prompt only opens
  // the settings and does not change this result.
  EXPECT_FALSE(ensure_media_permission(MediaKind::Microphone, deny));
  ASSERT_TRUE(pump_until([&] { return x_windows_named("Microphone Permission Required") == 1; }));
  ASSERT_NE(button("permission-confirmation-confirm"), nullptr);
  EXPECT_EQ(button("permission-confirmation-confirm")->text(), "Open Settings");
  button("permission-confirmation-confirm")->click();
  ASSERT_TRUE(pump_until([&] { return x_windows_named("Microphone Permission Required") == 0; }));
  // The list holds the microphone alone, so the kind reaches the callback and the cancelled camera
  // prompt has left no entry.
  EXPECT_EQ(opened, std::vector<MediaKind>{MediaKind::Microphone});
}

TEST_F(OnX, OnlyADenialRefuses) {
  struct Case {
    const char* what;
    std::expected<std::optional<std::string>, std::string> value;
    bool allowed;
  };
  // The comparison is exact and case-sensitive: only the text Deny refuses. An empty, missing or
  // unreadable value lets the device through, as does deny in lower case.
  const Case cases[] = {
      {"Allow", std::optional<std::string>("Allow"), true},
      {"empty", std::optional<std::string>(""), true},
      {"missing", std::optional<std::string>(), true},
      {"unreadable", std::unexpected(std::string("Connection refused")), true},
      {"lower-case deny", std::optional<std::string>("deny"), true},
      {"Deny", std::optional<std::string>("Deny"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MediaKind> opened;
    EXPECT_EQ(ensure_media_permission(MediaKind::Camera, consent_of(c.value, &opened)), c.allowed);
    if (!c.allowed) {
      // The prompt shows up asynchronously and has to be answered here, or it would stay open and
      // spoil the window count after the loop.
      ASSERT_TRUE(pump_until([&] { return button("permission-confirmation-cancel") != nullptr; }));
      button("permission-confirmation-cancel")->click();
    }
    EXPECT_TRUE(opened.empty());
  }
  // The refused case is the last row, so this catches a prompt that outlived its cancel as well as
  // one shown for an allowed value.
  EXPECT_EQ(x_windows_named("Camera Permission Required"), 0u);
}

// Each way out of a confirmation gives exactly one answer: the buttons theirs, Escape and a close "no";
// a close after a click adds nothing.
TEST_F(OnX, EveryWayOutOfAConfirmationAnswersOnce) {
  struct Case {
    const char* way;
    std::function<void(ConfirmationWindow&)> leave;
    bool confirmed;
  };
  // Makes an action that sends the key to the confirmation's own X window by its id. The name is a
  // string literal, so keeping the bare pointer in the closure is fine.
  const auto key = [this](const char* name) {
    return [this, name](ConfirmationWindow& w) {
      test::run_command({"xdotool", "key", "--window", std::to_string(w.winId()), name}, x_.env());
    };
  };
  const Case cases[] = {
      {"Confirm", [this](ConfirmationWindow&) { button("ask-confirm")->click(); }, true},
      {"Cancel", [this](ConfirmationWindow&) { button("ask-cancel")->click(); }, false},
      {"Return on the default button", key("Return"), true},
      {"Escape", key("Escape"), false},
      {"closed", [](ConfirmationWindow& w) { w.close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    // The callback holds a reference to this list, which lives for one round only; the window must
    // therefore be gone before the round ends, as the wait for the null pointer below ensures.
    std::vector<bool> answers;
    QPointer<ConfirmationWindow> window = open_confirmation_window(
        "ask", {.title = "Delete Preset", .message = "Delete the preset?", .confirm_label = "Delete"},
        [&](bool confirmed) { answers.push_back(confirmed); });
    // Being listed by the server is not enough: Return reaches the default button only in an
    // active window, so activation is awaited too.
    ASSERT_TRUE(
        pump_until([&] { return x_windows_named("Delete Preset") == 1 && window->isActiveWindow(); }));
    c.leave(*window);
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    // The caller closes the window after the answer; nothing more arrives.
    if (window) window->close();
    ASSERT_TRUE(pump_until([&] { return window.isNull(); }));
    // One more turn of the event loop lets a late second answer arrive, which the comparison with
    // a single-element list would then expose.
    QApplication::processEvents();
    EXPECT_EQ(answers, std::vector<bool>{c.confirmed});
  }
}

// Qt's own file dialog driven with the keyboard: the first type is selected, a save gets its extension,
// Escape cancels; the event loop runs all the while.
TEST_F(OnX, FileDialogsAnswerWithThePathOrNothingWithoutANestedLoop) {
  test::TempDir dir;
  // The temporary stream is closed at the end of each statement, so both files are complete on
  // disk before a dialog lists the folder.
  for (const char* name : {"shot.png", "notes.txt"}) std::ofstream(dir.path() / name) << "x";
  // The order matters: the first filter is the one preselected, and its pattern supplies the .png
  // that turns capture into capture.png.
  const std::vector<FileFilter> images{{"PNG image", {"*.png"}}, {"Any file", {"*"}}};
  EXPECT_EQ(qt_name_filter({"Images", {"*.png", "*.jpg"}}), "Images (*.png *.jpg)");
  struct Case {
    const char* what;
    FileDialogMode mode;
    std::string suggested;
    std::vector<std::string> keys;  // xdotool's words, typed into the dialog
    std::optional<std::string> expected;
  };
  const std::string folder = dir.path().string();
  // A row without keys is accepted as it stands with Return alone. The cancelled row already ends
  // with its Escape and expects no path.
  const Case cases[] = {
      {"open a listed file", FileDialogMode::Open, "", {"type", "shot.png"}, folder + "/shot.png"},
      {"save under the suggested name", FileDialogMode::Save, "capture", {}, folder + "/capture.png"},
      {"save under a typed name", FileDialogMode::Save, "", {"type", "typed"}, folder + "/typed.png"},
      {"cancelled", FileDialogMode::Open, "", {"key", "Escape"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool loop_ran = false;
    // The call returns a future straight away. The QtOwn kind gives a QFileDialog widget that can
    // be found among the top-level windows, which the checks below depend on.
    QFuture<std::optional<std::string>> chosen = open_file_dialog({.mode = c.mode,
                                                                   .title = "Choose a file",
                                                                   .filters = images,
                                                                   .directory = folder,
                                                                   .suggested_name = c.suggested,
                                                                   .kind = FileDialogKind::QtOwn});
    QTimer::singleShot(0, [&] { loop_ran = true; });
    QFileDialog* dialog = nullptr;
    // xdotool types into whichever window has the focus, so the dialog must be active before any
    // key is sent.
    ASSERT_TRUE(pump_until([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->isActiveWindow()) dialog = d;
      return dialog != nullptr && x_windows_named("Choose a file") == 1;
    }));
    EXPECT_TRUE(pump_until([&] { return loop_ran; }));
    // The timer has fired by now, so the event loop is turning while the answer is still
    // outstanding.
    EXPECT_FALSE(chosen.isFinished());
    EXPECT_EQ(dialog->selectedNameFilter(), "PNG image (*.png)");
    if (!c.keys.empty()) {
      std::vector<std::string> args{"xdotool"};
      args.insert(args.end(), c.keys.begin(), c.keys.end());
      test::run_command(args, x_.env());
    }
    // Return confirms the typed or suggested name. It is left out after a cancel, where no dialog
    // remains to take it.
    if (c.expected) test::run_command({"xdotool", "key", "Return"}, x_.env());
    ASSERT_TRUE(pump_until([&] { return chosen.isFinished(); }));
    EXPECT_EQ(chosen.result(), c.expected);
    // Every row uses the same title, so a window left over here would break the count of one in
    // the next round.
    EXPECT_TRUE(pump_until([&] { return x_windows_named("Choose a file") == 0; }));
  }
}

TEST_F(OnX, AMessageDialogIsAwaitedWithoutANestedLoop) {
  bool loop_ran = false;
  QFuture<void> answered = show_message_dialog(
      "Camera recording unavailable", "The recording was saved, but the camera video could not be saved.",
      MessageLevel::Error);
  // Started after the call has returned; the timer can fire only while this test's own pumping
  // runs the event loop.
  QTimer::singleShot(50, [&] { loop_ran = true; });
  ASSERT_TRUE(pump_until([&] { return x_windows_named("Camera recording unavailable") == 1; }));
  EXPECT_TRUE(pump_until([&] { return loop_ran; }));
  EXPECT_FALSE(answered.isFinished());
  QMessageBox* box = nullptr;
  // Qt's list of top-level windows can contain hidden ones too, so visibility is part of the
  // search.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* candidate = qobject_cast<QMessageBox*>(window); candidate && candidate->isVisible())
      box = candidate;
  }
  ASSERT_NE(box, nullptr);
  // The error level shows as the critical icon.
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(pump_until([&] { return answered.isFinished(); }));
  EXPECT_TRUE(pump_until([&] { return x_windows_named("Camera recording unavailable") == 0; }));
}

// The title bar of a frameless window under openbox: a double click on the strip maximises the window
// (the window manager's state, read with xprop), the middle glyph turns to restore, the close button closes.
TEST_F(OnX, TitleBarMaximisesOnDoubleClickAndCloses) {
  // Allocated on the heap because WA_DeleteOnClose makes the window delete itself when closed; an
  // automatic variable would be destroyed twice.
  auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Kestrova title bar");
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new TitleBar("editor-title", QColor("#202020"), window);
  layout->addWidget(bar);
  // The stretch takes up the remaining height, which keeps the bar at the top.
  layout->addStretch(1);
  window->setGeometry(100, 100, 480, 300);
  window->show();
  // Tells later whether the close really destroyed the window, without touching a dead pointer.
  QPointer<QWidget> alive(window);
  ASSERT_TRUE(pump_until([&] { return x_windows_named("Kestrova title bar") == 1; }));
  const std::string id = std::to_string(window->winId());
  EXPECT_EQ(bar->height(), kTitleBarHeight);
  EXPECT_EQ(bar->maximize_button()->width(), kWindowControlWidth);
  EXPECT_EQ(bar->maximize_button()->glyph(), CaptionGlyph::Maximize);

  // A double click on the strip's empty part, as the user gives it.
  const auto env = x_.env();
  test::run_command({"xdotool", "mousemove", "--window", id, "100", "20"}, env);
  // A gap of 80 ms is well inside Qt's default double-click interval of 400 ms, so the two presses
  // count as one double click.
  test::run_command({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}, env);
  // Both properties are required, since a window can be maximised in one direction alone.
  const auto maximised = [&] {
    auto state = test::run_command({"xprop", "-id", id, "_NET_WM_STATE"}, env);
    return state.out.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.out.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  };
  ASSERT_TRUE(pump_until(maximised));
  // The window manager sets the state first and Qt learns of it by an event, so the glyph may
  // follow a moment later and gets its own wait.
  EXPECT_TRUE(pump_until([&] { return bar->maximize_button()->glyph() == CaptionGlyph::Restore; }));

  // Hovering close turns it red with a white cross; a click closes the window.
  auto* close = window->findChild<WindowControlButton*>("win-close");
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(pump_until([&] { return window->width() > 480; }));  // the maximised size has arrived
  // Taken only after the resize, because the layout moves the button and the old centre would
  // point somewhere else.
  const QPoint centre = close->mapTo(window, close->rect().center());
  test::run_command(
      {"xdotool", "mousemove", "--window", id, std::to_string(centre.x()), std::to_string(centre.y())}, env);
  // The pointer motion comes back through the X server, so the hover colours are valid only once
  // the button has noticed it.
  ASSERT_TRUE(pump_until([&] { return close->hovered(); }));
  EXPECT_EQ(close->current_background(), QColor("#c42b1c"));
  EXPECT_EQ(close->current_glyph_color(), QColor(Qt::white));
  // Without a window id the click goes to the place where the pointer already is, as a real press
  // does.
  test::run_command({"xdotool", "click", "1"}, env);
  EXPECT_TRUE(pump_until([&] { return alive.isNull(); }));
  EXPECT_EQ(x_windows_named("Kestrova title bar"), 0u);
}

TEST_F(OnX, CaptionGlyphsDrawTheirPathsInTheGivenColour) {
  EXPECT_EQ(caption_glyph_id(CaptionGlyph::Restore), "kestrova-caption:restore");
  const QImage close = caption_glyph_image(CaptionGlyph::Close, QColor(Qt::red), 20);
  // The diagonal is drawn, the middle of an edge is not.
  EXPECT_EQ(close.pixelColor(10, 10).red(), 255);
  // The bound of 200 leaves room for antialiasing at the crossing of the strokes, which lies in
  // the centre of the 20-pixel image.
  EXPECT_GT(close.pixelColor(10, 10).alpha(), 200);
  EXPECT_EQ(close.pixelColor(10, 1).alpha(), 0);
  const QImage minimise = caption_glyph_image(CaptionGlyph::Minimize, QColor(Qt::green), 20);
  // The minimise glyph is a bar at half height: row 10 is inked and row 3 stays transparent.
  EXPECT_GT(minimise.pixelColor(10, 10).alpha(), 200);
  EXPECT_EQ(minimise.pixelColor(10, 3).alpha(), 0);
}

}  // namespace
}  // namespace kestrova
