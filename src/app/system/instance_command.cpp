/*
 * Turns an instance command into compact JSON and back. Reading goes in stages: parse the text,
 * separate the variant's name from its payload, look the name up, then check the payload against
 * what that variant allows. The first stage that fails ends the reading with a message, so a
 * caller gets either a complete command or a description of the problem.
 */
#include "app/system/instance_command.h"

#include <array>

#include <fmt/format.h>

#include "common/expected.h"
#include "common/json/json_read.h"

namespace kestrova {
namespace {

// Order matters: the index found here is the case number `parse_instance_command` switches on,
// with 2 handled by its default case.
constexpr std::array<std::string_view, 3> kVariants = {"Activate", "OpenPaths", "Intent"};

// An absent argument is written as an explicit null, so the "extra" key is present in every
// Intent.
Json extra_json(const std::optional<std::string>& extra) {
  return extra ? Json(*extra) : Json(nullptr);
}

json_read::Result<InstanceCommand::Intent> read_intent(const Json& value, const ParsedJson& parsed) {
  if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Intent with 2 elements", value.size()));
    }
    ASSIGN_OR_RETURN(std::string id, json_read::read_value<std::string>(value[0]));
    std::optional<std::string> extra;
    // The array form needs both places filled, but null in the second leaves `extra` unset:
    // ["x",null] gives the id "x" and no argument.
    if (!value[1].is_null()) {
      ASSIGN_OR_RETURN(extra, json_read::read_value<std::string>(value[1]));
    }
    return InstanceCommand::Intent{std::move(id), std::move(extra)};
  }
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "struct Intent"));
  // Repeats come from the parser's own record, which is why the whole parse result is passed in.
  // Only the two known fields directly inside Intent count: {"Intent":{"id":"a","id":"b"}} is
  // refused, while a repeated unknown key passes.
  for (const JsonDuplicate& duplicate : parsed.duplicates) {
    if (duplicate.object_path == "/Intent" && (duplicate.key == "id" || duplicate.key == "extra")) {
      return std::unexpected(json_read::fmt_duplicate(duplicate.key));
    }
  }
  ASSIGN_OR_RETURN(std::string id, json_read::required<std::string>(value, "id"));
  ASSIGN_OR_RETURN(std::optional<std::string> extra, json_read::optional<std::string>(value, "extra"));
  return InstanceCommand::Intent{std::move(id), std::move(extra)};
}

}  // namespace

std::expected<std::size_t, std::string> decode_instance_variant(std::string_view name) {
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    if (kVariants[i] == name) return i;
  }
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `Activate`, `OpenPaths`, `Intent`", name));
}

std::expected<std::string, JsonError> instance_command_to_json(const InstanceCommand& command) {
  Json json;
  if (std::holds_alternative<InstanceCommand::Activate>(command.value)) {
    json = "Activate";
  } else if (const auto* open = std::get_if<InstanceCommand::OpenPaths>(&command.value)) {
    json = Json{{"OpenPaths", open->paths}};
  } else {
    const auto& intent = std::get<InstanceCommand::Intent>(command.value);
    json = Json{{"Intent", Json{{"id", intent.id}, {"extra", extra_json(intent.extra)}}}};
  }
  return to_compact_json(json);
}

std::expected<InstanceCommand, std::string> parse_instance_command(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed).error().message);
  const Json& root = parsed->value;

  // A variant is either its bare name (no payload) or an object with the name as its only key.
  std::string name;
  // Stays null for a bare name, which lets the cases below tell "OpenPaths" without a payload from
  // {"OpenPaths":[]}. It points into `parsed`, which must outlive it.
  const Json* payload = nullptr;
  if (root.is_string()) {
    name = root.get<std::string>();
  } else if (root.is_object() && root.size() == 1 && !parsed->has_duplicate_in("")) {
    name = root.begin().key();
    payload = &root.begin().value();
  } else {
    return std::unexpected(json_read::invalid_type(root, "enum InstanceCommand"));
  }
  ASSIGN_OR_RETURN(std::size_t variant, decode_instance_variant(name));
  switch (variant) {
    case 0:
      // A null payload counts as none, so {"Activate":null} reads the same as "Activate".
      if (payload && !payload->is_null())
        return std::unexpected(json_read::invalid_type(*payload, "unit variant"));
      return InstanceCommand{InstanceCommand::Activate{}};
    case 1: {
      if (!payload)
        return std::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
      ASSIGN_OR_RETURN(std::vector<std::string> paths,
                       json_read::read_value<std::vector<std::string>>(*payload));
      return InstanceCommand{InstanceCommand::OpenPaths{std::move(paths)}};
    }
    default: {
      if (!payload)
        return std::unexpected(std::string("invalid type: unit variant, expected struct variant"));
      ASSIGN_OR_RETURN(InstanceCommand::Intent intent, read_intent(*payload, *parsed));
      return InstanceCommand{std::move(intent)};
    }
  }
}

}  // namespace kestrova
