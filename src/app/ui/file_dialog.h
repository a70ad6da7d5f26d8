#pragma once
// Open and save dialogs that callers wait for without blocking: the dialog is opened with `open()`, the
// event loop keeps running (no nested loop), and the returned future finishes with the chosen path once
// the user is done, or with none when the dialog was cancelled or closed. By default the desktop's own
// dialog is used where Qt's platform theme offers one (the desktop portal's, under a portal theme), Qt's
// own dialog otherwise.
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QFuture>
#include <QString>

class QWidget;

namespace kestrova {

// One entry of the dialog's type list: "Images" with {"*.png", "*.jpg"}.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

enum class FileDialogMode : std::uint8_t { Open, Save };
enum class FileDialogKind : std::uint8_t { Desktop, QtOwn };

struct FileDialogRequest {
  FileDialogMode mode = FileDialogMode::Open;
  std::string title;
  std::vector<FileFilter> filters;  // the first is selected; none: every file
  std::string directory;            // where it starts; empty: Qt's choice
  std::string suggested_name;       // Save: the name filled in
  FileDialogKind kind = FileDialogKind::Desktop;
};

// The filter as Qt lists it: "Images (*.png *.jpg)".
[[nodiscard]] QString qt_name_filter(const FileFilter& filter);

// Opens the dialog over `parent` (none: a window of its own). Open gives an existing file; Save gives the
// path to write, with the selected filter's extension added when the name has none, after Qt has asked
// about replacing an existing file.
QFuture<std::optional<std::string>> open_file_dialog(const FileDialogRequest& request,
                                                     QWidget* parent = nullptr);

// The editors' image dialog: "Choose background image" with the one filter "Images".
QFuture<std::optional<std::string>> pick_background_image(QWidget* parent = nullptr);

}  // namespace kestrova
