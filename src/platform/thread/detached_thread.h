#pragma once
// Starts a named thread that nobody joins: a per-request worker or a background series that ends by
// itself (its work done, or the channel it reads closed), never one that waits for work until told to
// stop: that is a service thread, which its owner stops and joins (joinable_thread.h). It touches only what
// it holds a shared reference to, and the few process-wide objects that are never destroyed for this very
// reason (the stdout writer, the trace log's channel, the display query connection), never an object that
// may be destroyed before it ends. Any thread. The one way to start a detached thread above platform/.

#include <expected>
#include <functional>
#include <string>

namespace kestrova::platform {

// Runs `body` on a new thread named `name` (cut to 15 bytes by Linux; an empty name leaves the thread
// unnamed, for per-request workers). The error is the system's text
// when the thread could not be created; `body` is then destroyed without having run.
[[nodiscard]] std::expected<void, std::string> start_detached_thread(std::string name,
                                                                     std::move_only_function<void()> body);

}  // namespace kestrova::platform
