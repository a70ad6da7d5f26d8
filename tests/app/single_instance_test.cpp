// The pure parts of the single instance: names, the command line's translation, file URLs.

#include "app/system/single_instance.h"

#include <bit>
#include <fstream>

#include <gtest/gtest.h>

#include "instance_command_print.h"

#include "app/util/siphash.h"
#include "support/gui_sandbox.h"

namespace kestrova {
namespace {

using Activate = InstanceCommand::Activate;
using OpenPaths = InstanceCommand::OpenPaths;
using Intent = InstanceCommand::Intent;

// Escapes are decoded before the path is checked, so "%2e%2e" is refused just like a plain "..",
// while "x..y" and "..z" pass because only a whole ".." component counts. A drive letter, after
// the third slash, in the host's place or behind localhost, gives a backslash path; any other host
// gives a UNC path and needs a share after it. Broken escapes such as "%zz" stay as written, but
// bytes that are not UTF-8, such as a lone FF, refuse the URL.
TEST(NormalizeFileUrl, Cases) {
  struct Case {
    std::string url;
    // Empty means the URL is refused, not that it names an empty path.
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/x", "/home/x"},
      {"file:///home/a%20b/c%2Fd", "/home/a b/c/d"},
      {"file:////x", "/x"},
      {"file:///C:/Users/a%20b/x.png", "C:\\Users\\a b\\x.png"},
      {"file://C:/x.png", "C:\\x.png"},
      {"file:///C:", "C:"},
      {"file://localhost/C:/x.png", "C:\\x.png"},
      {"file://LocalHost/home/x", "/home/x"},
      {"file://localhost/", std::nullopt},
      {"file://server/share/x.png", "\\\\server\\share\\x.png"},
      {"file://my-host.example/share", "\\\\my-host.example\\share"},
      {"file://a..b/share/x.png", std::nullopt},
      {"file://.host/x", std::nullopt},
      {"file://host./x", std::nullopt},
      {"file://ho_st/x", std::nullopt},
      {"file://ho%20st/x", std::nullopt},
      {"file:///home/../etc/passwd", std::nullopt},
      {"file:///home/%2e%2e/etc", std::nullopt},
      {"file://server/share/../x", std::nullopt},
      {"file:///home/x..y/..z", "/home/x..y/..z"},
      {"file:///a%2", "/a%2"},
      {"file:///a%zz%4", "/a%zz%4"},
      {"file:///a%C3%A9", "/a\u00e9"},
      {"file:///a%FF", std::nullopt},
      {"file:///", std::nullopt},
      {"file://", std::nullopt},
      {"file://server", std::nullopt},
      {"FILE:///home/x", std::nullopt},
      {"file:/home/x", std::nullopt},
      {"/home/x", std::nullopt},
      {"https://server/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(normalize_file_url(c.url), c.path);
  }
}

// Encodes spaces and nothing else: a percent sign already in the path would go through unchanged
// and be read as an escape by the URL parser, so the sandbox path must hold none.
std::string percent_encode_spaces(const std::string& path) {
  std::string out;
  for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// The first argument is the program's name and is skipped. "--intent" counts only straight after
// it: behind a path the command is already OpenPaths. An intent's path is passed on without having
// to exist and what follows it is dropped, whereas plain arguments must name existing files. With
// nothing left to open the result is Activate, as in the last row, whose URL holds ".." and is
// refused although it leads to a real file.
TEST(BuildInstanceCommand, Cases) {
  test::GuiSandbox sandbox;
  const std::string existing = (sandbox.root() / "shot.png").string();
  const std::string spaced = (sandbox.root() / "a b.png").string();
  // Each temporary stream closes at the end of its statement, so both files are on disk before a
  // command is built.
  for (const auto& file : {existing, spaced}) std::ofstream(file) << "x";
  const std::string missing = (sandbox.root() / "missing.png").string();
  const std::string relative = std::filesystem::relative(existing, std::filesystem::current_path()).string();
  // An absolute path here would turn the relative row into a repeat of the plain one.
  ASSERT_FALSE(std::filesystem::path(relative).is_absolute());

  struct Case {
    std::vector<std::string> args;
    InstanceCommand expected;
  };
  const Case cases[] = {
      {{}, {Activate{}}},
      {{"kestrova"}, {Activate{}}},
      {{"kestrova", "--intent"}, {Activate{}}},
      {{"kestrova", "--intent", "capture-area"}, {Intent{"capture-area", std::nullopt}}},
      {{"kestrova", "--intent", "open-in-editor", missing, "more"}, {Intent{"open-in-editor", missing}}},
      {{"kestrova", "--flag", missing}, {Activate{}}},
      {{"kestrova", existing, "file://" + percent_encode_spaces(spaced), "--flag", missing},
       {OpenPaths{{existing, spaced}}}},
      {{"kestrova", "file://localhost" + existing}, {OpenPaths{{existing}}}},
      {{"kestrova", existing, "--intent", "capture-area"}, {OpenPaths{{existing}}}},
      // The first copy runs elsewhere: a relative path reaches it made absolute.
      {{"kestrova", relative}, {OpenPaths{{(std::filesystem::current_path() / relative).string()}}}},
      {{"kestrova",
        "file://" + sandbox.root().string() + "/../" + sandbox.root().filename().string() + "/shot.png"},
       {Activate{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The relative row expects the working directory joined with the path and not normalised: from
    // /w/build, "../x.png" becomes "/w/build/../x.png".
    EXPECT_EQ(build_instance_command(c.args), c.expected);
  }
}

// The hash works on path components: repeated and trailing slashes and "." components add nothing,
// while the leading slash does count, so "a/b" and "/a/b" differ.
TEST(InstanceNames, HashIgnoresSeparatorNoiseButNotCaseOrRoot) {
  const std::uint64_t base = instance_name_hash("/a/b");
  for (const char* same : {"/a//b/", "/a/./b", "/a/b/.", "//a/b", "/./a/b//"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(instance_name_hash(same), base);
  }
  // "/ab" has the same letters as the base but one component fewer. A backslash and a trailing
  // space are ordinary characters of a name, not separators or noise.
  const char* different[] = {"/a/B", "a/b", "/ab", "/a/bc", "/a/b/c", "/a/b/..", "/a\\b", "/a/b ", ""};
  for (const char* other : different) {
    SCOPED_TRACE(other);
    EXPECT_NE(instance_name_hash(other), base);
  }
  EXPECT_EQ(instance_name_hash("./a/b"), instance_name_hash("a/b"));
  // Both paths feed the bytes "/abc", so only the running length tells them apart: it ends as
  // 0x6000000000000000 for "/ab/c" and 0x9000000000000000 for "/a/bc".
  EXPECT_NE(instance_name_hash("/ab/c"), instance_name_hash("/a/bc"));
}

// Rebuilds the exact bytes that go into the hash. The pipe name is derived from it, so two copies
// that hashed the same directory differently would look for each other under different names.
TEST(InstanceNames, HashStreamIsRootMarkerComponentsAndRunningLength) {
  // "/a/bc": the root byte, "a" (running 1, rotated right by 2), "bc" (plus 2, rotated again).
  std::uint64_t running = std::rotr(std::rotr(std::uint64_t{1}, 2) + 2, 2);
  SipHasher13 expected;
  expected.write("/");
  expected.write("a");
  expected.write("bc");
  // The length word goes in last, after the components, which are written without any separator
  // between them.
  expected.write_u64(running);
  EXPECT_EQ(instance_name_hash("/a/bc"), expected.finish());
}

// Small hashes are padded with zeros to sixteen digits and the top bit prints as part of an
// unsigned number, so the names have one length. The digits are lower case.
TEST(InstanceNames, NamesCarryTheHashAsSixteenHexDigits) {
  EXPECT_EQ(instance_pipe_name(0x1), "Kestrova-ULVO-0000000000000001.sock");
  EXPECT_EQ(instance_mutex_name(0xfedcba9876543210ULL), "Kestrova-ULVO-fedcba9876543210.lock");
  EXPECT_EQ(pipe_name_for("/home/u/.config/kestrova"),
            instance_pipe_name(instance_name_hash("/home/u/.config/kestrova")));
}

// What is not a usable file URL drops out without stopping the rest, and the remaining paths keep
// their order in a single command. A list with nothing usable sends no command at all, which is
// why draining after both calls gives just one.
TEST(ReceiveInstanceCommand, SendsTheFileUrlsAsOnePathList) {
  InstanceChannel channel;
  std::vector<std::string> urls = {"file:///home/x", "/plain", "https://a/b", "file://localhost/C:/x.png"};
  receive_instance_command(urls, channel);
  std::vector<std::string> none = {"/plain", "file:///a/../b"};
  receive_instance_command(none, channel);
  EXPECT_EQ(channel.drain(), (std::vector<InstanceCommand>{{OpenPaths{{"/home/x", "C:\\x.png"}}}}));
}

// A command sent before a wake callback is set waits in the queue, and setting the callback then
// fires it at once. After that each successful send wakes, even with earlier commands still
// undrained. Draining hands over the commands in the order sent and empties the queue.
TEST(InstanceChannel, WakesTheReceiverAndStopsWhenClosed) {
  InstanceChannel channel;
  EXPECT_TRUE(channel.send({Activate{}}));
  int wakes = 0;
  channel.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);  // a command was already waiting
  EXPECT_TRUE(channel.send({Intent{"x", std::nullopt}}));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(channel.drain(), (std::vector<InstanceCommand>{{Activate{}}, {Intent{"x", std::nullopt}}}));
  EXPECT_TRUE(channel.drain().empty());
  channel.close();
  // A send after closing reports false, queues nothing and wakes nobody, so the sender can tell
  // that its command was not taken.
  EXPECT_FALSE(channel.send({Activate{}}));
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(channel.drain().empty());
}

}  // namespace
}  // namespace kestrova
