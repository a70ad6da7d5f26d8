/*
 * Reads the variant inside a daemon error. The text comes from the outermost layer, while code and
 * kind come from the innermost, so wrapping an error changes what is shown but not how callers
 * classify it.
 */
#include "app/daemon/daemon_error.h"

namespace kestrova {

std::string DaemonError::display() const {
  if (auto* rpc = std::get_if<DaemonRpcError>(&value_)) return rpc->message;
  if (std::holds_alternative<DaemonExitedBeforeReady>(value_)) return "Daemon exited before ready";
  if (auto* text = std::get_if<std::string>(&value_)) return *text;
  return std::get<Context>(value_).text;
}

const DaemonError* DaemonError::innermost() const {
  const DaemonError* e = this;
  while (auto* c = std::get_if<Context>(&e->value_)) e = c->inner.get();
  return e;
}

const DaemonRpcError* DaemonError::rpc_error() const {
  return std::get_if<DaemonRpcError>(&innermost()->value_);
}

// The view points into the stored rpc error, so it must not outlive this error.
std::optional<std::string_view> DaemonError::rpc_code() const {
  if (auto* rpc = rpc_error()) return rpc->code;
  return std::nullopt;
}

bool DaemonError::is_exited_before_ready() const {
  return std::holds_alternative<DaemonExitedBeforeReady>(innermost()->value_);
}

}  // namespace kestrova
