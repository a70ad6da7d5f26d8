#pragma once
// The system clipboard as the capture flows fill it.
//
// Main thread only (Qt's clipboard belongs to the application object). On X11 the application owns the
// CLIPBOARD selection afterwards and serves it while it runs.

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova {

// One item with one PNG image entry ("image/png"): the file's own bytes, not re-encoded.
void write_clipboard_png(std::string png_bytes);
// The clipboard's image as PNG bytes: its "image/png" entry, else any image Qt can read from it encoded as
// PNG; none when it holds no image.
[[nodiscard]] std::optional<std::string> read_clipboard_png();

// One plain-text entry (recognised text, a QR payload).
void write_clipboard_text(const std::string& text);

// One file for pasting into a file manager or a chat: "text/uri-list" and the GNOME family's
// "x-special/gnome-copied-files" (as a copy). False when the path is not absolute or the clipboard did
// not take it.
[[nodiscard]] bool write_clipboard_file(const std::filesystem::path& file);

}  // namespace kestrova
