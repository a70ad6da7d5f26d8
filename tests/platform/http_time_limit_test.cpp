// The whole-transfer time limit of the HTTP client, against a loopback server that takes the connection
// into its backlog and never answers: without the limit such a peer holds a caller for a minute.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/http_client.h"

namespace kestrova::platform {
namespace {

// A listening socket on 127.0.0.1 that never accepts: connections complete in the kernel, then silence.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpTimeLimit, EndsATransferThePeerNeverAnswers) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/bucket";
    request.time_limit_ms = 300;
    auto response = http_fetch(request, 1024);
    ASSERT_FALSE(response.has_value());
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  }
}

}  // namespace
}  // namespace kestrova::platform
