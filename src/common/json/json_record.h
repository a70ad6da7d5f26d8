#pragma once
// The field tables of the JSON layer: every record we read or write as a JSON object (the settings file,
// the annotation document, the project files) lists its keys once, in file order, in a `Table<R>`, and
// reading, writing and the error path all walk that table.
//
//   template <>
//   struct Table<Offset> {
//     static constexpr std::string_view expecting = "struct Offset";  // "invalid type: ..., expected {}"
//     static constexpr auto fields = std::tuple{field("x", &Offset::x, Required), field("y", &Offset::y)};
//     static constexpr bool positional = true;  // optional: also read from an array, below
//     static Offset present_base();             // optional: what a present object starts from (else R{})
//   };
//
// Each field is one of the `Presence` kinds below. Reading an object takes its keys in any order and skips
// unknown ones; the first value that fails stops the read, then the first required key that is missing (in
// table order) fails it. A positional table also reads from an array of its values in table order: the
// fields after the last required one may be left out, surplus elements fail. Any other JSON value fails.
// Writing gives an object with the keys in table order. Values read and write through `Codec<T>`: the
// scalars as `json_read` reads them (its messages), lists, fixed-size arrays, any JSON value (`Json`), the
// records with a table, and whatever a caller specialises (enumerations, tagged variants).
//
// A failed read carries the reader's message and the JSON pointer of the value that failed (of the object,
// for a missing key); `read_json_text` turns the pointer into a line and column. Numbers are written as
// they are: a non-finite double stays in the tree, and what becomes of it is the file format's business.
//
// Any thread; no shared state.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/json/json_read.h"

namespace kestrova::json_record {

struct ReadError {
  std::string message;  // the reader's text: "missing field `id`", "invalid type: null, expected f64"
  std::string pointer;  // JSON pointer of the value that failed, from the value being read
};

template <class T>
using Read = std::expected<T, ReadError>;

// A failure of the value being read itself (an empty pointer).
[[nodiscard]] ReadError fail(std::string message);
// `error` seen from the enclosing value: `token` (the key or index it was read under) goes in front of its
// pointer. The pointer grows only on the way out, so a read that succeeds builds no paths.
[[nodiscard]] ReadError inside(ReadError error, std::string_view token);

// How a key is present in the text.
enum class Presence : std::uint8_t {
  Required,      // absent fails the read ("missing field `key`")
  Defaulted,     // absent keeps the record's value
  OptionalNull,  // std::optional: absent keeps the record's value, null reads as none, none writes null
  OmitEmpty,     // std::optional: as OptionalNull, but none is left out of the object
};
// Tables name the presence of each key; they read better without the type's name on every line.
using enum Presence;

template <class T>
struct Codec;

template <class M>
struct OptionalValue {
  static constexpr bool kOptional = false;
  using type = M;
};
template <class T>
struct OptionalValue<std::optional<T>> {
  static constexpr bool kOptional = true;
  using type = T;
};

// One key of a table. `C` reads and writes the value (the inner value of an optional member).
template <class R, class M, class C>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
};

// A field whose value goes through `Codec<value type>`, or through `C` when one is given. The kinds for a
// std::optional member are OptionalNull and OmitEmpty, for any other member Required and Defaulted; a
// table that mixes them up does not compile (its constant evaluation throws).
template <class C = void, class R, class M>
constexpr auto field(std::string_view key, M R::*member, Presence presence = Defaulted) {
  using Value = typename OptionalValue<M>::type;
  using UsedCodec = std::conditional_t<std::is_void_v<C>, Codec<Value>, C>;
  const bool optional_kind = presence == OptionalNull || presence == OmitEmpty;
  if (OptionalValue<M>::kOptional != optional_kind) {
    throw "OptionalNull and OmitEmpty are for std::optional members, Required and Defaulted for others";
  }
  return Field<R, M, UsedCodec>{key, member, presence};
}

// Specialised per record, as above.
template <class R>
struct Table;

template <class R>
concept Tabled = requires {
  Table<R>::fields;
};

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Table<R>::fields)>>;
}

// Calls `f(field)` for each field of R's table, in table order.
template <Tabled R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, Table<R>::fields);
}

namespace detail {

template <Tabled R, class F, std::size_t... I>
constexpr void for_each_indexed(F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(Table<R>::fields), I), ...);
}

// Calls `f(field, index)` for each field of R's table.
template <Tabled R, class F>
constexpr void for_each_indexed(F&& f) {
  for_each_indexed<R>(std::forward<F>(f), std::make_index_sequence<field_count<R>()>{});
}

