#pragma once
// The one JSON layer of the system: a strict reader (built on nlohmann's SAX interface) that reports
// every repeated key with the object it occurred in, and the compact writer used for every line and file
// we write. Values are `ordered_json`, so objects we build keep their insertion order.
//
// Thread-safety: free functions, no shared state.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova {

using Json = nlohmann::ordered_json;

// A key that occurred more than once in one object. `object_path` is the JSON pointer of that object
// ("" for the top-level value, "/params" for the object under the top-level key "params").
struct JsonDuplicate {
  std::string object_path;
  std::string key;
};

struct ParsedJson {
  Json value;  // a repeated key holds its last value, at the position of its first occurrence
  std::vector<JsonDuplicate> duplicates;

  // Whether a key repeated directly inside the object at `object_path`.
  [[nodiscard]] bool has_duplicate_in(std::string_view object_path) const;
  // The first repeated key directly inside the object at `object_path`, or nullptr.
  [[nodiscard]] const JsonDuplicate* first_duplicate_in(std::string_view object_path) const;
};

struct JsonError {
  std::string message;
};

// Deepest nesting of arrays and objects `parse_json` accepts. Text from outside (a request line, a file)
// may nest far deeper than anything we write; refusing it keeps every walk over a value shallow.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses exactly one JSON value; anything but white space after it fails, and so does nesting deeper
// than `kMaxJsonDepth`. Strings must be valid UTF-8.
// Numbers keep their kind: 10 is an integer, 10.0 and 1e1 are floating point.
[[nodiscard]] std::expected<ParsedJson, JsonError> parse_json(std::string_view text);

// Where a value sits in the text it was parsed from, for error messages. 1-based; the column counts bytes.
struct JsonTextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The position of the last character of the `occurrence`-th (0-based) value found at the JSON pointer
// `pointer` (of an object or array: its opening bracket). Meant for the failure path after a read: parses
// the text again. nullopt when the text has no such value.
[[nodiscard]] std::optional<JsonTextPosition> json_value_position(std::string_view text,
                                                                  std::string_view pointer,
                                                                  std::size_t occurrence = 0);

// Appends "/" and `token` escaped for a JSON pointer ("~" -> "~0", "/" -> "~1").
void append_json_pointer_token(std::string& pointer, std::string_view token);

// Compact JSON (no white space), non-ASCII written as UTF-8. Fails only on invalid UTF-8 in a string.
[[nodiscard]] std::expected<std::string, JsonError> to_compact_json(const Json& value);
// Same, appended to `out`; on failure `out` is left as it was.
[[nodiscard]] std::expected<void, JsonError> append_compact_json(std::string& out, const Json& value);

// Pretty JSON for files people may read: `indent` spaces per level, no line feed after the last bracket.
// Never fails: invalid UTF-8 in a string is written as U+FFFD.
[[nodiscard]] std::string to_pretty_json(const Json& value, int indent);

}  // namespace kestrova
