#pragma once
// "config.json" <-> `SettingsConfig`.
//
// Reading is strict about what is there and lenient about what is not: a repeated key in any object, a
// value of the wrong JSON type (null for a non-optional value, "true" for a boolean, 60.0 for the frame
// rate) or trailing text fails the whole file; absent sections and keys take their defaults (the
// `shortcuts` section has its own absent-key rule); unknown keys are skipped and not written back.
//
// Writing puts every key of every record in the file's key order, absent optional values as null,
// numbers always with a fraction or exponent ("50.0") and the frame rate as a plain integer.
//
// Credentials go in and out as they are held by the record; protecting them is the store's job.
// Thread-safety: free functions, no shared state.

#include <expected>
#include <string>
#include <string_view>

#include "app/config/settings_config.h"
#include "common/json/json.h"

namespace kestrova {

struct SettingsReadError {
  // The first problem in the text and where it is (a repeated key is reported before any other): "invalid
  // type: string \"true\", expected a boolean at line 3 column 19", "duplicate field `general` at line 9
  // column 14", or the parser's own syntax message.
  std::string message;
};

[[nodiscard]] std::expected<SettingsConfig, SettingsReadError> read_settings(std::string_view text);

// The record as JSON, keys in file order. Never fails.
[[nodiscard]] Json settings_to_json(const SettingsConfig& config);

// The text of "config.json": pretty-printed, two spaces per level, no line feed at the end. Never fails.
[[nodiscard]] std::string write_settings(const SettingsConfig& config);

}  // namespace kestrova
