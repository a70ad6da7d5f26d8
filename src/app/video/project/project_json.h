#pragma once
// The record codec of the project files (state.json and the recording-data files) and their printer.
//
// Each record lists its keys once, in file order, in a `RecordSpec`; reading, writing and the error path
// walk that table. Reading takes members in any order, skips unknown keys, gives an absent member its
// default (the value the record's default constructor gives it) unless the key is required, and fails on a
// wrong JSON type, a null in a member that is not optional, or a missing required key. Writing emits every
// key in table order; an empty optional is written as null, or left out where the table says so.
//
// Any thread; no shared state.

#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/json/json_read.h"

namespace kestrova::project_json {

// A failed read and the JSON pointer of the value that failed; the pointer grows while the error travels
// out of the nested records.
struct ReadError {
  std::string message;
  std::string pointer;
};

template <class T>
using Read = std::expected<T, ReadError>;

ReadError inside(ReadError error, std::string_view token);
ReadError not_a_struct(const Json& v, std::string_view name);

enum class Key : std::uint8_t {
  Defaulted,  // absent: the record's default
  Required,   // absent: the read fails
  OmitEmpty,  // an optional left out of the file when empty (absent on reading: empty)
};

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  Key kind;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, Key kind = Key::Defaulted) {
  return {key, member, kind};
}

// Specialised per record: `name` (for "struct {name}" in messages), `fields` (file order), and optionally
// `array_form = true` when the record also reads from an array of its values in table order.
template <class R>
struct RecordSpec;

template <class T>
struct Codec;

template <class T>
struct ScalarCodec {
  static Read<T> read(const Json& v) {
    auto r = json_read::read_value<T>(v);
    if (!r) return std::unexpected(ReadError{std::move(r).error(), {}});
    return *r;
  }
  static Json write(const T& v) { return Json(v); }
};

template <>
struct Codec<bool> : ScalarCodec<bool> {};
template <>
struct Codec<std::string> : ScalarCodec<std::string> {};
template <>
struct Codec<std::int64_t> : ScalarCodec<std::int64_t> {};
// Non-finite values stay in the tree; the printer refuses them.
template <>
struct Codec<double> : ScalarCodec<double> {};
template <>
struct Codec<std::uint32_t> : ScalarCodec<std::uint32_t> {
  static Json write(std::uint32_t v) { return Json(static_cast<std::uint64_t>(v)); }
};

// Any JSON value, kept as it was read.
template <>
struct Codec<Json> {
  static Read<Json> read(const Json& v) { return v; }
  static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>(std::move(*r));
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(ReadError{json_read::invalid_type(v, "a sequence"), {}});
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto r = Codec<T>::read(v[i]);
      if (!r) return std::unexpected(inside(std::move(r).error(), std::to_string(i)));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(v.size());
    for (const T& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R>
requires requires {
  RecordSpec<R>::fields;
}
struct Codec<R> {
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(RecordSpec<R>::fields)>;

  static Read<R> read(const Json& v) {
    if constexpr (requires { RecordSpec<R>::array_form; }) {
      if (v.is_array()) return read_array(v);
    }
    if (!v.is_object()) return std::unexpected(not_a_struct(v, RecordSpec<R>::name));
    R out{};
    std::uint64_t seen = 0;
    std::optional<ReadError> error;
    for (auto it = v.begin(); it != v.end() && !error; ++it) {
      std::string_view key = it.key();
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            ((f.key == key ? (read_into(f, *it, out, error, f.key), seen |= std::uint64_t{1} << index, true)
                           : (++index, false)) ||
             ...);
          },
          RecordSpec<R>::fields);
    }
    if (error) return std::unexpected(std::move(*error));
    std::optional<std::string_view> missing;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ((f.kind == Key::Required && !missing && !((seen >> index) & 1) ? (void)(missing = f.key) : (void)0,
            ++index),
           ...);
        },
        RecordSpec<R>::fields);
    if (missing) return std::unexpected(ReadError{json_read::fmt_missing(*missing), {}});
    return out;
  }

  static Json write(const R& r) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(kCount);
    std::apply([&](const auto&... f) { (write_field(f, r, members), ...); }, RecordSpec<R>::fields);
    return out;
  }

 private:
  template <class T>
  static void read_into(const Field<R, T>& f, const Json& value, R& out, std::optional<ReadError>& error,
                        std::string_view token) {
    auto r = Codec<T>::read(value);
    if (r) {
      out.*f.member = std::move(*r);
    } else {
      error = inside(std::move(r).error(), token);
    }
  }

  template <class T>
  static void write_field(const Field<R, T>& f, const R& r, Json::object_t& members) {
    if constexpr (IsOptional<T>::value) {
      if (f.kind == Key::OmitEmpty && !(r.*f.member)) return;
    }
    members.emplace_back(std::string(f.key), Codec<T>::write(r.*f.member));
  }

  // Values in table order; missing trailing values keep their defaults.
  static Read<R> read_array(const Json& v) {
    if (v.size() > kCount) {
      return std::unexpected(ReadError{fmt::format("invalid length {}, expected struct {} with {} elements",
                                                   v.size(), RecordSpec<R>::name, kCount),
                                       {}});
    }
    R out{};
    std::optional<ReadError> error;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ((index < v.size() && !error ? (read_into(f, v[index], out, error, std::to_string(index)), ++index)
                                       : index),
           ...);
        },
        RecordSpec<R>::fields);
    if (error) return std::unexpected(std::move(*error));
    return out;
  }
};

template <class T>
Json to_json(const T& value) {
  return Codec<T>::write(value);
}

// Reads a whole file's text as one T: a repeated key anywhere, trailing text, broken JSON or a read error
// fails it, with the problem's line and column in the message.
template <class T>
std::expected<T, std::string> read_text(std::string_view text);

std::expected<ParsedJson, std::string> parse_strict(std::string_view text);
std::string with_position(std::string message, std::string_view text, std::string_view pointer);

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  auto r = Codec<T>::read(parsed->value);
  if (!r) return std::unexpected(with_position(std::move(r.error().message), text, r.error().pointer));
  return std::move(*r);
}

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
