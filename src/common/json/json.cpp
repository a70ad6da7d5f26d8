#include "common/json/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace kestrova {

void append_json_pointer_token(std::string& pointer, std::string_view token) {
  pointer.push_back('/');
  for (char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer.push_back(c);
    }
  }
}

namespace {

// A strict recursive-descent reader straight into the value. It accepts exactly what nlohmann's parser
// accepts (a leading UTF-8 byte order mark, integers without sign as unsigned, integers out of range as
// floating point, a float that overflows refused), but reads numbers with `std::from_chars` and builds
// containers in place, which makes large documents about twice as fast to read. A repeated key overwrites
// the value at its first position (last wins) and is recorded, so each caller decides per object level
// whether a repetition is an error.
class StrictReader {
 public:
  StrictReader(std::string_view text, ParsedJson& out)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool read() {
    if (end_ - at_ >= 3 && std::string_view(at_, 3) == "\xEF\xBB\xBF") at_ += 3;
    skip_space();
    if (!value(out_.value, 0)) return false;
    skip_space();
    if (at_ != end_) return fail("unexpected text after the value");
    return true;
  }

  std::string take_error() { return std::move(error_); }

 private:
  // How a value is reached from its parent: a key of an object, else an index of an array.
  struct Step {
    const std::string* key;
    std::size_t index;
  };

