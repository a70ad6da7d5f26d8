/*
 * Adds each embedded face to Qt's font database and gathers the paths of those that fail, so one
 * bad face does not stop the rest.
 */
#include "app/theme/fonts.h"

#include <array>

#include <fmt/format.h>
#include <QFontDatabase>
#include <QString>

namespace kestrova {

std::expected<void, std::string> register_embedded_fonts() {
  static constexpr std::array<const char*, 6> kFaces = {
      ":/fonts/Geist-Regular.ttf", ":/fonts/Geist-Medium.ttf",      ":/fonts/Geist-SemiBold.ttf",
      ":/fonts/Geist-Bold.ttf",    ":/fonts/GeistMono-Regular.ttf", ":/fonts/GeistMono-Medium.ttf",
  };
  std::string failed;
  for (const char* face : kFaces) {
    // Qt returns -1 on failure and otherwise an id, which may be 0.
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(face)) >= 0) continue;
    failed += failed.empty() ? face : fmt::format(", {}", face);
  }
  if (!failed.empty()) return std::unexpected(fmt::format("cannot load {}", failed));
  return {};
}

}  // namespace kestrova
