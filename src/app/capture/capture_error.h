#pragma once
// The error of the capture flows: a message, optionally over the error that caused it. File failures keep
// their I/O kind, daemon failures their reply (code and message), so a caller several layers up can still
// ask what went wrong at the bottom.
//
// A plain value; any thread.

#include <memory>
#include <optional>
#include <string>

#include "app/daemon/daemon_error.h"
#include "platform/fs/atomic_file.h"

namespace kestrova {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // A leaf carrying the I/O error's text and kind.
  static Error from_io(const platform::IoError& io);
  // A message that carries `kind` without a cause (its text is already in the message).
  static Error with_kind(std::string message, platform::IoErrorKind kind);
  // A daemon client failure: its display as the message, its reply kept.
  static Error from_daemon(const DaemonError& daemon);
  // `message` over `cause`.
  static Error over(std::string message, Error cause);

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  // The kind of the first I/O error down the chain.
  [[nodiscard]] std::optional<platform::IoErrorKind> io_kind() const;
  // The deepest daemon reply down the chain, if a daemon answered with an error.
  [[nodiscard]] const DaemonRpcError* innermost_rpc() const;
  // The message, then each cause after ": ".
  [[nodiscard]] std::string display() const;

 private:
  std::string message_;
  std::optional<platform::IoErrorKind> io_kind_;
  std::optional<DaemonRpcError> rpc_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace kestrova
