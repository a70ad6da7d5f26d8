#pragma once
// The onboarding window's rows: an information card, a permission card with its granted badge, and a
// numbered instruction line. Builders only; each returns a widget owned by the caller (or `parent`).
// Colours come from the kit theme the caller passes: the card surface, its text, the muted text for
// descriptions, and the secondary surface for step badges.
//
// Main thread only.

#include <string>
#include <string_view>
#include <vector>

#include <QColor>

#include "app/theme/theme_kit.h"

class QWidget;

namespace kestrova {

// A card, children at the top, 12 px apart and 12 px inside: a round 32 px box of `accent` at a tenth of
// its alpha with the icon at 16 px in `accent`, then the title (14 px, weight 500) over the description
// (12 px, muted).
[[nodiscard]] QWidget* onboarding_info_row(std::string_view icon_name, std::string_view title,
                                           std::string_view description, const QColor& accent,
                                           const KitTheme& theme, QWidget* parent = nullptr);

// The same card in the theme's accent, the title line ending in a round 20 px badge of green "#22c55e" at
// a fifth of its alpha holding "check" at 12 px in that green.
[[nodiscard]] QWidget* onboarding_permission_row(std::string_view icon_name, std::string_view title,
                                                 std::string_view description, const KitTheme& theme,
                                                 QWidget* parent = nullptr);

struct StepSegment {
  std::string text;
  bool bold = false;  // weight 700
};

// A row 8 px apart: a round 16 px badge with the one-character `label` (12 px, weight 500), then the
// segments in order as one line that wraps within the row. No segments: the badge alone.
[[nodiscard]] QWidget* onboarding_step_line(std::string_view label, const std::vector<StepSegment>& segments,
                                            const KitTheme& theme, QWidget* parent = nullptr);

}  // namespace kestrova
