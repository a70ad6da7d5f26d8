// The real daemon on a private Xvfb against hostile input: deep nesting, integers at the ends of their
// range, NULs in paths, targets and inputs that are not regular files, images that declare a huge size,
// kill -9 in the middle of writes and a worker that hangs at quit. Each case checks the clear answer and
// that nothing outside the target changed.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/x_session.h"
#include "support/special_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::area_params;
using test::run_command;
using test::XSession;

std::string error_code(const Json& r) {
  return r.contains("error") ? r["error"].value("code", "") : "";
}
std::string error_message(const Json& r) {
  return r.contains("error") ? r["error"].value("message", "") : "";
}

void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A PNG whose header declares `width` × `height` and whose only image data is an empty zlib stream:
// readers that decode before they look at the size would allocate the whole image. (Without an IDAT
// chunk libpng refuses the header itself, and the size check would never be reached.)
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  auto crc32 = [](std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](std::string_view type, const std::string& data) {
    std::string body = std::string(type) + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
  };
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  // zlib header, one final stored block of no bytes, the Adler-32 of nothing.
  const std::string empty_zlib("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", empty_zlib) +
         chunk("IEND", "");
}

struct NodeState {
  bool exists = false;
  mode_t type = 0;
  ino_t inode = 0;
  bool operator==(const NodeState&) const = default;
};
NodeState node(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode & S_IFMT, st.st_ino};
}

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().string().find(".tmp") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

TEST(DaemonHardening, DeepNestingIsAParseErrorAndNothingElse) {
  XSession s(160, 120);
  ASSERT_TRUE(s.ok());
  for (std::size_t depth : {5'000u, 100'000u}) {
    SCOPED_TRACE(depth);
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    s.daemon().write(R"({"id":"d","module":"system","method":"ping","params":{"a":)" + deep + "}}\n");
    EXPECT_EQ(
        s.daemon().read_line(std::chrono::seconds(30)),
        R"({"id":"unknown","success":false,"error":{"code":"PARSE_ERROR","message":"Failed to parse request"}})");
  }
  EXPECT_EQ(s.call("system", "ping", nullptr)["result"], (Json{{"pong", true}}));
}

TEST(DaemonHardening, RectanglesAtTheEndsOfTheIntegerRange) {
  XSession s(160, 120);
  ASSERT_TRUE(s.ok());
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Accepted (the area fits 32 bits) or refused, but answered; the daemon lives on.
  for (auto [x, y] : {std::pair{kMin, kMin}, std::pair{kMax - 100, kMax - 100}, std::pair{kMin, 0}}) {
    SCOPED_TRACE(x);
    Json start = s.call("scroll-capture", "start", Json{{"x", x}, {"y", y}, {"width", 100}, {"height", 100}});
    EXPECT_FALSE(start.contains("timeout")) << start.dump();
    s.call("scroll-capture", "cancel", nullptr);
    Json shot = s.call("screenshot", "capture-area", area_params(x, y, 100, 100, s.path("edge.png")));
    EXPECT_FALSE(shot.contains("timeout")) << shot.dump();
  }
  EXPECT_EQ(s.call("system", "ping", nullptr)["result"], (Json{{"pong", true}}));
}

