/*
 * Both overloads end in one std::jthread whose body first names its own thread; the handle
 * returned owns that thread.
 */
#include "platform/thread/joinable_thread.h"

#include <system_error>

#include "platform/thread/thread_name.h"

namespace kestrova::platform {

std::expected<JoinableThread, std::string> start_joinable_thread(
    std::string name, std::move_only_function<void(std::stop_token)> body) {
  try {
    // std::jthread passes its own stop token because the lambda accepts one, so request_stop on
    // the handle reaches the body.
    return JoinableThread(
        std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
          if (!name.empty()) set_current_thread_name(name);
          body(std::move(stop));
        }));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

std::expected<JoinableThread, std::string> start_joinable_thread(std::string name,
                                                                 std::move_only_function<void()> body) {
  // Drops the token, so request_stop cannot end such a body early.
  return start_joinable_thread(std::move(name),
                               [body = std::move(body)](std::stop_token) mutable { body(); });
}

}  // namespace kestrova::platform
