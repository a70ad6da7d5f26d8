/*
 * Converts one parsed JSON value to a C++ scalar, or to an error text saying what was found and
 * what was expected. The readers check the JSON type before extracting, so a mismatch becomes an
 * error value. Type mismatches are worded by invalid_type, which has describe name the offending
 * value, while an integer that does not fit its width gets a separate "invalid value" text.
 * Integers of every width share one template, which picks its range checks at compile time.
 */
#include "common/json/json_read.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kestrova::json_read {
namespace {

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  // Where std::int64_t is long, long long is a distinct type of the same width that the tests
  // above do not match.
  if constexpr (std::is_same_v<T, long long>) return "i64";
  if constexpr (std::is_same_v<T, unsigned long long>) return "u64";
  return "integer";
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      // dump supplies the quotes and escapes, so the format adds none.
      return fmt::format("string {}", v.dump());
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string fmt_missing(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string fmt_duplicate(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

template <class T>
Result<T> read_integer(const Json& v) {
  constexpr auto name = integer_name<T>();
  // Must come before the is_number_integer test, which is true for unsigned values too: a number
  // above the int64 maximum would turn negative there. Reading 300 as u8 stops here, since 300 >
  // 255.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
    }
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // For u64 the second comparison can never be true, so the sign test is what rejects -1.
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      }
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      }
    }
    return static_cast<T>(i);
  }
  return std::unexpected(invalid_type(v, name));
}

// The template body is visible only in this source file, so other sources can link only against
// the widths listed here.
template Result<std::int8_t> read_integer(const Json&);
template Result<std::uint8_t> read_integer(const Json&);
template Result<std::int16_t> read_integer(const Json&);
template Result<std::uint16_t> read_integer(const Json&);
template Result<std::int32_t> read_integer(const Json&);
template Result<std::uint32_t> read_integer(const Json&);
template Result<std::int64_t> read_integer(const Json&);
template Result<std::uint64_t> read_integer(const Json&);

Result<bool> Reader<bool>::read(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<double> Reader<double>::read(const Json& v) {
  // Integers pass as well: 5 reads as 5.0.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::string> Reader<std::string>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

}  // namespace kestrova::json_read
