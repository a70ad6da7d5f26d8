// The "single-instance-ipc" server and the sender, in this process over a real socket.

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "instance_command_print.h"

#include "app/system/single_instance.h"
#include "platform/ipc/local_socket.h"
#include "support/gui_sandbox.h"

namespace kestrova {
namespace {

using Intent = InstanceCommand::Intent;
using OpenPaths = InstanceCommand::OpenPaths;

// A socket file left behind by a server that is gone: connecting is refused.
void make_stale_socket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// A server on its own thread whose channel a test can wait on.
class ServerTest : public ::testing::Test {
 protected:
  void start() {
    channel_->set_wake([this] {
      std::lock_guard guard(lock_);
      ++wakes_;
      woken_.notify_all();
    });
    std::promise<void> ready;
    auto ready_signal = ready.get_future();
    server_ = std::jthread([this, ready = std::move(ready)](std::stop_token stop) mutable {
      serve_instance_pipe(stop, socket_, std::move(ready), channel_);
      std::lock_guard guard(lock_);
      ended_ = true;
      woken_.notify_all();
    });
    ready_signal.wait();
  }

  // The next command the server passed on.
  std::optional<InstanceCommand> next_command() {
    std::unique_lock guard(lock_);
    for (;;) {
      if (pending_.empty()) {
        guard.unlock();
        auto drained = channel_->drain();
        guard.lock();
        pending_.insert(pending_.end(), drained.begin(), drained.end());
      }
      if (!pending_.empty()) {
        InstanceCommand command = pending_.front();
        pending_.erase(pending_.begin());
        return command;
      }
      int seen = wakes_;
      if (!woken_.wait_for(guard, std::chrono::seconds(10), [&] { return wakes_ != seen; }))
        return std::nullopt;
    }
  }

  bool wait_ended() {
    std::unique_lock guard(lock_);
    return woken_.wait_for(guard, std::chrono::seconds(10), [&] { return ended_; });
  }

  void send_raw(std::string_view bytes) {
    auto connection = platform::connect_local_socket(socket_);
    // A full backlog refuses at once: wait for the server to take the earlier connections.
    for (int i = 0; i < 1000 && !connection && connection.error() == EAGAIN; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      connection = platform::connect_local_socket(socket_);
    }
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(platform::send_all(connection->get(), bytes).has_value());
  }

  // Sends `bytes` as a later copy does and gives the first copy's answer.
  std::string exchange_raw(std::string_view bytes) {
    auto connection = platform::connect_local_socket(socket_);
    if (!connection) return "no connection";
    if (!platform::send_all(connection->get(), bytes) || !platform::finish_sending(connection->get()))
      return "not sent";
    auto never = platform::WakeEvent::create();
    auto answer = platform::read_to_end(connection->get(), 1024, std::chrono::seconds(10), *never);
    return answer ? *answer : "no answer";
  }

