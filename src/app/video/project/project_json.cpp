/*
 * Prints a JSON value as indented text by walking it recursively, either into one string or in
 * chunks to a writer. `Printer` appends to a buffer that the caller owns; with a writer, the
 * buffer is handed over and emptied each time it fills, and `finish` must send the rest at the
 * end. The first failure stops the walk and is passed up unchanged. Chunks already handed over by
 * then are not taken back, so the receiver may hold an incomplete text.
 */
#include "app/video/project/project_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/text/utf8.h"

namespace kestrova::project_json {

std::optional<std::string> format_project_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // The shortest round-trip digits, then laid out like this: 1e15 -> 1000000000000000.0, 1e16 -> 1e16,
  // 1e-5 -> 0.00001, 1e-6 -> 1e-6, 123.456 as it is.
  char buf[40];
  // The longest such form, "-1.7976931348623157e+308", has 24 characters, so the buffer always
  // suffices and `ec` needs no check.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  // The sign is set aside so that the layout below deals with digits only; negative zero keeps it
  // and prints as "-0.0".
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  // Takes the exponent with its sign and padding: "+15" gives 15, "-06" gives -6. The copy
  // supplies the terminating null that `atoi` needs.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  // 123.456 has the digits "123456" and exponent 2, so n = 6, k = -3 and kk = 3: three digits go
  // before the point and three after. For 1e15, k = 15 and kk = 16, the last whole number written
  // out; 1e16 has kk = 17 and takes the exponent form.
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
    // With the point after the first digit, kk - 1 is the original exponent again, now without
    // plus sign or padding: "1.25e20".
    fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
  }
  return out;
}

namespace {

// Prints into `out_`; with a writer, hands the text over whenever a chunk is full, and passes a long
// text straight through, so a file is never whole in memory.
class Printer {
 public:
  // Keeps a reference and a pointer, so the buffer and the writer must outlive the printer.
  explicit Printer(std::string& out, const TextWriter* writer = nullptr) : out_(out), writer_(writer) {}

  // Hands what is left to the writer.
  std::expected<void, std::string> finish() {
    if (!writer_ || out_.empty()) return {};
    const bool ok = (*writer_)(out_);
    // Emptied even when the write failed, so the same text is never offered twice.
    out_.clear();
    if (!ok) return std::unexpected(std::string(kWriteStopped));
    return {};
  }

  // `depth` is the level of the line the value starts on: its children are indented one level more
  // and its closing bracket returns to it.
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
      // Read as unsigned so that values above the signed 64-bit range stay intact.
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
      // Checked after every member, so many small values cannot pile up in the buffer; long texts
      // are dealt with in `put`.
      if (auto ok = flush_full(); !ok) return ok;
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
      if (auto ok = flush_full(); !ok) return ok;
    }
    newline(depth);
    out_.push_back(']');
    return {};
  }

  std::expected<void, std::string> string(std::string_view s) {
    // Checked before the first byte goes out. Runs below break only at ASCII characters, which
    // never occur inside a multi-byte UTF-8 sequence, and `put` does not split a run, so no chunk
    // ends in the middle of a character.
    if (!is_valid_utf8(s)) return std::unexpected(std::string("a text is not valid UTF-8"));
    out_.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
      // A run that needs no escape goes out as it is.
      std::size_t end = i;
      while (end < s.size() && !needs_escape(s[end])) ++end;
      if (end > i) {
        if (auto ok = put(s.substr(i, end - i)); !ok) return ok;
        i = end;
        continue;
      }
      const char c = s[i++];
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
          fmt::format_to(std::back_inserter(out_), "\\u{:04x}", static_cast<unsigned>(c));
      }
    }
    out_.push_back('"');
    return {};
  }

  // Without the cast, bytes from 0x80 up would be negative where `char` is signed, and non-ASCII
  // text would be escaped as control characters.
  static bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

  std::expected<void, std::string> flush_full() {
    if (writer_ && out_.size() >= kChunk) return finish();
    return {};
  }

  // Appends `text`; with a writer, a full chunk (or a text longer than one) is handed over at once.
  std::expected<void, std::string> put(std::string_view text) {
    if (!writer_ || out_.size() + text.size() < kChunk) {
      out_.append(text);
      return {};
    }
    // The buffer goes first to keep the text in order. With 65,000 bytes waiting, a text of 1,000
    // would reach 66,000, past the 65,536 limit: the buffer is sent and the text starts the next
    // chunk. A text of 65,536 or more goes to the writer directly.
    if (auto ok = finish(); !ok) return ok;
    if (text.size() < kChunk) {
      out_.append(text);
      return {};
    }
    if (!(*writer_)(text)) return std::unexpected(std::string(kWriteStopped));
    return {};
  }

  template <class T>
  std::expected<void, std::string> integer(T n) {
    // Both 64-bit kinds need at most 20 characters, sign included.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
    return {};
  }

  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr std::string_view kWriteStopped = "the text could not be written";

  std::string& out_;
  const TextWriter* writer_;  // none: everything stays in out_
};

}  // namespace

std::expected<std::string, std::string> print_project_json(const Json& value) {
  std::string out;
  if (auto ok = Printer(out).value(value, 0); !ok) return std::unexpected(std::move(ok).error());
  return out;
}

std::expected<void, std::string> print_project_json(const Json& value, const TextWriter& write) {
  std::string chunk;
  Printer printer(chunk, &write);
  if (auto ok = printer.value(value, 0); !ok) return ok;
  // Sends the last, partly filled chunk; without it the end of the text would be lost.
  return printer.finish();
}

}  // namespace kestrova::project_json
