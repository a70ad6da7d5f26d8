#pragma once
// The printer of the project files (state.json and the recording-data files). Their records' field
// tables are `json_record::Table`s (common/json/json_record.h) beside the records' code; the files are
// read with `json_record::parse_strict` and `json_record::read_json_text`.
//
// Any thread; no shared state.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace kestrova::project_json {

// The project files' text: two spaces per level, members in their order, standard JSON escapes (other
// characters as they are), no line break after the last bracket. Integers as written; every other number
// in the shortest form that reads back to the same double, whole values with ".0", exponent form from
// 1e16 up and below 1e-5 ("1e16", "1e-6"). Fails on a number that is not finite and on invalid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> print_project_json(const Json& value);

// Takes the text in pieces; false when it could not be written, which stops the printing.
using TextWriter = std::function<bool(std::string_view)>;

// The same text handed to `write` in chunks of about 64 KiB as it is made (a long text straight from
// the value), so that it never stands whole in memory. Fails as above, or when `write` returns false.
[[nodiscard]] std::expected<void, std::string> print_project_json(const Json& value, const TextWriter& write);

// One double as `print_project_json` writes it; nullopt when it is not finite.
[[nodiscard]] std::optional<std::string> format_project_number(double value);

}  // namespace kestrova::project_json
