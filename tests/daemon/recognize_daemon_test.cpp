// "ocr" and "qrcode" through the real daemon over pipes, on images made by outside tools (ImageMagick,
// qrencode) and checked against another reader (zbarimg).

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/qrcode/qr_detect.h"
#include "daemon/capture/image_files.h"
#include "platform/image/image_decode.h"
#include "support/subprocess.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::Subprocess;

// A fresh directory per test, removed afterwards.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-recognize-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  [[nodiscard]] std::string file(std::string_view name) const { return (path / name).string(); }
  fs::path path;
};

// A tool's full path from PATH (the child is started without a search).
std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) return name;
    rest.remove_prefix(colon + 1);
  }
}

// Runs a tool with its arguments (no shell) and gives its standard output and exit code.
std::pair<std::string, int> run_tool(std::vector<std::string> argv) {
  argv[0] = find_tool(argv[0]);
  Subprocess tool(std::move(argv));
  tool.close_stdin();
  std::string out = tool.read_rest(std::chrono::seconds(60));
  return {out, tool.wait(std::chrono::seconds(60)).value_or(-1)};
}

void make_with(std::vector<std::string> argv) {
  auto [out, code] = run_tool(argv);
  ASSERT_EQ(code, 0) << argv[0] << " failed: " << out;
}

// What zbarimg reads in a file, without its "QR-Code:" prefix and line end; none when it reads nothing.
std::optional<std::string> zbar_payload(const std::string& path) {
  auto [out, code] = run_tool({"zbarimg", "-q", "--raw", "-Sbinary", path});
  if (code != 0) return std::nullopt;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Writes a grey image as binary PGM, which the daemon's image reader knows.
void write_pgm(const std::string& path, std::uint32_t w, std::uint32_t h,
               const std::vector<std::uint8_t>& pixels) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << w << ' ' << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

struct Daemon {
  Daemon() : process({KESTROVA_BINARY, "--daemon"}, options()) { ready = process.read_line(); }
  static test::SubprocessOptions options() {
    test::SubprocessOptions o;
    o.env["DISPLAY"] = std::nullopt;
    o.env["QT_QPA_PLATFORM"] = std::nullopt;
    o.env["LANGUAGE"] = std::nullopt;
    o.env["LC_ALL"] = "C.UTF-8";
    return o;
  }
  void send(std::string_view id, std::string_view module, std::string_view method,
            std::optional<Json> params) {
    Json request{{"id", id}, {"module", module}, {"method", method}};
    if (params) request["params"] = *params;
    process.write(request.dump() + "\n");
  }
  // The next answers, by id, waiting long enough for work under the sanitizers.
  std::map<std::string, Json> answers(std::size_t count) {
    std::map<std::string, Json> out;
    while (out.size() < count) {
      auto line = process.read_line(std::chrono::seconds(120));
      if (!line) break;
      Json j = Json::parse(*line);
      out[j.value("id", "")] = j;
    }
    return out;
  }
  Json answer(std::string_view id, std::string_view module, std::string_view method,
              std::optional<Json> params) {
    send(id, module, method, std::move(params));
    auto all = answers(1);
    return all.empty() ? Json() : all.begin()->second;
  }
  // What the daemon wrote to its error stream, once it has ended (it is stopped first).
  std::string stderr_text() {
    process.close_stdin();
    if (!process.wait(std::chrono::seconds(10))) ::kill(process.pid(), SIGKILL);
    (void)process.wait(std::chrono::seconds(10));
    return process.stderr_text();
  }
  Subprocess process;
  std::optional<std::string> ready;
};

Json path_params(const std::string& path) {
  return Json{{"imagePath", path}};
}
Json error_of(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

TEST(OcrModule, RecognisesTextRenderedByImageMagick) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"label:Hello Kestrova 42", "Hello Kestrova 42"},
      {"label:Invoice 4711 due on 12 March", "Invoice 4711 due on 12 March"},
      {"label:The quick brown fox\njumps over the lazy dog", "The quick brown fox\njumps over the lazy dog"},
      {"label:\n\nPadded Line\n\n", "Padded Line"},  // blank lines around are trimmed away
      {"xc:white", ""},                              // no text: an empty result, not an error
  };
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    paths.push_back(dir.file("text" + std::to_string(i) + ".png"));
    std::vector<std::string> argv = {"convert", "-background", "white",      "-fill", "black",
                                     "-font",   "DejaVu-Sans", "-pointsize", "28"};
    if (cases[i].first == "xc:white") argv.insert(argv.end(), {"-size", "300x60"});
    argv.insert(argv.end(), {cases[i].first, "-bordercolor", "white", "-border", "16", paths.back()});
    make_with(argv);
  }
  Daemon d;
  ASSERT_TRUE(d.ready);
  // All at once: each runs on its own thread and answers under its own id.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    d.send("t" + std::to_string(i), "ocr", "recognize", path_params(paths[i]));
  }
  auto answers = d.answers(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    const Json& a = answers["t" + std::to_string(i)];
    ASSERT_EQ(a.value("success", false), true) << a.dump();
    EXPECT_EQ(a["result"], (Json{{"text", cases[i].second}}));
  }
}

