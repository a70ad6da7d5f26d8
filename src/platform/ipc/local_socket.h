#pragma once
// Unix-domain stream sockets named by a path, for short messages between copies of the program run by
// the same user. Every descriptor is close-on-exec.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/io/fd.h"
#include "platform/io/wake_event.h"

namespace kestrova::platform {

// A listening socket bound to a path; the path is removed again when the socket is destroyed.
class ListeningSocket {
 public:
  ListeningSocket(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ListeningSocket(ListeningSocket&&) = default;
  ListeningSocket& operator=(ListeningSocket&&) = delete;
  ~ListeningSocket();

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
};

// Binds and listens at `path`. A socket file already there is replaced: the caller must know that no
// live server owns it (it holds the lock that makes it the only server). errno on failure.
[[nodiscard]] std::expected<ListeningSocket, int> listen_local_socket(const std::filesystem::path& path);

// errno on failure: ENOENT when nothing is bound there, ECONNREFUSED when the file is left but nobody
// listens (or not yet), EAGAIN when the server's backlog is full.
[[nodiscard]] std::expected<UniqueFd, int> connect_local_socket(const std::filesystem::path& path);

enum class SocketWaitError {
  Cancelled,    // the wake event was signalled
  ForeignPeer,  // the peer runs as another user; its connection was closed
  TimedOut,     // the peer did not finish within the time allowed
  Failed,       // `error` says why
};

struct SocketFailure {
  SocketWaitError kind;
  int error = 0;  // errno for `failed`
};

// Blocks until a peer connects or `cancel` is signalled. Only peers of this process's own user are
// given out.
[[nodiscard]] std::expected<UniqueFd, SocketFailure> accept_same_user_peer(const ListeningSocket& listener,
                                                                           const WakeEvent& cancel);

// Reads until the peer closes its end or `max_bytes` have arrived, whichever is first; `timed_out` when
// that has not happened within `timeout` of the call, so a peer that sends nothing cannot hold the reader.
[[nodiscard]] std::expected<std::string, SocketFailure> read_to_end(int fd, std::size_t max_bytes,
                                                                    std::chrono::milliseconds timeout,
                                                                    const WakeEvent& cancel);

// Writes every byte; a peer that went away gives EPIPE, never a signal.
[[nodiscard]] std::expected<void, int> send_all(int fd, std::string_view bytes);

// Closes the sending half only (`shutdown(SHUT_WR)`): the peer reads the end of the message and can still
// answer on the same connection. errno on failure.
[[nodiscard]] std::expected<void, int> finish_sending(int fd);

}  // namespace kestrova::platform
