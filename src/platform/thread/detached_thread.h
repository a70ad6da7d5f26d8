#pragma once
// Starts a named thread that nobody joins: a per-request worker or a background series that ends by
// itself, and touches only what it holds a reference to (never an object that may be destroyed before
// it ends). Any thread. The one way to start a detached thread above platform/ (joinable threads:
// joinable_thread.h).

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
