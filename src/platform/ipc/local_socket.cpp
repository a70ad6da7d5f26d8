/*
 * Sets up Unix-domain sockets, waits on them and moves bytes over them. A server listens, accepts
 * a peer and reads its message to the end; a client connects, sends and then calls finish_sending,
 * which lets read_to_end see the end while the connection stays open for an answer. Accepting and
 * reading both wait in the local wait_readable, so a WakeEvent can end either wait.
 */
#include "platform/ipc/local_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrova::platform {
namespace {

std::expected<sockaddr_un, int> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The strict limit keeps a zero byte of the cleared address after the path: with Linux's
  // 108-byte sun_path, 107 characters fit and 108 are refused. An empty path gets the same error.
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable; `cancel` wins when both are. No deadline: wait as long as it takes.
std::expected<void, SocketFailure> wait_readable(int fd, const WakeEvent& cancel,
                                                 std::optional<Clock::time_point> deadline = std::nullopt) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left polls for 1 ms and is not taken as expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(SocketFailure{SocketWaitError::TimedOut});
      // Capped to fit poll's int; when a poll runs out, neither revents is set and the loop
      // measures the deadline again.
      timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd fds[2] = {{cancel.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SocketFailure{SocketWaitError::Failed, errno});
    }
    if (fds[0].revents != 0) return std::unexpected(SocketFailure{SocketWaitError::Cancelled});
    if (fds[1].revents != 0) return {};
  }
}

}  // namespace

ListeningSocket::~ListeningSocket() {
  // A moved-from listener holds -1 and so leaves the path to its new owner. The unlink runs before
  // fd_ closes, as members are destroyed after this body.
  if (fd_.valid() && !path_.empty()) ::unlink(path_.c_str());
}

std::expected<ListeningSocket, int> listen_local_socket(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(errno);
  // bind fails with EADDRINUSE on a name that exists, so a leftover file goes first; finding none
  // is fine.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(errno);
  }
  ListeningSocket listener(std::move(fd), path);  // from here on the path is ours to remove
  // On failure the listener's destructor removes the path just bound.
  if (::listen(listener.fd(), 4) != 0) return std::unexpected(errno);
  return listener;
}

std::expected<UniqueFd, int> connect_local_socket(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  // Non-blocking while connecting: a blocking connect waits as long as the server's backlog stays full,
  // where a busy server must give EAGAIN. Blocking again once connected.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::unexpected(errno);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) break;
    if (errno != EINTR) return std::unexpected(errno);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<UniqueFd, SocketFailure> accept_same_user_peer(const ListeningSocket& listener,
                                                             const WakeEvent& cancel) {
  if (auto readable = wait_readable(listener.fd(), cancel); !readable) {
    return std::unexpected(readable.error());
  }
  UniqueFd peer(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.valid()) return std::unexpected(SocketFailure{SocketWaitError::Failed, errno});
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel recorded these credentials when the peer connected, so they do not depend on
  // anything the peer sends.
  if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(SocketFailure{SocketWaitError::Failed, errno});
  }
  if (credentials.uid != ::geteuid()) return std::unexpected(SocketFailure{SocketWaitError::ForeignPeer});
  return peer;
}

std::expected<std::string, SocketFailure> read_to_end(int fd, std::size_t max_bytes,
                                                      std::chrono::milliseconds timeout,
                                                      const WakeEvent& cancel) {
  // One deadline covers the whole message: with a timeout of 500 ms, a peer that trickles bytes is
  // still given up 500 ms after the call.
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string text;
  char buffer[4096];
  while (text.size() < max_bytes) {
    if (auto readable = wait_readable(fd, cancel, deadline); !readable)
      return std::unexpected(readable.error());
    // Keeps the text within the limit: for max_bytes 5000, a full first read of 4096 leaves 904
    // for the next.
    std::size_t want = std::min(sizeof buffer, max_bytes - text.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(SocketFailure{SocketWaitError::Failed, errno});
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::expected<void, int> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL suppresses SIGPIPE for this call alone, so send_all does not depend on
    // ignore_sigpipe.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> finish_sending(int fd) {
  if (::shutdown(fd, SHUT_WR) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace kestrova::platform
