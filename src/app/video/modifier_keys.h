#pragma once
// How the keyboard overlay of a recording writes its modifier keys.

#include <optional>
#include <string_view>

namespace kestrova {

// The symbol of a modifier key by its recorded name ("command", "control", "option", "shift", "fn",
// "meta", "alt"; lower case, compared exactly); nothing for any other name.
[[nodiscard]] std::optional<std::string_view> modifier_key_symbol(std::string_view name);

}  // namespace kestrova
