#pragma once
// What a second copy of the application hands to the first: its JSON form and the reader for it.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.h"

namespace kestrova {

struct InstanceCommand {
  // Bring the running application forward.
  struct Activate {
    bool operator==(const Activate&) const = default;
  };
  // Open these files.
  struct OpenPaths {
    std::vector<std::string> paths;
    bool operator==(const OpenPaths&) const = default;
  };
  // Run the intent `id` (a tray intent id), with an optional argument.
  struct Intent {
    std::string id;
    std::optional<std::string> extra;
    bool operator==(const Intent&) const = default;
  };

  std::variant<Activate, OpenPaths, Intent> value;
  bool operator==(const InstanceCommand&) const = default;
};

// Compact JSON: "Activate", {"OpenPaths":["a","b"]}, {"Intent":{"id":"x","extra":null}}. Fails only
// when a text is not valid UTF-8.
[[nodiscard]] std::expected<std::string, JsonError> instance_command_to_json(const InstanceCommand& command);

// Reads one command. Lenient in what a standard reader of this shape takes: white space anywhere, the
// Intent fields in any order or as the array [id, extra], "extra" missing or null for none, unknown
// Intent keys ignored. Refuses trailing characters, unknown variants, a missing "id" and a repeated
// Intent field. The error is the reader's description of the first problem.
[[nodiscard]] std::expected<InstanceCommand, std::string> parse_instance_command(std::string_view text);

// 0 for "Activate", 1 for "OpenPaths", 2 for "Intent"; otherwise "unknown variant `x`, expected one of
// `Activate`, `OpenPaths`, `Intent`".
[[nodiscard]] std::expected<std::size_t, std::string> decode_instance_variant(std::string_view name);

}  // namespace kestrova
