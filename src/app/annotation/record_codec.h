#pragma once
// Reading and writing the editor's records through one table of fields per record, so the key order, the
// required fields, the defaults and the positional (array) form all come from the same list.
//
// A record reads from an object (keys in any order, unknown keys skipped, a missing required field reported
// in declaration order after the walk) or from an array holding its fields in declaration order (trailing
// fields that are not required may be left out, surplus elements fail). Writing follows declaration order.

#include <array>
#include <bitset>
#include <cstddef>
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

namespace kestrova::record_codec {

using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

enum class Presence {
  Required,      // must be there; null is a type error
  Optional,      // absent or null read as none; none is not written
  OptionalNull,  // absent or null read as none; none is written as null
  Defaulted,     // absent keeps the record's default; null is a type error
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence = Presence::Required) {
  return {key, member, presence};
}

// Specialised per record: `static constexpr std::string_view expecting` ("struct Offset") and
// `static constexpr auto fields()` returning a tuple of `field(...)`.
template <class T>
struct RecordDef;

template <class T>
concept Record = requires {
  RecordDef<T>::fields();
};

// How one value type reads and writes. Specialised below and by callers for enumerations.
template <class T>
struct Codec {
  static Result<T> read(const Json& v) { return json_read::Reader<T>::read(v); }
  static Json write(const T& v) { return Json(v); }
};

template <>
struct Codec<std::array<double, 4>> {
  static Result<std::array<double, 4>> read(const Json& v) {
    constexpr std::string_view expecting = "an array of length 4";
    if (!v.is_array()) return std::unexpected(json_read::invalid_type(v, expecting));
    if (v.size() != 4)
      return std::unexpected(fmt::format("invalid length {}, expected {}", v.size(), expecting));
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
      auto d = json_read::Reader<double>::read(v[i]);
      if (!d) return std::unexpected(std::move(d).error());
      out[i] = *d;
    }
    return out;
  }
  static Json write(const std::array<double, 4>& v) { return Json::array({v[0], v[1], v[2], v[3]}); }
};

template <Record T>
struct Codec<T>;

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(json_read::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& item : v) {
      auto r = Codec<T>::read(item);
      if (!r) return std::unexpected(std::move(r).error());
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

namespace detail {

template <class M>
struct OptionalInner;
template <class X>
struct OptionalInner<std::optional<X>> {
  using type = X;
};

template <class R, class M>
Result<void> read_field(const Field<R, M>& f, const Json& v, R& out) {
  if (f.presence == Presence::Optional || f.presence == Presence::OptionalNull) {
    if constexpr (requires { typename OptionalInner<M>::type; }) {
      if (v.is_null()) {
        (out.*f.member).reset();
        return {};
      }
      auto r = Codec<typename OptionalInner<M>::type>::read(v);
      if (!r) return std::unexpected(std::move(r).error());
      out.*f.member = std::move(*r);
      return {};
    }
  }
  if constexpr (!requires { typename OptionalInner<M>::type; }) {
    auto r = Codec<M>::read(v);
    if (!r) return std::unexpected(std::move(r).error());
    out.*f.member = std::move(*r);
  }
  return {};
}

template <class R, class M>
void write_field(const Field<R, M>& f, const R& in, Json& object) {
  if constexpr (requires { typename OptionalInner<M>::type; }) {
    const M& value = in.*f.member;
    if (value) {
      object.emplace(std::string(f.key), Codec<typename OptionalInner<M>::type>::write(*value));
    } else if (f.presence == Presence::OptionalNull) {
      object.emplace(std::string(f.key), nullptr);
    }
  } else {
    object.emplace(std::string(f.key), Codec<M>::write(in.*f.member));
  }
}

template <class Tuple, class F, std::size_t... I>
void for_each_field(const Tuple& fields, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(fields), std::integral_constant<std::size_t, I>{}), ...);
}

template <class Tuple, class F>
void for_each_field(const Tuple& fields, F&& f) {
  for_each_field(fields, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class Tuple>
constexpr std::size_t least_positional_length(const Tuple& fields) {
  std::size_t least = 0;
  for_each_field(fields, [&](const auto& f, auto index) {
    if (f.presence == Presence::Required) least = index + 1;
  });
  return least;
}

}  // namespace detail

// Reads the fields of `out` from `v`. For an array, the first `leading` elements are not fields (a tag) and
// count in the reported length.
template <Record T>
Result<void> read_fields(const Json& v, T& out, std::size_t leading = 0) {
  constexpr auto fields = RecordDef<T>::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  Error error;
  if (v.is_object()) {
    std::bitset<count> seen;
    for (auto it = v.begin(); it != v.end() && error.empty(); ++it) {
      const std::string& key = it.key();
      bool matched = false;
      detail::for_each_field(fields, [&](const auto& f, auto index) {
        if (matched || f.key != key) return;
        matched = true;
        seen.set(index);
        if (auto r = detail::read_field(f, it.value(), out); !r) error = std::move(r).error();
      });
    }
    detail::for_each_field(fields, [&](const auto& f, auto index) {
      if (error.empty() && f.presence == Presence::Required && !seen.test(index)) {
        error = json_read::fmt_missing(f.key);
      }
    });
  } else if (v.is_array()) {
    std::size_t least = detail::least_positional_length(fields);
    std::size_t present = v.size() < leading ? 0 : v.size() - leading;
    if (present < least || present > count) {
      std::string range = least == count ? fmt::format("{}", leading + count)
                                         : fmt::format("{} to {}", leading + least, leading + count);
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(),
                                         RecordDef<T>::expecting, range));
    }
    detail::for_each_field(fields, [&](const auto& f, auto index) {
      if (!error.empty() || index >= present) return;
      if (auto r = detail::read_field(f, v[leading + index], out); !r) error = std::move(r).error();
    });
  } else {
    return std::unexpected(json_read::invalid_type(v, RecordDef<T>::expecting));
  }
  if (!error.empty()) return std::unexpected(std::move(error));
  return {};
}

template <Record T>
void write_fields(const T& in, Json& object) {
  // Room for every field up front: ordered_json's members copy their values when they reallocate,
  // because their keys are const.
  auto& members = object.get_ref<Json::object_t&>();
  members.reserve(members.size() + std::tuple_size_v<std::remove_cvref_t<decltype(RecordDef<T>::fields())>>);
  detail::for_each_field(RecordDef<T>::fields(),
                         [&](const auto& f, auto) { detail::write_field(f, in, object); });
}

template <Record T>
struct Codec<T> {
  static Result<T> read(const Json& v) {
    T out{};
    if (auto r = read_fields(v, out); !r) return std::unexpected(std::move(r).error());
    return out;
  }
  static Json write(const T& in) {
    Json out = Json::object();
    write_fields(in, out);
    return out;
  }
};

}  // namespace kestrova::record_codec
