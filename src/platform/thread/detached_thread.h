#pragma once
// Starts a named thread that nobody joins: a per-request worker or a background series that ends by
// itself. Any thread.

#include <expected>
#include <functional>
#include <string>

namespace kestrova::platform {

// Runs `body` on a new thread named `name` (cut to 15 bytes by Linux). The error is the system's text
// when the thread could not be created; `body` is then destroyed without having run.
[[nodiscard]] std::expected<void, std::string> start_detached_thread(std::string name,
                                                                     std::move_only_function<void()> body);

}  // namespace kestrova::platform