TEST(OcrModule, RefusesBadRequests) {
  TempDir dir;
  Daemon d;
  ASSERT_TRUE(d.ready);
  const std::string missing = dir.file("missing.png");
  EXPECT_EQ(d.answer("a", "ocr", "recognize", path_params(missing))["error"],
            error_of("FILE_NOT_FOUND", "Image file not found: " + missing));
  EXPECT_EQ(d.answer("b", "ocr", "recognize", std::nullopt)["error"],
            error_of("INVALID_PARAMS", "missing field `imagePath`"));
  EXPECT_EQ(d.answer("c", "ocr", "read", path_params(missing))["error"],
            error_of("METHOD_NOT_FOUND", "Unknown method: read"));
  // A directory exists, so it passes the first check and fails in the worker.
  Json dir_answer = d.answer("d", "ocr", "recognize", path_params(dir.path.string()));
  EXPECT_EQ(dir_answer["error"]["code"], "OCR_FAILED");
  EXPECT_TRUE(dir_answer["error"]["message"].get<std::string>().starts_with("OCR failed: "))
      << dir_answer.dump();
}

TEST(QrCodeModule, ReadsCodesMadeByQrencodeAsZbarDoes) {
  TempDir dir;
  const std::vector<std::string> payloads = {"https://example.org/kestrova?x=1&y=2", "Grüße, 世界 ✓",
                                             std::string(300, 'Q') + "tail"};
  Daemon d;
  ASSERT_TRUE(d.ready);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(payloads[i]);
    const std::string path = dir.file("code" + std::to_string(i) + ".png");
    make_with({"qrencode", "-s", "4", "-o", path, payloads[i]});
    EXPECT_EQ(zbar_payload(path), payloads[i]);
    EXPECT_EQ(d.answer("q", "qrcode", "detect", path_params(path))["result"],
              (Json{{"payload", payloads[i]}}));
  }
  // A code inside a larger screenshot-like picture, and a picture with no code at all.
  const std::string code = dir.file("inner.png"), scene = dir.file("scene.png"),
                    plain = dir.file("plain.png");
  make_with({"qrencode", "-s", "3", "-o", code, "inside a scene"});
  make_with({"convert", "-size", "900x600", "gradient:#f0f0ff-#9090a0", code, "-geometry", "+500+200",
             "-composite", scene});
  make_with({"convert", "-size", "400x300", "plasma:fractal", "-seed", "7", plain});
  EXPECT_EQ(zbar_payload(scene), "inside a scene");
  EXPECT_EQ(d.answer("s", "qrcode", "detect", path_params(scene))["result"],
            (Json{{"payload", "inside a scene"}}));
  EXPECT_EQ(d.answer("p", "qrcode", "detect", path_params(plain))["result"], (Json{{"payload", ""}}));
}

// A faint code (20 grey levels between its modules) between a dark and a light area: the whole-image
// passes split the picture into those areas and lose the code; the contrast stretch finds it.
TEST(QrCodeModule, FaintCodeNeedsTheStretchPass) {
  TempDir dir;
  const std::string source = dir.file("source.png"), faint = dir.file("faint.pgm");
  make_with({"qrencode", "-s", "6", "-m", "6", "-o", source, "faint but there"});
  auto code = platform::decode_grey_image(source, 1u << 26);
  ASSERT_TRUE(code);
  constexpr std::uint32_t kSide = 200;
  const std::uint32_t width = code->width + 2 * kSide, height = code->height;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    pixels.insert(pixels.end(), kSide, 100);
    for (std::uint32_t x = 0; x < code->width; ++x) {
      pixels.push_back(code->pixels[std::size_t{y} * code->width + x] > 127 ? 130 : 110);
    }
    pixels.insert(pixels.end(), kSide, 220);
  }
  write_pgm(faint, width, height, pixels);

  const QrGreyView view{pixels.data(), width, height};
  EXPECT_FALSE(try_qr_strategies(view, kQrFullImagePass, nullptr));
  EXPECT_FALSE(try_qr_strategies(view, kQrSecondFullPass, nullptr));
  EXPECT_EQ(detect_qr_payload(pixels.data(), pixels.size(), width, height), "faint but there");

  Daemon d;
  ASSERT_TRUE(d.ready);
  // The whole answer, and without one what the daemon said as it went, when the payload is not there.
  const Json answer = d.answer("f", "qrcode", "detect", path_params(faint));
  EXPECT_EQ(answer["result"], (Json{{"payload", "faint but there"}}))
      << "answer: " << answer.dump() << (answer.is_null() ? "\ndaemon: " + d.stderr_text() : "");
  EXPECT_EQ(zbar_payload(source), "faint but there");  // the code zbar reads before it was faded
}

