#pragma once
// The daemon's wire records (one compact JSON object per line) and its single output writer.
//
// Every line the daemon writes leaves through `write_stdout_line`, which holds one process-wide
// re-entrant lock for the write and the flush, so lines from different threads never interleave.
// Records are built and serialised outside that lock.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace kestrova {

// Application to daemon. `params` is absent when the line had none or null; otherwise an object.
struct Request {
  std::string id;
  std::string module;
  std::string method;
  std::optional<Json> params;
};

// Reads one request line (already trimmed). The error text is for diagnostics only: the router answers
// every unreadable line with the same PARSE_ERROR response.
[[nodiscard]] std::expected<Request, std::string> parse_request(std::string_view line);

struct ResponseError {
  std::string code;
  std::string message;
};

struct Response {
  std::string id;
  std::optional<Json> result;  // set exactly when successful (and may hold null)
  std::optional<ResponseError> error;

  static Response success(std::string id, Json result);
  static Response error_of(std::string id, std::string code, std::string message);

  [[nodiscard]] bool is_success() const { return !error.has_value(); }
  [[nodiscard]] Json to_json() const;  // keys id, success, result | error
  void send() const;                   // through write_stdout_line; a serialisation failure drops it
};

struct Event {
  std::string event;         // "module:name"
  std::optional<Json> data;  // absent: the line has no "data" key
  [[nodiscard]] Json to_json() const;
};

// Writes whole lines to one stream under a re-entrant lock, flushing after each. Write errors are
// ignored (a closed pipe must not stop the daemon).
class LineWriter {
 public:
  explicit LineWriter(std::FILE* stream) : stream_(stream) {}
  void write_line(std::string_view text);

 private:
  std::recursive_mutex lock_;
  std::FILE* stream_;  // guarded by lock_
};

// The daemon's only writer of standard output.
void write_stdout_line(std::string_view text);
LineWriter& stdout_writer();

// Serialises `record` and writes it with `writer`; drops the line when serialisation fails.
void send_json_line(LineWriter& writer, const Json& record);

// Emits an event from any thread. `name` is "module:event"; no data leaves out the "data" key.
void emit_event(std::string_view name, std::optional<Json> data = std::nullopt);

// Used by a worker to answer a request its handler deferred; `id` was copied by the handler.
namespace Responder {
void send_success(std::string_view id, Json result);
void send_error(std::string_view id, std::string_view code, std::string_view message);
}  // namespace Responder

// The error value daemon code carries towards an error response or error event.
struct ModuleError {
  std::string message;
  std::string_view code;

  static ModuleError configuration_error(std::string message) { return {std::move(message), "CONFIGURATION_ERROR"}; }
  static ModuleError invalid_state(std::string message) { return {std::move(message), "INVALID_STATE"}; }
  static ModuleError stop_failed(std::string message) { return {std::move(message), "STOP_FAILED"}; }
  static ModuleError start_failed(std::string message) { return {std::move(message), "START_FAILED"}; }
  static ModuleError capture_error(std::string message) { return {std::move(message), "CAPTURE_ERROR"}; }
};

}  // namespace kestrova
