/*
 * Builds the errors of record reading and turns their JSON pointers into line and column text;
 * strict parsing also goes through here, so that a repeated key is reported with its position.
 */
#include "common/json/json_record.h"

namespace kestrova::json_record {

ReadError fail(std::string message) {
  return ReadError{std::move(message), {}};
}

ReadError inside(ReadError error, std::string_view token) {
  std::string prefix;
  append_json_pointer_token(prefix, token);
  // Callers add tokens from the innermost value outwards, so each goes in front: "/x" read under
  // "items" becomes "/items/x".
  error.pointer.insert(0, prefix);
  return error;
}

namespace {

std::string at_position(std::string message, std::string_view text, std::string_view pointer,
                        std::size_t occurrence) {
  if (auto pos = json_value_position(text, pointer, occurrence)) {
    fmt::format_to(std::back_inserter(message), " at line {} column {}", pos->line, pos->column);
  }
  return message;
}

}  // namespace

std::string with_position(std::string message, std::string_view text, std::string_view pointer) {
  return at_position(std::move(message), text, pointer, 0);
}

std::expected<ParsedJson, std::string> parse_strict(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed).error().message);
  if (!parsed->duplicates.empty()) {
    // The second occurrence is the one at fault.
    const JsonDuplicate& first = parsed->duplicates.front();
    // Both occurrences of the key share this pointer, so the zero-based occurrence 1 below is what
    // selects the second.
    std::string pointer = first.object_path;
    append_json_pointer_token(pointer, first.key);
    return std::unexpected(at_position(json_read::fmt_duplicate(first.key), text, pointer, 1));
  }
  return std::move(*parsed);
}

}  // namespace kestrova::json_record