// Calls `f(field, index)` for the fields of R's table until one returns true; whether one did.
template <Tabled R, class F, std::size_t... I>
constexpr bool any_field(F&& f, std::index_sequence<I...>) {
  return (f(std::get<I>(Table<R>::fields), I) || ...);
}

template <Tabled R, class F>
constexpr bool any_field(F&& f) {
  return any_field<R>(std::forward<F>(f), std::make_index_sequence<field_count<R>()>{});
}

template <Tabled R>
constexpr bool positional() {
  if constexpr (requires { Table<R>::positional; }) {
    return Table<R>::positional;
  } else {
    return false;
  }
}

// How many values an array must hold at least: up to the last required field.
template <Tabled R>
constexpr std::size_t least_positional_length() {
  std::size_t least = 0;
  for_each_indexed<R>([&](const auto& f, std::size_t index) {
    if (f.presence == Required) least = index + 1;
  });
  return least;
}

template <class R, class M, class C>
Read<void> read_field(const Field<R, M, C>& f, const Json& v, R& out) {
  if constexpr (OptionalValue<M>::kOptional) {
    if (v.is_null()) {
      (out.*f.member).reset();
      return {};
    }
  }
  auto r = C::read(v);
  if (!r) return std::unexpected(std::move(r).error());
  out.*f.member = std::move(*r);
  return {};
}

template <class R, class M, class C>
void write_field(const Field<R, M, C>& f, const R& in, Json::object_t& members) {
  const M& value = in.*f.member;
  // The keys are unique by construction, so they go straight into the ordered map's storage.
  if constexpr (OptionalValue<M>::kOptional) {
    if (value) {
      members.emplace_back(std::string(f.key), C::write(*value));
    } else if (f.presence == OptionalNull) {
      members.emplace_back(std::string(f.key), Json(nullptr));
    }
  } else {
    members.emplace_back(std::string(f.key), C::write(value));
  }
}

template <Tabled R>
Read<void> read_object(const Json& v, R& out) {
  constexpr bool any_required = least_positional_length<R>() > 0;
  std::bitset<field_count<R>()> seen;
  std::optional<ReadError> error;
  for (auto it = v.begin(); it != v.end() && !error; ++it) {
    const std::string& key = it.key();
    any_field<R>([&](const auto& f, std::size_t index) {
      if (f.key != key) return false;
      if constexpr (any_required) seen.set(index);
      if (auto r = read_field(f, it.value(), out); !r) error = inside(std::move(r).error(), key);
      return true;
    });
  }
  if (error) return std::unexpected(std::move(*error));
  if constexpr (any_required) {
    std::optional<std::string_view> missing;
    any_field<R>([&](const auto& f, std::size_t index) {
      if (f.presence == Required && !seen.test(index)) missing = f.key;
      return missing.has_value();
    });
    if (missing) return std::unexpected(fail(json_read::fmt_missing(*missing)));
  }
  return {};
}

