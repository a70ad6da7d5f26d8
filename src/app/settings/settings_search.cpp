/*
 * Decides whether a settings row is shown and whether it answers a typed search, two independent
 * checks.
 */
#include "app/settings/settings_search.h"

#include <fmt/format.h>
#include <QString>

#include "app/system/platform_capability.h"

namespace kestrova {

bool setting_visible(SettingsPredicate visible_when, std::optional<Capability> capability,
                     const SettingsConfig& settings) {
  // Tested first, so the predicate is not called when the capability is unsupported.
  if (capability && !platform_supports(*capability)) return false;
  return visible_when == nullptr || visible_when(settings);
}

bool setting_matches_query(const SettingDescriptor& descriptor, std::string_view query) {
  // The spaces keep a piece, which holds none itself, from matching across two fields.
  const std::string joined = fmt::format("{} {} {} {}", descriptor.title, descriptor.description,
                                         descriptor.section, descriptor.keywords);
  const QString haystack = QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size())).toLower();
  const QString lowered = QString::fromUtf8(query.data(), static_cast<qsizetype>(query.size())).toLower();
  // Pieces between runs of white space; QChar::isSpace is Unicode's White_Space.
  qsizetype at = 0;
  while (at < lowered.size()) {
    while (at < lowered.size() && lowered.at(at).isSpace()) ++at;
    qsizetype end = at;
    while (end < lowered.size() && !lowered.at(end).isSpace()) ++end;
    // Pieces match as substrings in any order: "log start" finds "Start on login". After trailing
    // white space `end` equals `at`, leaving no piece to test.
    if (end > at && !haystack.contains(QStringView(lowered).sliced(at, end - at))) return false;
    at = end;
  }
  // An empty or blank query gets here too, so it matches every row.
  return true;
}

}  // namespace kestrova
