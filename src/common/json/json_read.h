#pragma once
// Typed reading of JSON values into records, with the reader's own description of the first problem it
// met ("missing field `path`", "invalid type: floating point `10.5`, expected i32"). Shared by the
// request records, the result records and the field tables (json_record.h).
//
// Integer fields accept only numbers written without a fraction or exponent that fit the width;
// number (double) fields accept integers and fractions alike.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"

namespace kestrova::json_read {

using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string fmt_missing(std::string_view key);    // "missing field `key`"
std::string fmt_duplicate(std::string_view key);  // "duplicate field `key`"

// How a type reads from one JSON value. Specialised below for the types records use.
template <class T>
struct Reader;

// Integers of every width; defined (and instantiated for the fixed-width types) in json_read.cpp.
template <class T>
Result<T> read_integer(const Json& v);

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct Reader<T> {
    static Result<T> read(const Json& v) { return read_integer<T>(v); }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const Json& v);
};
template <>
struct Reader<double> {
  static Result<double> read(const Json& v);
};
template <>
struct Reader<std::string> {
  static Result<std::string> read(const Json& v);
};
template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& item : v) {
      auto r = Reader<T>::read(item);
      if (!r) return std::unexpected(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <class T>
Result<T> read_value(const Json& v) {
  return Reader<T>::read(v);
}

// Field access on a JSON object (callers check `is_object` first).
// A required field must be present (null is read as the type would read it, usually a type error).
template <class T>
Result<T> required(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt_missing(key));
  return Reader<T>::read(*it);
}

// Absent and null both give nullopt.
template <class T>
Result<std::optional<T>> optional(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto r = Reader<T>::read(*it);
  if (!r) return std::unexpected(std::move(r).error());
  return std::optional<T>(std::move(*r));
}

// Absent gives `fallback`; a present value (null included) must read as T.
template <class T>
Result<T> with_default(const Json& object, std::string_view key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return Reader<T>::read(*it);
}

}  // namespace kestrova::json_read
