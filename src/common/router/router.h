#pragma once
// The daemon's router: owns the registered modules, answers the built-in "system" module itself, hands
// every other request to the module of that name and writes the answer, unless the module deferred it.
//
// Thread: only the request-loop thread calls `dispatch` (and so `name` and `handle`). A handler must not
// block; long work runs on a worker that answers later through Responder.

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.h"
#include "common/wire/wire.h"

namespace kestrova {

struct HandlerError {
  std::string code;
  std::string message;
};

struct DeferredAnswer {};

// What a handler gives back: a result (sent as success), an error, or deferred (a worker answers
// exactly once under the request's id).
class HandlerOutcome {
 public:
  static HandlerOutcome result(Json value) { return HandlerOutcome(std::move(value)); }
  static HandlerOutcome error(std::string code, std::string message) {
    return HandlerOutcome(HandlerError{std::move(code), std::move(message)});
  }
  static HandlerOutcome deferred() { return HandlerOutcome(DeferredAnswer{}); }

  [[nodiscard]] const Json* result_value() const { return std::get_if<Json>(&v_); }
  [[nodiscard]] const HandlerError* error_value() const { return std::get_if<HandlerError>(&v_); }
  [[nodiscard]] bool is_deferred() const { return std::holds_alternative<DeferredAnswer>(v_); }

 private:
  template <class T>
  explicit HandlerOutcome(T v) : v_(std::move(v)) {}
  std::variant<Json, HandlerError, DeferredAnswer> v_;
};

class DaemonModule {
 public:
  virtual ~DaemonModule() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  virtual HandlerOutcome handle(const Request& request) = 0;
};

// "METHOD_NOT_FOUND", "Unknown method: {}": what every module answers for a method it does not know.
HandlerOutcome unknown_method_error(std::string_view method);

// The fifteen module names the daemon must register (order plays no part in the check).
inline constexpr std::array<std::string_view, 15> kDaemonModuleContract = {
    "camera-preview", "desktop-helper",    "desktop-wallpaper", "freeze-screen",   "media-devices",
    "ocr",            "print",             "qrcode",            "recording-control", "recording-overlay",
    "screenshot",     "screen-recorder",   "scroll-capture",    "timer-control",   "window-selector"};

struct ContractMismatch {
  std::vector<std::string> expected;  // sorted
  std::vector<std::string> got;       // sorted
  // "daemon modules do not match the contract: expected [...], got [...]"
  [[nodiscard]] std::string message() const;
};

using RouteHook = void (*)(std::string_view module, std::string_view method);

class Router {
 public:
  // Answers go to `writer` (the daemon's standard output unless a test gives another).
  explicit Router(LineWriter& writer = stdout_writer()) : writer_(writer) {}
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  // Releases the modules in registration order.
  ~Router();

  void register_module(std::unique_ptr<DaemonModule> module);
  void set_route_hook(RouteHook hook) { route_hook_ = hook; }
  [[nodiscard]] std::vector<std::string> module_names() const;
  [[nodiscard]] std::expected<void, ContractMismatch> check_contract() const;

  struct Dispatched {
    bool quit = false;  // the request was the system module's "quit" (its answer is written)
  };
  Dispatched dispatch(const Request& request);

  // The answer to a line that could not be read as a request.
  void send_parse_error();

 private:
  void send(const Response& response);
  Json system_result(const Request& request, bool& quit, std::optional<HandlerError>& error) const;

  LineWriter& writer_;
  std::vector<std::unique_ptr<DaemonModule>> modules_;  // registration order
  RouteHook route_hook_ = nullptr;
};

}  // namespace kestrova
