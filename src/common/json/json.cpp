#include "common/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// Builds the value like nlohmann's own DOM parser, but overwrites a repeated key (last wins) and
// records it, so each caller decides per object level whether a repetition is an error.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(ParsedJson& out) : out_(out) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.value->contains(k)) {
      out_.duplicates.push_back(JsonDuplicate{f.path, k});
    }
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  std::string take_error() { return std::move(error_); }

 private:
  struct Frame {
    Json* value;
    std::string path;  // JSON pointer of this container
    std::string key;   // pending key when the container is an object
  };

  // Places `v` into the current container (or as the root) and returns where it now lives.
  Json* place(Json&& v, std::string* child_path) {
    if (stack_.empty()) {
      out_.value = std::move(v);
      if (child_path) child_path->clear();
      return &out_.value;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      if (child_path) {
        *child_path = f.path;
        append_json_pointer_token(*child_path, std::to_string(f.value->size()));
      }
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    if (child_path) {
      *child_path = f.path;
      append_json_pointer_token(*child_path, f.key);
    }
    Json& slot = (*f.value)[f.key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v), nullptr);
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    std::string path;
    Json* slot = place(std::move(container), &path);
    stack_.push_back(Frame{slot, std::move(path), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  ParsedJson& out_;
  std::vector<Frame> stack_;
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
  StrictBuilder builder(out);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(JsonError{ex.what()});
  }
  if (!ok) return std::unexpected(JsonError{builder.take_error()});
  return out;
}

namespace {

// Doubles: the shortest form that reads back to the same double, a whole number with ".0" (4.0), a value
// that is not finite as null.
void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // A whole number keeps a fraction, so it reads back as a floating-point number.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// Our own walk over the tree so that doubles go out in their shortest round-trip form: nlohmann's Grisu2
// output is not always the shortest (6485.0592338122005 for 6485.059233812201). Everything else is written
// exactly as nlohmann writes it; strings with anything to escape are handed to nlohmann's own escaping.
class Writer {
 public:
  Writer(std::string& out, int indent, nlohmann::json::error_handler_t handler)
      : out_(out), indent_(indent), handler_(handler) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object:
        return object(v, depth);
      case Json::value_t::array:
        return array(v, depth);
      case Json::value_t::string:
        return string(v.get_ref<const std::string&>());
      case Json::value_t::number_float:
        return append_json_double(out_, v.get<double>());
      case Json::value_t::number_integer:
        return integer(v.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return integer(v.get<std::uint64_t>());
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::null:
        out_ += "null";
        return;
      default:
        out_ += v.dump(-1, ' ', false, handler_);
        return;
    }
  }

 private:
  bool pretty() const { return indent_ >= 0; }

  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent_), ' ');
  }

  void object(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_.push_back(',');
      first = false;
      if (pretty()) newline(depth + 1);
      string(it.key());
      out_ += pretty() ? ": " : ":";
      value(it.value(), depth + 1);
    }
    if (pretty()) newline(depth);
    out_.push_back('}');
  }

  void array(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const Json& item : v) {
      if (!first) out_.push_back(',');
      first = false;
      if (pretty()) newline(depth + 1);
      value(item, depth + 1);
    }
    if (pretty()) newline(depth);
    out_.push_back(']');
  }

  void string(const std::string& s) {
    bool plain = std::all_of(s.begin(), s.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
      out_.push_back('"');
      out_ += s;
      out_.push_back('"');
      return;
    }
    out_ += Json(s).dump(-1, ' ', false, handler_);
  }

  template <class T>
  void integer(T n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
  }

  std::string& out_;
  int indent_;
  nlohmann::json::error_handler_t handler_;
};

}  // namespace

std::expected<void, JsonError> append_compact_json(std::string& out, const Json& value) {
  std::size_t before = out.size();
  try {
    Writer(out, -1, nlohmann::json::error_handler_t::strict).value(value, 0);
  } catch (const nlohmann::json::exception& ex) {
    out.resize(before);
    return std::unexpected(JsonError{ex.what()});
  }
  return {};
}

std::string to_pretty_json(const Json& value, int indent) {
  std::string out;
  Writer(out, indent, nlohmann::json::error_handler_t::replace).value(value, 0);
  return out;
}

std::expected<std::string, JsonError> to_compact_json(const Json& value) {
  std::string out;
  out.reserve(128);
  if (auto r = append_compact_json(out, value); !r) return std::unexpected(std::move(r).error());
  return out;
}

}  // namespace kestrova