template <Tabled R>
Read<void> read_array(const Json& v, R& out, std::size_t leading) {
  constexpr std::size_t count = field_count<R>();
  constexpr std::size_t least = least_positional_length<R>();
  const std::size_t present = v.size() < leading ? 0 : v.size() - leading;
  if (present < least || present > count) {
    std::string range = least == count ? fmt::format("{}", leading + count)
                                       : fmt::format("{} to {}", leading + least, leading + count);
    return std::unexpected(fail(fmt::format("invalid length {}, expected {} with {} elements", v.size(),
                                            Table<R>::expecting, range)));
  }
  std::optional<ReadError> error;
  for_each_indexed<R>([&](const auto& f, std::size_t index) {
    if (error || index >= present) return;
    if (auto r = read_field(f, v[leading + index], out); !r) {
      error = inside(std::move(r).error(), std::to_string(leading + index));
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace detail

// Reads the fields of R from `v` into `out`, which holds what absent fields keep. For an array, the first
// `leading` elements are not fields (a tag read by the caller) but count in the length a message reports.
template <Tabled R>
Read<void> read_fields(const Json& v, R& out, std::size_t leading = 0) {
  if (v.is_object()) return detail::read_object(v, out);
  if constexpr (detail::positional<R>()) {
    if (v.is_array()) return detail::read_array(v, out, leading);
  }
  return std::unexpected(fail(json_read::invalid_type(v, Table<R>::expecting)));
}

// Reads R's fields from the object `v` (the caller checks that it is one) in table order, each key looked
// up in turn: the first field that fails, by its value or as a missing required key, fails the read, so the
// message names the same field whatever order the keys came in (the daemon's request parameters). Unknown
// keys are skipped.
template <Tabled R>
Read<void> read_fields_in_order(const Json& v, R& out) {
  std::optional<ReadError> error;
  detail::any_field<R>([&](const auto& f, std::size_t /*index*/) {
    if (const auto it = v.find(f.key); it == v.end()) {
      if (f.presence == Required) error = fail(json_read::fmt_missing(f.key));
    } else if (auto r = detail::read_field(f, *it, out); !r) {
      error = inside(std::move(r).error(), f.key);
    }
    return error.has_value();
  });
  if (error) return std::unexpected(std::move(*error));
  return {};
}

// Appends R's keys, in table order, to the object `object`.
template <Tabled R>
void write_fields(const R& in, Json& object) {
  auto& members = object.get_ref<Json::object_t&>();
  // Room for every field up front: ordered_json's members copy their values when they reallocate,
  // because their keys are const.
  members.reserve(members.size() + field_count<R>());
  for_each_field<R>([&](const auto& f) { detail::write_field(f, in, members); });
}

// ---------------------------------------------------------------------------------------------------
// Value codecs: `static Read<T> read(const Json&)` and `static Json write(const T&)`.

// Scalars (booleans, integers of every width, doubles, texts), read by `json_read` for its messages.
template <class T>
struct Codec {
  static Read<T> read(const Json& v) {
    auto r = json_read::read_value<T>(v);
    if (!r) return std::unexpected(fail(std::move(r).error()));
    return std::move(*r);
  }
  static Json write(const T& v) { return Json(v); }
};

// Any JSON value, kept as it was read.
template <>
struct Codec<Json> {
  static Read<Json> read(const Json& v) { return v; }
  static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(fail(json_read::invalid_type(v, "a sequence")));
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
    auto& items = out.get_ref<Json::array_t&>();
    if constexpr (std::is_arithmetic_v<T>) {
      items.assign(v.begin(), v.end());  // a pen stroke's points: built in place
    } else {
      items.reserve(v.size());
      for (const T& item : v) items.push_back(Codec<T>::write(item));
    }
    return out;
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Read<std::array<T, N>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(fail(json_read::invalid_type(v, expecting())));
    if (v.size() != N) {
      return std::unexpected(fail(fmt::format("invalid length {}, expected {}", v.size(), expecting())));
    }
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = Codec<T>::read(v[i]);
      if (!r) return std::unexpected(inside(std::move(r).error(), std::to_string(i)));
      out[i] = std::move(*r);
    }
    return out;
  }
  static Json write(const std::array<T, N>& v) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(N);
    for (const T& item : v) items.push_back(Codec<T>::write(item));
    return out;
  }

 private:
  static std::string expecting() { return fmt::format("an array of length {}", N); }
};

// Records with a table.
template <Tabled R>
struct Codec<R> {
  static Read<R> read(const Json& v) {
    R out = base();
    if (auto r = read_fields(v, out); !r) return std::unexpected(std::move(r).error());
    return out;
  }
  static Json write(const R& in) {
    Json out = Json::object();
    write_fields(in, out);
    return out;
  }

 private:
  static R base() {
    if constexpr (requires { Table<R>::present_base(); }) {
      return Table<R>::present_base();
    } else {
      return R{};
    }
  }
};

template <class T>
Read<T> read_value(const Json& v) {
  return Codec<T>::read(v);
}

template <class T>
Json write_value(const T& v) {
  return Codec<T>::write(v);
}

// ---------------------------------------------------------------------------------------------------
// Whole files.

// Parses one file's text: broken JSON, trailing text and a repeated key anywhere (even inside a value that
// is skipped: it makes the file ambiguous) fail it, the repetition with its line and column.
[[nodiscard]] std::expected<ParsedJson, std::string> parse_strict(std::string_view text);

// `message` followed by " at line {} column {}" of the value at `pointer` in `text`, when there is one.
[[nodiscard]] std::string with_position(std::string message, std::string_view text, std::string_view pointer);

// Reads a whole file's text as one T; every failure is a message with its line and column.
template <class T>
std::expected<T, std::string> read_json_text(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  auto r = Codec<T>::read(parsed->value);
  if (!r) return std::unexpected(with_position(std::move(r.error().message), text, r.error().pointer));
  return std::move(*r);
}

}  // namespace kestrova::json_record
