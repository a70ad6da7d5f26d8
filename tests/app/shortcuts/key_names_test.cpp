// Key names from real key presses: xdotool types through XTEST on a private X server into a Qt window,
// with NumLock off and on, and each press is named as the shortcut fields record it.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "app/shortcuts/key_names.h"
#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using test::pump_until;

// "ctrl+shift+s": the modifiers held and the name, as one text that failures print plainly.
std::string describe(const std::optional<RecordedKeystroke>& k) {
  if (!k) return "none";
  std::string s;
  if (k->control) s += "ctrl+";
  if (k->alt) s += "alt+";
  if (k->shift) s += "shift+";
  if (k->platform) s += "super+";
  return s + k->key;
}

class KeyLog : public QWidget {
 public:
  KeyLog() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setFocusPolicy(Qt::StrongFocus);
  }
  std::vector<std::string> pressed;

 protected:
  bool event(QEvent* e) override {
    // Tab would move the focus otherwise.
    if (e->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(e);
      // Modifier presses of a chord say nothing here; the chord's key does.
      if (key->key() != Qt::Key_Shift && key->key() != Qt::Key_Control && key->key() != Qt::Key_Alt &&
          key->key() != Qt::Key_Meta && key->key() != Qt::Key_AltGr && key->key() != Qt::Key_Super_L &&
          key->key() != Qt::Key_NumLock)
        pressed.push_back(describe(recorded_keystroke(*key)));
      return true;
    }
    return QWidget::event(e);
  }
};

class KeyNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    app_ = test::make_qt_app_on_display<QApplication>(x_.display());
    log_ = std::make_unique<KeyLog>();
    log_->setGeometry(10, 10, 200, 100);
    log_->show();
    log_->activateWindow();
    log_->setFocus();
    ASSERT_TRUE(pump_until([&] { return log_->isActiveWindow() && log_->hasFocus(); }));
  }
  void TearDown() override {
    log_.reset();
    app_.reset();
  }

  // Presses `keys` (xdotool names), then Pause as a marker, and gives what was named before the marker.
  std::vector<std::string> press(const std::string& keys) {
    log_->pressed.clear();
    test::run_command({"xdotool", "key", "--clearmodifiers", keys, "Pause"}, x_.env());
    EXPECT_TRUE(pump_until([&] { return !log_->pressed.empty() && log_->pressed.back() == "pause"; }))
        << keys << ": " << testing::PrintToString(log_->pressed);
    std::vector<std::string> got = log_->pressed;
    if (!got.empty()) got.pop_back();
    return got;
  }

  test::XvfbServer x_{640, 480};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<KeyLog> log_;
};

TEST_F(KeyNames, RealKeyPressesWithAndWithoutNumLock) {
  struct Case {
    const char* keys;      // as xdotool names them
    const char* expected;  // as the recorder names them
  };
  const Case everywhere[] = {
      {"a", "a"},
      {"shift+a", "shift+a"},
      {"ctrl+shift+s", "ctrl+shift+s"},
      {"alt+z", "alt+z"},
      {"super+e", "super+e"},
      {"7", "7"},
      {"shift+1", "shift+1"},
      {"ctrl+0", "ctrl+0"},
      {"F1", "f1"},
      {"ctrl+F12", "ctrl+f12"},
      {"Up", "up"},
      {"Down", "down"},
      {"Left", "left"},
      {"shift+Right", "shift+right"},
      {"shift+equal", "shift+="},
      {"ctrl+minus", "ctrl+-"},
      {"bracketleft", "["},
      {"Return", "enter"},
      {"KP_Enter", "enter"},
      {"Escape", "escape"},
      {"BackSpace", "backspace"},
      {"Tab", "tab"},
      {"space", "space"},
      {"Delete", "delete"},
      {"Print", "printscreen"},
      {"KP_Add", "+"},
      {"KP_Divide", "/"},
  };
  for (const bool numlock : {false, true}) {
    SCOPED_TRACE(numlock ? "NumLock on" : "NumLock off");
    if (numlock) test::run_command({"xdotool", "key", "Num_Lock"}, x_.env());
    for (const Case& c : everywhere) {
      SCOPED_TRACE(c.keys);
      EXPECT_EQ(press(c.keys), std::vector<std::string>{c.expected});
    }
    // The keypad's 7 key: Home without NumLock, 7 with it.
    EXPECT_EQ(press("KP_Home"), std::vector<std::string>{numlock ? "7" : "home"});
    EXPECT_EQ(press("KP_Left"), std::vector<std::string>{numlock ? "4" : "left"});
  }
}

TEST_F(KeyNames, DeadKeysAreSkipped) {
  // The international US layout: the apostrophe and backquote keys are dead acute and dead grave.
  ASSERT_EQ(test::run_command({"setxkbmap", "-layout", "us", "-variant", "intl"}, x_.env()).exit_code, 0);
  ASSERT_TRUE(pump_until([&] { return press("a") == std::vector<std::string>{"a"}; }));
  // The press reaches the window and names no key.
  EXPECT_EQ(press("dead_acute"), std::vector<std::string>{"none"});
  EXPECT_EQ(press("dead_grave"), std::vector<std::string>{"none"});
  EXPECT_EQ(press("ctrl+s"), std::vector<std::string>{"ctrl+s"});
}

TEST(KeyNamesOfParts, AKeyWithoutANameGivesNone) {
  EXPECT_FALSE(recorded_keystroke(Qt::Key_unknown, Qt::NoModifier, std::nullopt, {}));
  EXPECT_FALSE(recorded_keystroke(Qt::Key_Dead_Circumflex, Qt::NoModifier, std::nullopt, "^"));
  // Without the X symbol (another platform), the character Qt reports names it.
  EXPECT_EQ(describe(recorded_keystroke(Qt::Key_Q, Qt::ControlModifier, std::nullopt, {})), "ctrl+q");
  EXPECT_EQ(describe(recorded_keystroke(Qt::Key_Shift, Qt::NoModifier, std::nullopt, {})), "shift+shift");
  // The recorded name becomes an accelerator the hotkey layer reads.
  const auto equal = recorded_keystroke(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 0x3d, "+");
  ASSERT_TRUE(equal);
  EXPECT_EQ(keystroke_to_accelerator(*equal, KeystrokeMode::Shortcut), "Control+Shift+=");
}

}  // namespace
}  // namespace kestrova