TEST(DaemonHardening, PathsWithANulAreInvalidParams) {
  XSession s(160, 120);
  ASSERT_TRUE(s.ok());
  const std::string existing = s.path("existing.png");
  write_bytes(existing, "old");
  const std::string nul_existing = existing + std::string("\0x", 2);
  const std::string nul_missing = s.path("missing.png") + std::string("\0x", 2);
  struct Case {
    const char* module;
    const char* method;
    Json params;
    const char* message;
  };
  const Case cases[] = {
      {"screenshot", "capture-area", area_params(0, 0, 4, 4, nul_existing),
       "path must not contain a NUL character"},
      {"screenshot", "capture-area", area_params(0, 0, 4, 4, nul_missing),
       "path must not contain a NUL character"},
      {"screenshot", "capture-window", Json{{"windowId", s.pattern_window()}, {"path", nul_existing}},
       "path must not contain a NUL character"},
      {"scroll-capture", "finish", Json{{"outputPath", nul_existing}},
       "outputPath must not contain a NUL character"},
      {"ocr", "recognize", Json{{"imagePath", nul_existing}}, "imagePath must not contain a NUL character"},
      {"qrcode", "detect", Json{{"imagePath", nul_existing}}, "imagePath must not contain a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.method);
    Json r = s.call(c.module, c.method, c.params, std::chrono::seconds(20));
    EXPECT_EQ(error_code(r), "INVALID_PARAMS") << r.dump();
    EXPECT_EQ(error_message(r), c.message);
  }
  EXPECT_EQ(test::read_file_bytes(existing), "old");
  EXPECT_FALSE(fs::exists(s.path("missing.png")));
  // Nothing spins: quit ends the daemon at once.
  s.daemon().write(R"({"id":"q","module":"system","method":"quit"})"
                   "\n");
  s.daemon().read_rest(std::chrono::seconds(20));
  EXPECT_EQ(s.daemon().wait(std::chrono::seconds(20)), 0);
}

TEST(DaemonHardening, TargetsThatAreNotRegularFilesAreRefused) {
  XSession s(160, 120);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(::mkfifo(s.path("fifo.png").c_str(), 0600), 0);
  ASSERT_TRUE(test::make_socket_file(s.path("sock.png")));
  ASSERT_EQ(::symlink("/dev/null", s.path("null.png").c_str()), 0);
  fs::create_directory(s.path("folder.png"));
  const NodeState dev_null = node("/dev/null");
  for (const char* name : {"fifo.png", "sock.png", "null.png", "folder.png"}) {
    SCOPED_TRACE(name);
    const std::string path = s.path(name);
    const NodeState before = node(path);
    Json r = s.call("screenshot", "capture-area", area_params(0, 0, 8, 8, path));
    EXPECT_EQ(error_code(r), "CAPTURE_FAILED") << r.dump();
    EXPECT_NE(error_message(r).find(path), std::string::npos) << r.dump();
    EXPECT_NE(error_message(r).find("not a regular file"), std::string::npos) << r.dump();
    EXPECT_EQ(node(path), before);
  }
  EXPECT_EQ(node("/dev/null"), dev_null);
  // A link to a regular file is still written through, and a plain target is replaced whole.
  write_bytes(s.path("real.png"), "old");
  ASSERT_EQ(::symlink(s.path("real.png").c_str(), s.path("link.png").c_str()), 0);
  EXPECT_EQ(s.call("screenshot", "capture-area", area_params(0, 0, 8, 8, s.path("link.png")))["success"],
            true);
  EXPECT_EQ(run_command({"pngcheck", s.path("link.png")}).exit_code, 0);
  EXPECT_TRUE(leftovers(s.dir()).empty());
}

TEST(DaemonHardening, InputsThatAreNotRegularFilesOrDeclareHugeImages) {
  XSession s(160, 120);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(::mkfifo(s.path("fifo.png").c_str(), 0600), 0);
  write_bytes(s.path("bomb.png"), png_declaring(20000, 20000));
  ASSERT_EQ(run_command({"qrencode", "-o", s.path("code.png"), "kestrova"}).exit_code, 0);
  struct Case {
    const char* module;
    const char* method;
    const char* file;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"ocr", "recognize", "fifo.png", "OCR_FAILED", "not a regular file"},
      {"qrcode", "detect", "fifo.png", "QR_DETECTION_FAILED", "not a regular file"},
      {"ocr", "recognize", "bomb.png", "OCR_FAILED", "OCR failed: Image dimensions exceed the OCR limit"},
      {"qrcode", "detect", "bomb.png", "QR_DETECTION_FAILED",
       "QR code detection failed: Image dimensions exceed the QR detection limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.file);
    Json r = s.call(c.module, c.method, Json{{"imagePath", s.path(c.file)}}, std::chrono::seconds(30));
    EXPECT_EQ(error_code(r), c.code) << r.dump();
    EXPECT_NE(error_message(r).find(c.message), std::string::npos) << r.dump();
  }
  // QR detection is free again for everyone.
  Json qr = s.call("qrcode", "detect", Json{{"imagePath", s.path("code.png")}}, std::chrono::seconds(30));
  EXPECT_EQ(qr["result"], (Json{{"payload", "kestrova"}})) << qr.dump();
  EXPECT_EQ(test::node_type(s.path("fifo.png")), S_IFIFO);
}

// kill -9 while captures are being written: no temporary is left behind and every file that is visible
// is a whole PNG.
TEST(DaemonHardening, KilledDuringWritesLeavesNoTemporaryAndNoPartialFile) {
  XSession s(640, 480);
  ASSERT_TRUE(s.ok());
  test::SubprocessOptions options;
  options.env = s.x().env();
  int written = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    test::Subprocess d({KESTROVA_BINARY, "--daemon"}, options);
    auto ready = d.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(ready && ready->find("system:ready") != std::string::npos);
    std::string batch;
    for (int i = 0; i < 12; ++i) {
      const std::string path = s.path("shot-" + std::to_string(round) + "-" + std::to_string(i) + ".png");
      Json request{{"id", std::to_string(i)},
                   {"module", "screenshot"},
                   {"method", "capture-area"},
                   {"params", area_params(0, 0, 640, 480, path)}};
      batch += request.dump() + "\n";
    }
    d.write(batch);
    // Wait for the first answer, so writes are under way, then kill at once.
    d.read_line(std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));  // each round kills at another point
    ::kill(d.pid(), SIGKILL);
    d.wait(std::chrono::seconds(10));
  }
  EXPECT_TRUE(leftovers(s.dir()).empty());
  for (const auto& e : fs::directory_iterator(s.dir())) {
    if (e.path().filename().string().rfind("shot-", 0) != 0) continue;
    ++written;
    EXPECT_EQ(run_command({"pngcheck", "-q", e.path().string()}).exit_code, 0) << e.path();
  }
  EXPECT_GT(written, 0);
}

// A worker that hangs (here: on an X server that stopped answering) must not keep the daemon alive once
// it has answered "quit".
TEST(DaemonHardening, QuitEndsTheDaemonEvenWhenAWorkerHangs) {
  XSession s(160, 120);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.call("system", "ping", nullptr)["result"], (Json{{"pong", true}}));
  ASSERT_EQ(::kill(s.x().pid(), SIGSTOP), 0);
  s.send("hang", "screenshot", "capture-area", area_params(0, 0, 8, 8, s.path("never.png")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the capture meets the stopped server
  s.send("q", "system", "quit", nullptr);
  Json quit = s.read_response("q", std::chrono::seconds(20));
  const auto code = s.daemon().wait(std::chrono::seconds(30));
  ::kill(s.x().pid(), SIGCONT);
  EXPECT_EQ(quit["result"], (Json{{"status", "exiting"}})) << quit.dump();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kestrova
