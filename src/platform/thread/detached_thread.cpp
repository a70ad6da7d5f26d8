/*
 * Moves the name and the body into a new thread, names it from inside, and turns a failed start
 * into an error text.
 */
#include "platform/thread/detached_thread.h"

#include <system_error>
#include <thread>

#include "platform/thread/thread_name.h"

namespace kestrova::platform {

std::expected<void, std::string> start_detached_thread(std::string name,
                                                       std::move_only_function<void()> body) {
  try {
    // Owned by the lambda, so nothing refers to the caller's frame after it returns.
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      if (!name.empty()) set_current_thread_name(name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return {};
}

}  // namespace kestrova::platform
