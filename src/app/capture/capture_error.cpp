/*
 * Builds error chains and walks them from the outermost message down to the root cause.
 */
#include "app/capture/capture_error.h"

namespace kestrova {

Error Error::from_io(const platform::IoError& io) {
  return with_kind(io.message, io.kind);
}

Error Error::with_kind(std::string message, platform::IoErrorKind kind) {
  Error e(std::move(message));
  e.io_kind_ = kind;
  return e;
}

Error Error::from_daemon(const DaemonError& daemon) {
  Error e(daemon.display());
  if (const auto* rpc = daemon.rpc_error()) e.rpc_ = *rpc;
  return e;
}

Error Error::over(std::string message, Error cause) {
  Error e(std::move(message));
  // Copies of an Error share this cause, which is const and so cannot change under them.
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::optional<platform::IoErrorKind> Error::io_kind() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->io_kind_) return e->io_kind_;
  }
  return std::nullopt;
}

const DaemonRpcError* Error::innermost_rpc() const {
  const DaemonRpcError* found = nullptr;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Goes on after a match, so the deepest reply wins, whereas io_kind stops at the nearest kind.
    // The pointer refers into the chain and must not outlive it.
    if (e->rpc_) found = &*e->rpc_;
  }
  return found;
}

std::string Error::display() const {
  std::string text = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    text += ": ";
    text += e->message_;
  }
  return text;
}

}  // namespace kestrova
