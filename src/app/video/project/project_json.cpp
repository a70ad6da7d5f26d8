#include "app/video/project/project_json.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/text/utf8.h"

namespace kestrova::project_json {

ReadError inside(ReadError error, std::string_view token) {
  std::string prefix;
  append_json_pointer_token(prefix, token);
  error.pointer.insert(0, prefix);
  return error;
}

ReadError not_a_struct(const Json& v, std::string_view name) {
  return ReadError{json_read::invalid_type(v, fmt::format("struct {}", name)), {}};
}

std::string with_position(std::string message, std::string_view text, std::string_view pointer) {
  if (auto pos = json_value_position(text, pointer)) {
    fmt::format_to(std::back_inserter(message), " at line {} column {}", pos->line, pos->column);
  }
  return message;
}

std::expected<ParsedJson, std::string> parse_strict(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed).error().message);
  // A repeated key anywhere makes the file ambiguous, even inside a value that is skipped.
  if (!parsed->duplicates.empty()) {
    const JsonDuplicate& first = parsed->duplicates.front();
    std::string pointer = first.object_path;
    append_json_pointer_token(pointer, first.key);
    std::string message = json_read::fmt_duplicate(first.key);
    if (auto pos = json_value_position(text, pointer, 1)) {
      fmt::format_to(std::back_inserter(message), " at line {} column {}", pos->line, pos->column);
    }
    return std::unexpected(std::move(message));
  }
  return std::move(*parsed);
}

std::optional<std::string> format_project_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // The shortest round-trip digits, then laid out like this: 1e15 -> 1000000000000000.0, 1e16 -> 1e16,
  // 1e-5 -> 0.00001, 1e-6 -> 1e-6, 123.456 as it is.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  const int k = exponent - (n - 1);  // power of ten of the last digit
  const int kk = n + k;              // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
  }
  return out;
}

namespace {

class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  std::expected<void, std::string> value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object:
        return members(v, depth);
      case Json::value_t::array:
        return elements(v, depth);
      case Json::value_t::string:
        return string(v.get_ref<const std::string&>());
      case Json::value_t::number_float: {
        auto text = format_project_number(v.get<double>());
        if (!text) {
          return std::unexpected(
              fmt::format("a number is not finite ({})", std::isnan(v.get<double>()) ? "NaN" : "infinity"));
        }
        out_ += *text;
        return {};
      }
      case Json::value_t::number_integer:
        return integer(v.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return integer(v.get<std::uint64_t>());
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return {};
      case Json::value_t::null:
        out_ += "null";
        return {};
      default:
        return std::unexpected(std::string("a value has no JSON form"));
    }
  }

 private:
  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  std::expected<void, std::string> members(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return {};
    }
    out_.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      if (auto ok = string(it.key()); !ok) return ok;
      out_ += ": ";
      if (auto ok = value(it.value(), depth + 1); !ok) return ok;
    }
    newline(depth);
    out_.push_back('}');
    return {};
  }

  std::expected<void, std::string> elements(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return {};
    }
    out_.push_back('[');
    bool first = true;
    for (const Json& item : v) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      if (auto ok = value(item, depth + 1); !ok) return ok;
    }
    newline(depth);
    out_.push_back(']');
    return {};
  }

  std::expected<void, std::string> string(std::string_view s) {
    if (!is_valid_utf8(s)) return std::unexpected(std::string("a text is not valid UTF-8"));
    out_.push_back('"');
    for (char c : s) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            fmt::format_to(std::back_inserter(out_), "\\u{:04x}", static_cast<unsigned>(c));
          } else {
            out_.push_back(c);
          }
      }
    }
    out_.push_back('"');
    return {};
  }

  template <class T>
  std::expected<void, std::string> integer(T n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
    return {};
  }

  std::string& out_;
};

}  // namespace

std::expected<std::string, std::string> print_project_json(const Json& value) {
  std::string out;
  if (auto ok = Printer(out).value(value, 0); !ok) return std::unexpected(std::move(ok).error());
  return out;
}

}  // namespace kestrova::project_json
