/*
 * Opens links and folders on the desktop and reads a screen's scale, work area and id from Qt. A
 * link must pass a scheme list before it reaches an opener. The xdg-open and file manager calls
 * run in background jobs that own their strings, so callers return at once and learn of a failure
 * through the log or a callback.
 */
#include "app/system/desktop_services.h"

#include <array>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>
#include <QScreen>

#include "app/runtime/main_thread.h"
#include "app/util/super_fast_hash.h"
#include "platform/desktop/file_manager.h"

namespace kestrova {
namespace {

// Only the incoming character is folded, so the entries of `kAllowed` must be lower case. The fold
// is plain ASCII ('H' is 72, plus 32 gives 104, 'h') and does not depend on the locale.
bool allowed_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "ms-settings",
                                                               "x-apple.systempreferences"};
  for (std::string_view allowed : kAllowed) {
    if (allowed.size() != scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      const auto c = static_cast<unsigned char>(scheme[i]);
      same = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c) == allowed[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

UrlOpener xdg_url_opener() {
  return [](const std::string& url) {
    run_in_background([url] {
      if (auto opened = platform::xdg_open(url); !opened) {
        fmt::print(stderr, "[desktop] failed to open {}: {}\n", url, opened.error());
      }
    });
  };
}

void open_external_url(std::string_view url, const UrlOpener& opener) {
  const auto colon = url.find(':');
  // The scheme is whatever precedes the first colon, so "localhost:80" is refused as the scheme
  // "localhost".
  if (colon == std::string_view::npos || !allowed_scheme(url.substr(0, colon))) {
    fmt::print(stderr, "[desktop] refused unsupported external URL\n");
    return;
  }
  opener(std::string(url));
}

void open_external_url(std::string_view url) {
  open_external_url(url, xdg_url_opener());
}

void reveal_in_folder(std::string path, std::function<void(std::string error)> failed) {
  run_in_background([path = std::move(path), failed = std::move(failed)]() mutable {
    bool directory = false;
    // The path is moved into the check and handed back, which is why the lambda is `mutable`.
    std::tie(directory, path) = directory_check_job(std::move(path));
    auto fail = [&](const std::string& target, const std::string& error) {
      fmt::print(stderr, "[desktop] failed to open {}: {}\n", target, error);
      // `failed` is empty by default, and calling an empty `std::function` would throw.
      if (failed) failed(error);
    };
    if (directory) {
      if (auto opened = platform::xdg_open(path); !opened) fail(path, opened.error());
      return;
    }
    auto shown = platform::show_item_in_file_manager(path);
    if (shown) return;
    // No file manager on the bus: its folder at least.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (auto opened = platform::xdg_open(folder); !opened) {
      // Both errors are reported, since the file manager's own was not logged when it occurred.
      fail(folder, fmt::format("{}; {}", shown.error(), opened.error()));
    }
  });
}

std::pair<bool, std::string> directory_check_job(std::string path) {
  // This has to run before the return statement moves `path` away.
  const bool directory = platform::is_real_directory(path);
  return {directory, std::move(path)};
}

float display_scale_factor(const QScreen& screen) {
  const qreal ratio = screen.devicePixelRatio();
  return ratio > 0 ? static_cast<float>(ratio) : 1.0F;
}

QRectF display_work_area(const QScreen& screen) {
  const QRect available = screen.availableGeometry();
  if (available.width() > 0 && available.height() > 0) return QRectF(available);
  return QRectF(screen.geometry());
}

std::optional<std::uint32_t> stable_display_id(const QScreen& screen) {
  const std::string output = screen.name().toStdString();
  if (output.empty()) return std::nullopt;
  const std::string serial = screen.serialNumber().toStdString();
  // The string's format is part of the id: output "DP-1" with serial "X7" hashes "DP-1/X7", and
  // another separator or order would give such displays new ids.
  return super_fast_hash(serial.empty() ? output : fmt::format("{}/{}", output, serial));
}

bool prefers_opaque_windows() {
  return false;
}

}  // namespace kestrova
