/*
 * Carries a request to the module that bears its name and writes the answer as a JSON line.
 * Modules must be registered before dispatch can find them, and check_contract compares their
 * names with the fixed list. Requests for "system" are answered from system_result, the others
 * from the outcome their handler returns, and both go out through send. The quit flag goes back to
 * the caller in the result of dispatch.
 */
#include "common/router/router.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrova {

HandlerOutcome unknown_method_error(std::string_view method) {
  return HandlerOutcome::error("METHOD_NOT_FOUND", fmt::format("Unknown method: {}", method));
}

std::string ContractMismatch::message() const {
  // An empty list gives [], and the names ocr and print give ["ocr", "print"].
  auto quoted = [](const std::vector<std::string>& names) {
    std::vector<std::string> q;
    q.reserve(names.size());
    for (const auto& n : names) q.push_back(fmt::format("\"{}\"", n));
    return fmt::format("[{}]", fmt::join(q, ", "));
  };
  return fmt::format("daemon modules do not match the contract: expected {}, got {}", quoted(expected),
                     quoted(got));
}

// Each reset destroys one module, so its destructor runs while the modules registered after it
// still exist.
Router::~Router() {
  // Registration order, not the reverse a vector would use.
  for (auto& module : modules_) module.reset();
}

void Router::register_module(std::unique_ptr<DaemonModule> module) { modules_.push_back(std::move(module)); }

std::vector<std::string> Router::module_names() const {
  std::vector<std::string> names;
  names.reserve(modules_.size());
  for (const auto& m : modules_) names.emplace_back(m->name());
  return names;
}

// Compares sorted copies, so duplicates count: registering one name twice fails the check even
// when no name is missing.
std::expected<void, ContractMismatch> Router::check_contract() const {
  ContractMismatch m;
  m.expected.assign(kDaemonModuleContract.begin(), kDaemonModuleContract.end());
  m.got = module_names();
  std::sort(m.expected.begin(), m.expected.end());
  std::sort(m.got.begin(), m.got.end());
  if (m.expected == m.got) return {};
  return std::unexpected(std::move(m));
}

void Router::send(const Response& response) { send_json_line(writer_, response.to_json()); }

// There is no request to take an id from, so the answer carries the fixed id "unknown".
void Router::send_parse_error() {
  send(Response::error_of("unknown", "PARSE_ERROR", "Failed to parse request"));
}

// Once error is set, dispatch ignores the returned null and sends the error instead.
Json Router::system_result(const Request& request, bool& quit, std::optional<HandlerError>& error) const {
  if (request.method == "ping") return Json{{"pong", true}};
  if (request.method == "list-modules") {
    auto names = module_names();
    std::sort(names.begin(), names.end());
    return Json{{"modules", names}};
  }
  if (request.method == "quit") {
    quit = true;
    return Json{{"status", "exiting"}};
  }
  error = HandlerError{"METHOD_NOT_FOUND", fmt::format("System method '{}' not found", request.method)};
  return nullptr;
}

Router::Dispatched Router::dispatch(const Request& request) {
  // Runs before the lookup, so the hook also sees system requests and names that match no module.
  if (route_hook_) route_hook_(request.module, request.method);

  if (request.module == "system") {
    Dispatched d;
    std::optional<HandlerError> error;
    Json result = system_result(request, d.quit, error);
    send(error ? Response::error_of(request.id, error->code, error->message)
               : Response::success(request.id, std::move(result)));
    return d;
  }

  // The first match wins, so a second module of the same name would get no requests.
  auto it = std::find_if(modules_.begin(), modules_.end(),
                         [&](const auto& m) { return m->name() == request.module; });
  if (it == modules_.end()) {
    send(Response::error_of(request.id, "MODULE_NOT_FOUND", fmt::format("Module '{}' not found", request.module)));
    return {};
  }
  HandlerOutcome outcome = (*it)->handle(request);
  if (const Json* result = outcome.result_value()) {
    send(Response::success(request.id, *result));
  } else if (const HandlerError* error = outcome.error_value()) {
    send(Response::error_of(request.id, error->code, error->message));
  }
  // A deferred outcome took neither branch, so nothing has been written for this id yet.
  return {};
}

}  // namespace kestrova
