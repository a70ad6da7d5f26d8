#pragma once
// The error of every daemon client call: an error reply of the daemon (code and message), a child that
// ended before announcing itself, a plain message, or a message wrapped around an inner error.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace kestrova {

// Codes the client produces itself, besides the daemon's own.
inline constexpr std::string_view kDaemonUnavailable = "DAEMON_UNAVAILABLE";
inline constexpr std::string_view kUnknownErrorCode = "UNKNOWN";

struct DaemonRpcError {
  std::string code;
  std::string message;
};

struct DaemonExitedBeforeReady {};

class [[nodiscard]] DaemonError {
 public:
  DaemonError(DaemonRpcError rpc) : value_(std::move(rpc)) {}  // NOLINT: an rpc error is a DaemonError
  DaemonError(DaemonExitedBeforeReady e) : value_(e) {}        // NOLINT: likewise

  static DaemonError message(std::string text) { return DaemonError(Value(std::move(text))); }
  // `text` is shown as it is and should already contain the inner error's display.
  static DaemonError context(std::string text, DaemonError inner) {
    return DaemonError(
        Value(Context{std::move(text), std::make_shared<const DaemonError>(std::move(inner))}));
  }

  // What the user or the log sees: the rpc message, "Daemon exited before ready", or the text.
  [[nodiscard]] std::string display() const;

  // This error or the one it wraps, at any depth.
  [[nodiscard]] const DaemonRpcError* rpc_error() const;
  [[nodiscard]] std::optional<std::string_view> rpc_code() const;
  [[nodiscard]] bool is_exited_before_ready() const;

 private:
  struct Context {
    std::string text;
    std::shared_ptr<const DaemonError> inner;  // never null
  };
  using Value = std::variant<DaemonRpcError, DaemonExitedBeforeReady, std::string, Context>;
  explicit DaemonError(Value value) : value_(std::move(value)) {}
  [[nodiscard]] const DaemonError* innermost() const;

  Value value_;
};

}  // namespace kestrova

template <>
struct fmt::formatter<kestrova::DaemonError> : fmt::formatter<std::string_view> {
  auto format(const kestrova::DaemonError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
