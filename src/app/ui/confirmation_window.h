#pragma once
// A yes-or-no question in a small frameless window of 480 x 360, centred: a title, a message, "Cancel"
// and a confirm button whose label the caller chooses. The answer arrives once through the callback;
// a window closed without an answer (the window manager's close, the application quitting) answers
// false. The window stays open until the caller closes it.
//
// Main thread only.

#include <functional>
#include <string>

#include <QWidget>

class QPushButton;

namespace kestrova {

struct ConfirmationView {
  std::string title;
  std::string message;
  std::string confirm_label;
  bool primary = true;  // a benign confirmation (prominent button); false: a destructive one (warning)
};

class ConfirmationWindow : public QWidget {
 public:
  // `key` prefixes the element names: "{key}-cancel", "{key}-confirm".
  ConfirmationWindow(std::string key, ConfirmationView view, std::function<void(bool confirmed)> on_answer);
  ~ConfirmationWindow() override;

  [[nodiscard]] const std::string& key() const { return key_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // Escape is Cancel
  void paintEvent(QPaintEvent* event) override;

 private:
  void answer(bool confirmed);

  std::string key_;
  std::function<void(bool)> on_answer_;  // emptied by the first answer
};

// Opens the window active: over `over`'s window when one is given (centred on it and kept above it as its
// transient), else centred on the primary display.
ConfirmationWindow* open_confirmation_window(std::string key, ConfirmationView view,
                                             std::function<void(bool confirmed)> on_answer,
                                             QWidget* over = nullptr);

}  // namespace kestrova
