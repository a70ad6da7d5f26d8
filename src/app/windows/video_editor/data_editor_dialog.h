#pragma once
// The data editor's dialog: the recording's subtitle or pointer data as JSON text, with a starter template,
// an example, the last save's error and Cancel / Save. It only shows and collects; the window loads,
// checks and writes the file (`PanelHost::save_data_editor`, which the window implements). Main thread only.

#include <string>

#include <QDialog>

#include "app/video/data_editor_document.h"

class QLabel;
class QPlainTextEdit;

namespace kestrova {

class PanelHost;

class DataEditorDialog : public QDialog {
 public:
  DataEditorDialog(PanelHost& host, DataEditorKind kind, const std::string& text);

  [[nodiscard]] DataEditorKind kind() const { return kind_; }
  [[nodiscard]] std::string text() const;
  void set_text(const std::string& text);
  // Shows the message under the text, or hides the row with none.
  void set_error(const std::string& message);
  [[nodiscard]] std::string error() const;

 private:
  DataEditorKind kind_;
  QPlainTextEdit* input_ = nullptr;
  QWidget* error_row_ = nullptr;
  QLabel* error_ = nullptr;
};

}  // namespace kestrova