// The BMP files the daemon's screenshots write (top-down, 32 bits) are read by its own OCR and QR
// readers: the pictures are ImageMagick's and qrencode's, written through the daemon's file writer.
TEST(Recognizers, ReadTheBmpFilesTheDaemonWrites) {
  TempDir dir;
  const std::string text = dir.file("text.png"), code = dir.file("code.png");
  make_with({"convert", "-background", "white", "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "28",
             "label:Written as BMP 7", "-bordercolor", "white", "-border", "16", text});
  make_with({"qrencode", "-s", "4", "-o", code, "read back from BMP"});
  platform::WorkerPool pool(2);  // unused by BMP, but the writer takes one
  auto as_bmp = [&](const std::string& source) {
    auto [raw, code] = run_tool({"convert", source, "-depth", "8", "BGRA:-"});
    auto size = platform::read_image_size(source);
    EXPECT_TRUE(code == 0 && size) << source;
    if (!size) return std::string();
    auto pixels = CapturedPixels::allocate(size->width, size->height, ScreenRect{});
    EXPECT_TRUE(pixels && raw.size() == pixels->byte_size()) << source;
    if (!pixels || raw.size() != pixels->byte_size()) return std::string();
    std::memcpy(pixels->pixels.get(), raw.data(), raw.size());
    const std::string bmp = source + ".bmp";
    EXPECT_TRUE(write_png(pool, CapturedImage{std::move(*pixels)}, bmp));
    return bmp;
  };
  const std::string text_bmp = as_bmp(text), code_bmp = as_bmp(code);
  Daemon d;
  ASSERT_TRUE(d.ready);
  EXPECT_EQ(d.answer("o", "ocr", "recognize", path_params(text_bmp))["result"],
            (Json{{"text", "Written as BMP 7"}}));
  EXPECT_EQ(d.answer("q", "qrcode", "detect", path_params(code_bmp))["result"],
            (Json{{"payload", "read back from BMP"}}));
}

TEST(QrCodeModule, SizeLimitBusyAndBadRequests) {
  TempDir dir;
  // Only the header is read before the size is refused, so a header is all the big file needs.
  const std::string huge = dir.file("huge.pgm");
  { std::ofstream(huge, std::ios::binary) << "P5\n9000 8000\n255\n" << std::string(64, '\x80'); }
  // 8192 × 8192 is exactly the limit and is accepted; a uniform picture answers without any pass.
  const std::string limit = dir.file("limit.pgm");
  write_pgm(limit, 8192, 8192, std::vector<std::uint8_t>(std::size_t{8192} * 8192, 200));
  const std::string broken = dir.file("broken.png");
  { std::ofstream(broken, std::ios::binary) << "\x89PNG\r\n\x1a\n not really"; }
  // Busy long enough for the next request to arrive while it runs.
  const std::string noise = dir.file("noise.png");
  make_with({"convert", "-size", "2400x2400", "xc:", "+noise", "Random", "-colorspace", "Gray", noise});

  Daemon d;
  ASSERT_TRUE(d.ready);
  EXPECT_EQ(d.answer("h", "qrcode", "detect", path_params(huge))["error"],
            error_of("QR_DETECTION_FAILED",
                     "QR code detection failed: Image dimensions exceed the QR detection limit"));
  EXPECT_EQ(d.answer("l", "qrcode", "detect", path_params(limit))["result"], (Json{{"payload", ""}}));
  EXPECT_EQ(d.answer("b", "qrcode", "detect", path_params(broken))["error"],
            error_of("QR_DETECTION_FAILED", "QR code detection failed: Failed to decode image data"));

  const std::string missing = dir.file("missing.png");
  d.send("n1", "qrcode", "detect", path_params(noise));
  d.send("n2", "qrcode", "detect", path_params(noise));
  d.send("m", "qrcode", "detect", path_params(missing));
  d.send("p", "qrcode", "detect", std::nullopt);
  d.send("x", "qrcode", "scan", std::nullopt);
  auto answers = d.answers(5);
  EXPECT_EQ(answers["n1"]["result"], (Json{{"payload", ""}}));
  EXPECT_EQ(answers["n2"]["error"], error_of("BUSY", "QR code detection is already in progress"));
  EXPECT_EQ(answers["m"]["error"], error_of("FILE_NOT_FOUND", "Image file not found: " + missing));
  EXPECT_EQ(answers["p"]["error"], error_of("INVALID_PARAMS", "missing field `imagePath`"));
  EXPECT_EQ(answers["x"]["error"], error_of("METHOD_NOT_FOUND", "Unknown method: scan"));
  // The flag is clear before the answer leaves: the next request is taken at once.
  EXPECT_EQ(d.answer("again", "qrcode", "detect", path_params(limit))["result"], (Json{{"payload", ""}}));
}

}  // namespace
}  // namespace kestrova
