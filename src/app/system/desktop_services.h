#pragma once
// Small services windows and flows use to deal with the desktop: opening a link, showing a file in the
// file manager, a display's scale, work area and stable id, and whether windows should be opaque.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QRectF>

class QScreen;

namespace kestrova {

// Opens a URL that has passed the scheme check. The real one runs xdg-open in the background and logs
// "[desktop] failed to open {}: {}" when that fails.
using UrlOpener = std::function<void(const std::string& url)>;
[[nodiscard]] UrlOpener xdg_url_opener();

// Only "http", "https", "ms-settings" and "x-apple.systempreferences" links (scheme in any letter case)
// reach `opener`; anything else, a text without a scheme too, logs "[desktop] refused unsupported
// external URL". Any thread.
void open_external_url(std::string_view url, const UrlOpener& opener);
void open_external_url(std::string_view url);

// The maker's issue page, which the tray's "Kestrova Issues" opens.
inline constexpr std::string_view kIssuePageUrl = "https://github.com/Vandrelle/Kestrova/issues";

// In the background: a directory (not a symbolic link to one) opens in the file manager; anything else,
// even a path that does not exist, is shown selected in its folder (the file manager's ShowItems, else
// xdg-open on the containing folder). Failures are logged and, when given, handed to `failed` on the
// background thread. Any thread.
void reveal_in_folder(std::string path, std::function<void(std::string error)> failed = {});

// Background work: whether `path` is an existing directory (not a symbolic link to one), with the path.
[[nodiscard]] std::pair<bool, std::string> directory_check_job(std::string path);

// Device pixels per logical pixel of the display (1.0 when unknown).
[[nodiscard]] float display_scale_factor(const QScreen& screen);
// The display's logical rectangle less panels and docks (the whole display when the desktop says none).
[[nodiscard]] QRectF display_work_area(const QScreen& screen);
// SuperFastHash of "{RandR output}/{EDID serial}", or of the output alone when the monitor reports no
// serial; none without an output name. Stable across runs and display rearrangements.
[[nodiscard]] std::optional<std::uint32_t> stable_display_id(const QScreen& screen);
// False: X11 desktops have no "transparency off" switch that windows must follow.
[[nodiscard]] bool prefers_opaque_windows();

}  // namespace kestrova
