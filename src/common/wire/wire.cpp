/*
 * Turns request lines into `Request` values and sends responses and events out as lines. A request
 * may be an object or a positional array; both forms end in `request_from_fields`, so the same
 * field rules apply to them. On the way out, a record becomes a Json value, `send_json_line`
 * serialises it, and `LineWriter` takes its lock only for the finished text.
 */
#include "common/wire/wire.h"

#include <algorithm>
#include <array>

#include "common/json/json_read.h"

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 4> kRequestKeys = {"id", "module", "method", "params"};

// A null pointer means that the field is absent. Missing fields are reported before any value is
// read, in the order id, module, method, and the first problem ends the reading.
std::expected<Request, std::string> request_from_fields(const Json* id, const Json* module, const Json* method,
                                                        const Json* params) {
  if (!id) return std::unexpected(json_read::fmt_missing("id"));
  if (!module) return std::unexpected(json_read::fmt_missing("module"));
  if (!method) return std::unexpected(json_read::fmt_missing("method"));
  Request r;
  for (auto [value, out] : {std::pair{id, &r.id}, std::pair{module, &r.module}, std::pair{method, &r.method}}) {
    auto text = json_read::read_value<std::string>(*value);
    if (!text) return std::unexpected(std::move(text).error());
    *out = std::move(*text);
  }
  // An explicit null is treated like a missing field, so handlers see one form of "no params".
  if (params && !params->is_null()) {
    if (!params->is_object()) return std::unexpected(json_read::invalid_type(*params, "a map"));
    r.params = *params;
  }
  return r;
}

}  // namespace

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return std::unexpected(std::move(parsed).error().message);
  const Json& v = parsed->value;
  if (v.is_object()) {
    // Repeats inside params are fine (last wins); one of our four keys repeated is not.
    for (const JsonDuplicate& dup : parsed->duplicates) {
      // An empty path means the outermost object. A second "id" there is refused, while an "id"
      // repeated inside params is not, nor is a repeated key the request does not use.
      if (dup.object_path.empty() &&
          std::find(kRequestKeys.begin(), kRequestKeys.end(), dup.key) != kRequestKeys.end()) {
        return std::unexpected(json_read::fmt_duplicate(dup.key));
      }
    }
    // The pointers refer into `parsed`, which lives until the return; `request_from_fields` copies
    // what it keeps.
    auto field = [&](std::string_view key) -> const Json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    return request_from_fields(field("id"), field("module"), field("method"), field("params"));
  }
  if (v.is_array()) {
    // The positions are id, module, method and optionally params, so only three or four elements
    // fit.
    if (v.size() < 3 || v.size() > 4) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct Request");
    }
    return request_from_fields(&v[0], &v[1], &v[2], v.size() == 4 ? &v[3] : nullptr);
  }
  return std::unexpected(json_read::invalid_type(v, "struct Request"));
}

Response Response::success(std::string id, Json result) {
  return Response{std::move(id), std::move(result), std::nullopt};
}

Response Response::error_of(std::string id, std::string code, std::string message) {
  return Response{std::move(id), std::nullopt, ResponseError{std::move(code), std::move(message)}};
}

Json Response::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["success"] = is_success();
  if (error) {
    Json e = Json::object();
    e["code"] = error->code;
    e["message"] = error->message;
    j["error"] = std::move(e);
  } else {
    // A successful response has a "result" key even when no value was set; it is null then.
    j["result"] = result.value_or(Json(nullptr));
  }
  return j;
}

void Response::send() const { send_json_line(stdout_writer(), to_json()); }

Json Event::to_json() const {
  Json j = Json::object();
  j["event"] = event;
  if (data) j["data"] = *data;
  return j;
}

void LineWriter::write_line(std::string_view text) {
  // Held until after the flush, so that another thread's line cannot land between the text and its
  // newline.
  std::lock_guard guard(lock_);
  // Failures (EPIPE once the reader has gone) are ignored by design.
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

LineWriter& stdout_writer() {
  // Never destroyed: detached workers may still answer while the process exits.
  static auto* writer = new LineWriter(stdout);
  return *writer;
}

void write_stdout_line(std::string_view text) { stdout_writer().write_line(text); }

void send_json_line(LineWriter& writer, const Json& record) {
  std::string text;
  text.reserve(128);
  // Serialising goes to a local string first, so a failure leaves no partial line on the stream.
  if (!append_compact_json(text, record)) return;
  writer.write_line(text);
}

void emit_event(std::string_view name, std::optional<Json> data) {
  send_json_line(stdout_writer(), Event{std::string(name), std::move(data)}.to_json());
}

namespace Responder {
void send_success(std::string_view id, Json result) {
  Response::success(std::string(id), std::move(result)).send();
}
void send_error(std::string_view id, std::string_view code, std::string_view message) {
  Response::error_of(std::string(id), std::string(code), std::string(message)).send();
}
}  // namespace Responder

}  // namespace kestrova
