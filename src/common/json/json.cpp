#include "common/json/json.h"

#include <algorithm>
#include <utility>

namespace kestrova {
namespace {

// Escapes a key for a JSON pointer ("~" -> "~0", "/" -> "~1").
void append_pointer_token(std::string& path, std::string_view key) {
  path.push_back('/');
  for (char c : key) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path.push_back(c);
    }
  }
}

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
        append_pointer_token(*child_path, std::to_string(f.value->size()));
      }
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    if (child_path) {
      *child_path = f.path;
      append_pointer_token(*child_path, f.key);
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

}  // namespace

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

std::expected<void, JsonError> append_compact_json(std::string& out, const Json& value) {
  try {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(JsonError{ex.what()});
  }
  return {};
}

std::expected<std::string, JsonError> to_compact_json(const Json& value) {
  std::string out;
  out.reserve(128);
  if (auto r = append_compact_json(out, value); !r) return std::unexpected(std::move(r).error());
  return out;
}

}  // namespace kestrova
