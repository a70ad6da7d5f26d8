#pragma once
// Release notes as plain text, from a release's "body" (often HTML): a small scanner, not an HTML parser.
// It strips tags, keeps line structure for block elements and list items, decodes a fixed set of character
// references and tidies white space. Pure; any thread.

#include <optional>
#include <string>

#include "common/json/json.h"

namespace kestrova {

// None without a text "body", or when nothing but white space remains.
[[nodiscard]] std::optional<std::string> release_notes_text(const Json& release);

}  // namespace kestrova