  bool fail(std::string_view what) {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* p = begin_; p < at_; ++p) {
      if (*p == '\n') {
        ++line;
        line_start = p + 1;
      }
    }
    error_ = "syntax error at line " + std::to_string(line) + ", column " +
             std::to_string(at_ - line_start + 1) + ": " + std::string(what);
    return false;
  }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) {
      return fail("invalid literal");
    }
    at_ += word.size();
    return true;
  }

  bool value(Json& into, std::size_t depth) {
    if (at_ == end_) return fail("unexpected end of input; expected a value");
    switch (*at_) {
      case '{':
        return object(into, depth);
      case '[':
        return array(into, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        into = std::move(s);
        return true;
      }
      case 't':
        into = true;
        return literal("true");
      case 'f':
        into = false;
        return literal("false");
      case 'n':
        into = nullptr;
        return literal("null");
      default:
        return number(into);
    }
  }

  bool enter(std::size_t depth) {
    if (depth >= kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    ++at_;
    skip_space();
    return true;
  }

  bool array(Json& into, std::size_t depth) {
    if (!enter(depth)) return false;
    into = Json::array();
    auto& items = into.get_ref<Json::array_t&>();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    path_.push_back(Step{nullptr, 0});
    for (;;) {
      path_.back().index = items.size();
      if (!value(items.emplace_back(), depth + 1)) return false;
      skip_space();
      if (at_ == end_) return fail("unexpected end of input; expected ',' or ']'");
      if (*at_ == ']') break;
      if (*at_ != ',') return fail("expected ',' or ']'");
      ++at_;
      skip_space();
    }
    ++at_;
    path_.pop_back();
    return true;
  }

  bool object(Json& into, std::size_t depth) {
    if (!enter(depth)) return false;
    into = Json::object();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    // Members gather here first: ordered_json's own members copy their values whenever they reallocate,
    // because their keys are const.
    std::vector<std::pair<std::string, Json>> members;
    path_.push_back(Step{nullptr, 0});
    for (;;) {
      if (at_ == end_ || *at_ != '"') return fail("expected a string as the member name");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_ == end_ || *at_ != ':') return fail("expected ':'");
      ++at_;
      skip_space();
      auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
      if (it == members.end()) {
        it = members.emplace(members.end(), std::move(key), Json());
      } else {
        out_.duplicates.push_back(JsonDuplicate{pointer(), key});
        it->second = Json();
      }
      // `members` does not move while this value is read into it.
      path_.back().key = &it->first;
      if (!value(it->second, depth + 1)) return false;
      skip_space();
      if (at_ == end_) return fail("unexpected end of input; expected ',' or '}'");
      if (*at_ == '}') break;
      if (*at_ != ',') return fail("expected ',' or '}'");
      ++at_;
      skip_space();
    }
    ++at_;
    path_.pop_back();
    auto& object = into.get_ref<Json::object_t&>();
    object.reserve(members.size());
    for (auto& [key, value] : members) object.emplace_back(std::move(key), std::move(value));
    return true;
  }

  // The JSON pointer of the container being read (the innermost step is its member being read).
  std::string pointer() const {
    std::string p;
    for (std::size_t i = 0; i + 1 < path_.size(); ++i) {
      if (path_[i].key) {
        append_json_pointer_token(p, *path_[i].key);
      } else {
        append_json_pointer_token(p, std::to_string(path_[i].index));
      }
    }
    return p;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool code_unit(std::uint32_t& unit) {
    if (end_ - at_ < 4) return fail("'\\u' must be followed by 4 hex digits");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(at_[i]);
      if (h < 0) return fail("'\\u' must be followed by 4 hex digits");
      unit = unit << 4 | static_cast<std::uint32_t>(h);
    }
    at_ += 4;
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool escape(std::string& out) {
    ++at_;  // the backslash
    if (at_ == end_) return fail("unexpected end of input in a string");
    const char c = *at_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        --at_;
        return fail("invalid escape");
    }
    std::uint32_t unit = 0;
    if (!code_unit(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a low surrogate without a high one");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u')
        return fail("a high surrogate without a low one");
      at_ += 2;
      if (!code_unit(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without a low one");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // Length of the well-formed UTF-8 sequence starting at `p` (a byte of 0x80 or more), or 0.
  std::size_t utf8_length(const char* p) const {
    const auto byte = [&](std::ptrdiff_t i) -> unsigned {
      return p + i < end_ ? static_cast<unsigned char>(p[i]) : 0u;
    };
    const auto tail = [&](std::ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
      const unsigned b = byte(i);
      return b >= lo && b <= hi;
    };
    const unsigned b0 = byte(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) return tail(1) ? 2 : 0;
    if (b0 == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return tail(1) && tail(2) ? 3 : 0;
    if (b0 == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    if (b0 == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (b0 == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      const char* run = at_;
      while (at_ != end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++at_;
          continue;
        }
        const std::size_t n = utf8_length(at_);
        if (n == 0) {
          out.append(run, at_);
          return fail("invalid UTF-8 in a string");
        }
        at_ += n;
      }
      out.append(run, at_);
      if (at_ == end_) return fail("unexpected end of input in a string");
      if (*at_ == '"') {
        ++at_;
        return true;
      }
      if (*at_ == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      return fail("a control character must be escaped in a string");
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // A number beyond a double's range: as close to zero as a double gets when too small, infinite when too
  // large, with its sign.
  static double out_of_range_double(const char* start, const char* end) {
    long double wide = 0;
    bool large = false;
    if (std::from_chars(start, end, wide).ec == std::errc{}) {
      if (std::fabs(wide) <= std::numeric_limits<double>::max()) return static_cast<double>(wide);
      large = true;
    } else {
      const char* e = std::find_if(start, end, [](char c) { return c == 'e' || c == 'E'; });
      large = e == end || e + 1 == end || e[1] != '-';
    }
    const double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    return *start == '-' ? -magnitude : magnitude;
  }

  bool number(Json& into) {
    const char* start = at_;
    const char* p = at_;
    if (p != end_ && *p == '-') ++p;
    if (p == end_ || !digit(*p)) return fail("invalid literal");
    if (*p == '0') {
      ++p;
    } else {
      while (p != end_ && digit(*p)) ++p;
    }
    bool whole = true;
    if (p != end_ && *p == '.') {
      whole = false;
      ++p;
      if (p == end_ || !digit(*p)) {
        at_ = p;
        return fail("invalid number; expected a digit after '.'");
      }
      while (p != end_ && digit(*p)) ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      whole = false;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !digit(*p)) {
        at_ = p;
        return fail("invalid number; expected a digit in the exponent");
      }
      while (p != end_ && digit(*p)) ++p;
    }
    at_ = p;
    if (whole) {
      if (*start == '-') {
        std::int64_t v = 0;
        if (std::from_chars(start, p, v).ec == std::errc{}) {
          into = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, p, v).ec == std::errc{}) {
          into = v;
          return true;
        }
      }
      // Out of range for an integer: read as floating point, as nlohmann does.
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(start, p, v);
    if (ec == std::errc::result_out_of_range) v = out_of_range_double(start, p);
    if (!std::isfinite(v)) {
      at_ = start;
      return fail("number overflow parsing '" + std::string(start, p) + "'");
    }
    into = v;
    return true;
  }

  const char* begin_;
  const char* at_;
  const char* end_;
  ParsedJson& out_;
  std::vector<Step> path_;
  std::string error_;
};

// A char iterator that publishes how far the parser has read, so a SAX handler can tell where it is.
class TrackedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator() = default;
  TrackedIterator(const char* at, const char** mark) : at_(at), mark_(mark) {}

  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    ++at_;
    if (mark_) *mark_ = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** mark_ = nullptr;
};

// Walks the SAX events with the JSON pointer of every value and stops at the wanted one.
class ValueLocator : public nlohmann::json_sax<Json> {
 public:
  ValueLocator(std::string_view target, std::size_t occurrence, const char** mark)
      : target_(target), occurrence_(occurrence), mark_(mark) {}

  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(true); }
  bool number_unsigned(number_unsigned_t) override { return scalar(true); }
  bool number_float(number_float_t, const string_t&) override { return scalar(true); }
  bool string(string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    stack_.back().key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Bytes read up to and including the value's last character, when found.
  [[nodiscard]] std::optional<const char*> found() const { return found_; }

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
    std::size_t parent_length;  // length of `path_` before this container was entered
  };

  // Appends this value's token to `path_`; returns whether it is the one wanted.
  bool enter() {
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.array) {
        append_json_pointer_token(path_, std::to_string(f.index++));
      } else {
        append_json_pointer_token(path_, f.key);
      }
    }
    return path_ == target_ && seen_++ == occurrence_;
  }

  bool scalar(bool number) {
    std::size_t before = path_.size();
    if (enter()) {
      // The lexer reads one character past a number before it knows the number has ended.
      const char* end = *mark_;
      if (number && !std::string_view("0123456789.eE+-").contains(end[-1])) --end;
      found_ = end;
      return false;
    }
    path_.resize(before);
    return true;
  }

  bool open(bool array) {
    std::size_t before = path_.size();
    if (enter()) {
      found_ = *mark_;
      return false;
    }
    stack_.push_back(Frame{array, 0, {}, before});
    return true;
  }

  bool close() {
    path_.resize(stack_.back().parent_length);
    stack_.pop_back();
    return true;
  }

  std::string_view target_;
  std::size_t occurrence_;
  std::size_t seen_ = 0;
  const char** mark_;
  std::string path_;
  std::vector<Frame> stack_;
  std::optional<const char*> found_;
};

}  // namespace

std::optional<JsonTextPosition> json_value_position(std::string_view text, std::string_view pointer,
                                                    std::size_t occurrence) {
  const char* mark = text.data();
  ValueLocator locator(pointer, occurrence, &mark);
  try {
    Json::sax_parse(TrackedIterator(text.data(), &mark), TrackedIterator(text.data() + text.size(), nullptr),
                    &locator, Json::input_format_t::json, false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  auto end = locator.found();
  if (!end) return std::nullopt;
  std::string_view before = text.substr(0, static_cast<std::size_t>(*end - text.data()));
  JsonTextPosition pos;
  pos.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t line_start = before.rfind('\n');
  pos.column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  return pos;
}

bool ParsedJson::has_duplicate_in(std::string_view object_path) const {
  return first_duplicate_in(object_path) != nullptr;
}

const JsonDuplicate* ParsedJson::first_duplicate_in(std::string_view object_path) const {
  auto it = std::find_if(duplicates.begin(), duplicates.end(),
                         [&](const JsonDuplicate& d) { return d.object_path == object_path; });
  return it == duplicates.end() ? nullptr : &*it;
}

std::expected<ParsedJson, JsonError> parse_json(std::string_view text) {
  ParsedJson out;
  StrictReader reader(text, out);
  if (!reader.read()) return std::unexpected(JsonError{reader.take_error()});
  return out;
}

namespace {

// Our own walk over the tree so that doubles go out in their shortest round-trip form: nlohmann's Grisu2
// output is not always the shortest (6485.0592338122005 for 6485.059233812201). Everything else is written
// exactly as nlohmann writes it; strings with anything to escape are handed to nlohmann's own escaping.
// Output gathers in a small buffer first: a document of a million numbers is mostly short appends.
class Writer {
 public:
  Writer(std::string& out, int indent, nlohmann::json::error_handler_t handler)
      : out_(out), indent_(indent), handler_(handler) {}

  // Writes `v`; `finish` then hands over what is still buffered.
  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object:
        return object(v, depth);
      case Json::value_t::array:
        return array(v, depth);
      case Json::value_t::string:
        return string(v.get_ref<const std::string&>());
      case Json::value_t::number_float:
        return number(v.get<double>());
      case Json::value_t::number_integer:
        return integer(v.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return integer(v.get<std::uint64_t>());
      case Json::value_t::boolean:
        return put(v.get<bool>() ? "true" : "false");
      case Json::value_t::null:
        return put("null");
      default:
        return put(v.dump(-1, ' ', false, handler_));
    }
  }

  void finish() {
    out_.append(buf_.data(), used_);
    used_ = 0;
  }

 private:
  bool pretty() const { return indent_ >= 0; }

  // Room for `n` more bytes in the buffer.
  char* room(std::size_t n) {
    if (buf_.size() - used_ < n) finish();
    return buf_.data() + used_;
  }

  void put(char c) { *room(1) = c, ++used_; }

  void put(std::string_view text) {
    if (text.size() > buf_.size() / 2) {
      finish();
      out_ += text;
      return;
    }
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }

  void newline(int depth) {
    put('\n');
    for (auto n = static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent_); n > 0; --n) put(' ');
  }

  void object(const Json& v, int depth) {
    if (v.empty()) return put("{}");
    put('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) put(',');
      first = false;
      if (pretty()) newline(depth + 1);
      string(it.key());
      put(pretty() ? ": " : ":");
      value(it.value(), depth + 1);
    }
    if (pretty()) newline(depth);
    put('}');
  }

  void array(const Json& v, int depth) {
    if (v.empty()) return put("[]");
    put('[');
    bool first = true;
    for (const Json& item : v) {
      if (!first) put(',');
      first = false;
      if (pretty()) newline(depth + 1);
      value(item, depth + 1);
    }
    if (pretty()) newline(depth);
    put(']');
  }

  void string(const std::string& s) {
    bool plain = std::all_of(s.begin(), s.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
      put('"');
      put(s);
      put('"');
      return;
    }
    put(Json(s).dump(-1, ' ', false, handler_));
  }

  // Doubles: the shortest form that reads back to the same double, a whole number with ".0" (4.0), a value
  // that is not finite as null.
  void number(double v) {
    if (!std::isfinite(v)) return put("null");
    char* at = room(kNumberRoom);
    char* end = std::to_chars(at, at + kNumberRoom, v).ptr;
    // A whole number keeps a fraction, so it reads back as a floating-point number.
    if (std::find_if(at, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      *end++ = '.';
      *end++ = '0';
    }
    used_ += static_cast<std::size_t>(end - at);
  }

  template <class T>
  void integer(T n) {
    char* at = room(kNumberRoom);
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kNumberRoom, n).ptr - at);
  }

  static constexpr std::size_t kNumberRoom = 32;  // the longest double is 24 characters, with ".0" 26

  std::string& out_;
  int indent_;
  nlohmann::json::error_handler_t handler_;
  std::array<char, 16384> buf_;
  std::size_t used_ = 0;
};

}  // namespace

std::expected<void, JsonError> append_compact_json(std::string& out, const Json& value) {
  std::size_t before = out.size();
  try {
    Writer writer(out, -1, nlohmann::json::error_handler_t::strict);
    writer.value(value, 0);
    writer.finish();
  } catch (const nlohmann::json::exception& ex) {
    out.resize(before);
    return std::unexpected(JsonError{ex.what()});
  }
  return {};
}

std::string to_pretty_json(const Json& value, int indent) {
  std::string out;
  Writer writer(out, indent, nlohmann::json::error_handler_t::replace);
  writer.value(value, 0);
  writer.finish();
  return out;
}

std::expected<std::string, JsonError> to_compact_json(const Json& value) {
  std::string out;
  out.reserve(128);
  if (auto r = append_compact_json(out, value); !r) return std::unexpected(std::move(r).error());
  return out;
}

}  // namespace kestrova