  test::GuiSandbox sandbox_;
  std::filesystem::path socket_ = sandbox_.root() / "instance.sock";
  std::shared_ptr<InstanceChannel> channel_ = std::make_shared<InstanceChannel>();
  std::mutex lock_;
  std::condition_variable woken_;
  int wakes_ = 0;                         // guarded by lock_
  bool ended_ = false;                    // guarded by lock_
  std::vector<InstanceCommand> pending_;  // guarded by lock_
  std::jthread server_;                   // declared last: stopped and joined first
};

bool accepted(const HandOverResult& result) {
  return result.outcome == HandOver::Accepted;
}

TEST_F(ServerTest, PassesOnCommandsInOrderAndRefusesBadMessages) {
  start();
  EXPECT_TRUE(accepted(send_instance_command({Intent{"capture-area", std::nullopt}}, socket_)));
  const struct {
    std::string message;
    std::string answer;
  } refused[] = {
      {"not json", "refused: not a command"},
      {"\xff\xfe", "refused: not a command"},
      {R"({"Quit":null})", "refused: not a command: unknown variant `Quit`"},
      {R"({"Intent":{"id":"no-such-intent"}})", R"(refused: unknown intent "no-such-intent")"},
      {R"({"OpenPaths":[")" + std::string(kMaxInstanceMessageBytes, 'a') + R"("]})",
       "refused: the message is longer than 16384 bytes"},
  };
  for (const auto& bad : refused) {
    SCOPED_TRACE(bad.message.substr(0, 40));
    EXPECT_THAT(exchange_raw(bad.message), ::testing::StartsWith(bad.answer));
  }
  // Exactly at the limit is read whole.
  const std::string at_limit =
      R"({"OpenPaths":[")" + std::string(kMaxInstanceMessageBytes - 18, 'a') + R"("]})";
  ASSERT_EQ(at_limit.size(), kMaxInstanceMessageBytes);
  EXPECT_EQ(exchange_raw(at_limit), "accepted");
  // An older copy closes its whole end without reading the answer.
  send_raw(R"( {"Intent" : ["pin", "/x.png"]} )");
  EXPECT_TRUE(accepted(send_instance_command({OpenPaths{{"/a", "/b"}}}, socket_)));

  EXPECT_EQ(next_command(), (InstanceCommand{Intent{"capture-area", std::nullopt}}));
  EXPECT_EQ(next_command(), (InstanceCommand{OpenPaths{{std::string(kMaxInstanceMessageBytes - 18, 'a')}}}));
  EXPECT_EQ(next_command(), (InstanceCommand{Intent{"pin", "/x.png"}}));
  EXPECT_EQ(next_command(), (InstanceCommand{OpenPaths{{"/a", "/b"}}}));
}

// The sender's side of each outcome, from its own result: what the first copy took, what it refused, and a
// message too long to send at all (refused before connecting, so even without a server).
TEST_F(ServerTest, TheSenderLearnsWhatTheFirstCopyDidWithItsCommand) {
  const InstanceCommand too_long{Intent{"open-settings", std::string(kMaxInstanceMessageBytes, 'x')}};
  HandOverResult result = send_instance_command(too_long, socket_);
  EXPECT_EQ(result.outcome, HandOver::NotDelivered);
  EXPECT_THAT(result.reason, ::testing::HasSubstr("at most 16384 can be handed over"));

  start();
  result = send_instance_command({Intent{"no-such-intent", std::nullopt}}, socket_);
  EXPECT_EQ(result.outcome, HandOver::Refused);
  EXPECT_EQ(result.reason, R"(unknown intent "no-such-intent")");
  EXPECT_TRUE(accepted(send_instance_command({Intent{"history", std::nullopt}}, socket_)));
  EXPECT_EQ(next_command(), (InstanceCommand{Intent{"history", std::nullopt}}));

  channel_->close();  // the first copy is quitting
  result = send_instance_command({Intent{"quit", std::nullopt}}, socket_);
  EXPECT_EQ(result.outcome, HandOver::Refused);
  EXPECT_EQ(result.reason, "the running instance is quitting");
}

TEST_F(ServerTest, ReplacesAStaleSocketFile) {
  make_stale_socket(socket_);
  EXPECT_FALSE(platform::connect_local_socket(socket_).has_value());
  start();
  EXPECT_TRUE(accepted(send_instance_command({Intent{"history", std::nullopt}}, socket_)));
  EXPECT_EQ(next_command(), (InstanceCommand{Intent{"history", std::nullopt}}));
}

TEST_F(ServerTest, EndsWhenTheChannelIsClosedOrAStopIsRequested) {
  start();
  channel_->close();
  (void)send_instance_command({Intent{"quit", std::nullopt}}, socket_);
  EXPECT_TRUE(wait_ended());
  EXPECT_FALSE(std::filesystem::exists(socket_));  // the server removes its socket file

  {
    std::lock_guard guard(lock_);
    ended_ = false;
  }
  channel_ = std::make_shared<InstanceChannel>();
  start();
  server_.request_stop();
  EXPECT_TRUE(wait_ended());
}

TEST_F(ServerTest, SenderReportsThatItCouldNotDeliverWithoutAServer) {
  EXPECT_EQ(send_instance_command({Intent{"capture-area", std::nullopt}}, socket_).outcome,
            HandOver::NotDelivered);  // no file at all
  make_stale_socket(socket_);
  EXPECT_EQ(send_instance_command({Intent{"capture-area", std::nullopt}}, socket_).outcome,
            HandOver::NotDelivered);  // refused three times
}

// A client that connects and sends nothing is dropped after the read deadline; the commands of the
// copies started meanwhile all arrive, in whatever order the copies reached the server.
TEST_F(ServerTest, ASilentClientCannotHoldTheServer) {
  static constexpr const char* kCopies[] = {"pin", "capture-area", "history"};
  start();
  auto silent = platform::connect_local_socket(socket_);
  ASSERT_TRUE(silent.has_value());
  std::vector<std::jthread> copies;
  for (int i = 0; i < 3; ++i) {
    copies.emplace_back([this, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * i));  // copies started while the first waits
      EXPECT_TRUE(accepted(send_instance_command({Intent{kCopies[i], std::nullopt}}, socket_)));
    });
  }
  copies.clear();
  std::vector<std::string> arrived;
  for (int i = 0; i < 3; ++i) {
    const auto command = next_command();
    const auto* intent = command ? std::get_if<Intent>(&command->value) : nullptr;
    arrived.push_back(intent ? intent->id : "no intent");
  }
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{"capture-area", "history", "pin"}));
}

TEST_F(ServerTest, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start();
  // Let the other user reach the socket, so only the server's own check stands in the way.
  ::chmod(sandbox_.root().c_str(), 0711);
  ::chmod(socket_.c_str(), 0777);
  const std::string message = R"({"Intent":{"id":"quit","extra":null}})";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // only async-signal-safe work until _exit
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto connection = platform::connect_local_socket(socket_);
    if (!connection) ::_exit(2);
    (void)platform::send_all(connection->get(), message);  // fails when the server hung up first
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
  EXPECT_TRUE(accepted(send_instance_command({Intent{"history", std::nullopt}}, socket_)));
  EXPECT_EQ(next_command(), (InstanceCommand{Intent{"history", std::nullopt}}));
}

}  // namespace
}  // namespace kestrova
