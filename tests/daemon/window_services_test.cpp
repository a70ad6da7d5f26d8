// Key listeners of the daemon UI thread against a real X server: keys injected with xdotool arrive as
// XInput2 raw events on the window services' own connection.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "daemon/ui/window_services.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

TEST(KeyListeners, CalledInOrderForTheirKeyAndRemovableFromTheirOwnCallback) {
  test::XvfbServer x(64, 48);
  ASSERT_TRUE(x.ok());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  int argc = 1;
  char name[] = "window_services_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  WindowServices services;

  std::vector<std::string> calls;
  std::uint64_t once = 0;
  auto first = add_key_listener(VirtualKey::Space, [&] {
    calls.push_back("once");
    remove_key_listener(once);
  });
  ASSERT_TRUE(first) << first.error();
  once = *first;
  auto space = add_key_listener(VirtualKey::Space, [&] { calls.push_back("space"); });
  auto escape = add_key_listener(VirtualKey::Escape, [&] { calls.push_back("escape"); });
  ASSERT_TRUE(space && escape);

  // Alt held makes no difference; other keys and key releases call nothing.
  for (const char* key : {"space", "a", "Escape", "alt+space"}) {
    ASSERT_EQ(test::run_command({"xdotool", "key", key}, x.env()).exit_code, 0) << key;
  }
  const std::vector<std::string> want{"once", "space", "escape", "space"};
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       calls.size() < want.size() && std::chrono::steady_clock::now() < deadline;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(calls, want);

  // With the last listener gone nothing is observed; a new listener observes again.
  remove_key_listener(*space);
  remove_key_listener(*escape);
  ASSERT_EQ(test::run_command({"xdotool", "key", "space"}, x.env()).exit_code, 0);
  auto again = add_key_listener(VirtualKey::Space, [&] { calls.push_back("again"); });
  ASSERT_TRUE(again);
  ASSERT_EQ(test::run_command({"xdotool", "key", "space"}, x.env()).exit_code, 0);
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       calls.size() < want.size() + 1 && std::chrono::steady_clock::now() < deadline;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(calls.size(), want.size() + 1);
  EXPECT_EQ(calls.back(), "again");
  remove_key_listener(*again);

  // A press received but not yet dispatched when the last listener goes belongs to that listener:
  // a later listener never sees it.
  calls.clear();
  auto stale = add_key_listener(VirtualKey::Space, [&] { calls.push_back("stale"); });
  ASSERT_TRUE(stale);
  ASSERT_EQ(test::run_command({"xdotool", "key", "space"}, x.env()).exit_code, 0);
  remove_key_listener(*stale);
  auto later = add_key_listener(VirtualKey::Space, [&] { calls.push_back("later"); });
  ASSERT_TRUE(later);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  dispatch_key_presses();
  EXPECT_EQ(calls, std::vector<std::string>{});
  remove_key_listener(*later);
}

}  // namespace
}  // namespace kestrova
