// A request fuzzer of ours against the real (sanitized) daemon on a private Xvfb: mutated params of every
// module, repeated keys, deep nesting, NUL and unpaired-surrogate escapes, huge numbers, broken lines.
// Every line must get exactly one answer (lines that cannot be read: one "unknown" PARSE_ERROR each),
// nothing may hang, no sanitizer may report, and the daemon must still answer and quit cleanly at the end.
//
// Runs for KESTROVA_FUZZ_SECONDS (default 60) from seed KESTROVA_FUZZ_SEED (default 1); run it longer by
// hand: KESTROVA_FUZZ_SECONDS=1800 build/asan/tests/daemon/capture_tests --gtest_filter='RequestFuzz*'
//
// Every path the daemon is given lies in the session's own folder: mutations never touch the text of a
// string, only the structure around it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/wire/wire.h"
#include "daemon/x_session.h"
#include "support/special_files.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// A 1 × 1 PNG and a small image with text, for the readers that take files.
const char kTinyPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

class Mutator {
 public:
  Mutator(std::uint32_t seed, std::string dir) : rng_(seed), dir_(std::move(dir)) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // A path inside the session folder: files, missing folders, a FIFO, a socket, links to devices, NULs.
  Json path() {
    static const char* const names[] = {"a.png",    "b.bmp",      "c",          "shot.PNG",  "fifo",
                                        "sock",     "null-link",  "sub",        "sub/d.png", "missing/e.png",
                                        "text.png", "nul\0x.png", "fifo\0.png", "",          "deep/../a.png"};
    const std::string name = names[below(std::size(names))];
    if (name.empty()) return "";
    // The NUL names need their length: std::string from a literal with an embedded NUL stops at it.
    std::string full = dir_ + "/";
    if (name == "nul")
      full += std::string("nul\0x.png", 9);
    else if (name == "fifo")
      full += chance(30) ? std::string("fifo\0.png", 9) : "fifo";
    else
      full += name;
    return full;
  }

  Json number() {
    static const Json values[] = {0,
                                  1,
                                  -1,
                                  2147483647,
                                  -2147483647 - 1,
                                  Json(2147483648ll),
                                  Json(-2147483649ll),
                                  Json(std::numeric_limits<std::int64_t>::min()),
                                  Json(std::numeric_limits<std::uint64_t>::max()),
                                  1.5,
                                  -0.0,
                                  1e308,
                                  -1e308,
                                  0.25,
                                  8,
                                  4294967295u,
                                  Json(4294967296ll)};
    if (chance(40)) return static_cast<int>(below(4000)) - 100;
    return values[below(std::size(values))];
  }

  Json scalar() {
    switch (below(7)) {
      case 0:
        return nullptr;
      case 1:
        return chance(50);
      case 2:
        return std::string(below(3) == 0 ? 5000 : below(20), 'x');
      case 3:
        return "slow";
      case 4:
        return Json::array({number(), "camera", nullptr});
      case 5:
        return Json::object({{"k", number()}});
      default:
        return number();
    }
  }

  // Replaces, removes or adds a key; a path key keeps a path (or becomes another type altogether).
  void mutate_params(Json& params) {
    const int rounds = 1 + static_cast<int>(below(3));
    for (int i = 0; i < rounds; ++i) {
      if (!params.is_object() || params.empty() || chance(15)) {
        if (!params.is_object()) return;
        params[chance(50) ? "extra" : "x"] = scalar();
        continue;
      }
      auto it = params.begin();
      std::advance(it, static_cast<long>(below(params.size())));
      const std::string key = it.key();
      if (chance(15)) {
        params.erase(key);
      } else if (is_path_key(key) && chance(70)) {
        params[key] = path();
      } else {
        params[key] = chance(60) ? number() : scalar();
      }
    }
  }

  // Changes the text outside string literals only: repeated keys, deep nesting, escapes that are not
  // UTF-16 pairs, cut lines, stray characters.
  std::string mutate_text(std::string line) {
    switch (below(7)) {
      case 0: {  // a repeated key, at the top or inside params
        const auto at = line.find(chance(50) ? "{\"" : "\"params\":{");
        if (at == std::string::npos) break;
        const auto brace = line.find('{', at);
        line.insert(brace + 1, chance(50) ? "\"id\":\"dup\"," : "\"x\":1,\"x\":2,");
        break;
      }
      case 1: {  // deep nesting as the value of a new params key
        const std::size_t depth = std::vector<std::size_t>{200, 256, 257, 300, 5000, 100000}[below(6)];
        const auto at = line.find("\"params\":{");
        if (at == std::string::npos) break;
        line.insert(at + 10, "\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
        break;
      }
      case 2: {  // escapes: a lone surrogate, a NUL, a broken escape
        static const char* const escapes[] = {"\\ud800", "\\udc00x", "\\u0000",
                                              "\\uZZZZ", "\\x",      "\\ud83d\\ude00"};
        const auto at = line.find("\"params\":{");
        if (at == std::string::npos) break;
        line.insert(at + 10, std::string("\"esc\":\"a") + escapes[below(std::size(escapes))] + "\",");
        break;
      }
      case 3:  // a cut line
        line.resize(below(line.size()));
        break;
      default: {  // a character outside the strings replaced or added
        std::vector<std::size_t> outside;
        bool in_string = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
          if (line[i] == '"' && (i == 0 || line[i - 1] != '\\'))
            in_string = !in_string;
          else if (!in_string)
            outside.push_back(i);
        }
        if (outside.empty()) break;
        static const char stray[] = "{}[],:0-9.e\" tnfu";
        const std::size_t at = outside[below(outside.size())];
        const char c = stray[below(sizeof stray - 1)];
        if (chance(50))
          line[at] = c;
        else
          line.insert(at, 1, c);
        break;
      }
    }
    return line;
  }

 private:
  static bool is_path_key(const std::string& key) {
    return key == "path" || key == "outputPath" || key == "imagePath";
  }
  std::mt19937 rng_;
  std::string dir_;
};

struct Template {
  const char* module;
  const char* method;
  Json params;
};

std::vector<Template> templates(const std::string& dir) {
  const Json area = {{"x", 10}, {"y", 10}, {"width", 40}, {"height", 30}};
  auto with = [](Json base, std::initializer_list<std::pair<const char*, Json>> more) {
    for (auto& [k, v] : more) base[k] = v;
    return base;
  };
  return {
      {"system", "ping", nullptr},
      {"system", "list-modules", nullptr},
      {"system", "setTooltip", Json{{"text", "t"}}},
      {"system", "nope", nullptr},
      {"nope", "ping", nullptr},
      {"screenshot", "capture-area", with(area, {{"path", dir + "/a.png"}, {"cached", false}})},
      {"screenshot", "capture-area",
       with(area, {{"path", dir + "/b.bmp"}, {"cached", true}, {"scaleFactor", 2}})},
      {"screenshot", "capture-window", Json{{"windowId", 1}, {"path", dir + "/w.png"}}},
      {"freeze-screen", "prewarm", nullptr},
      {"freeze-screen", "freeze", nullptr},
      {"freeze-screen", "release", nullptr},
      {"scroll-capture", "start",
       with(area, {{"autoScrollSpeed", "fast"}, {"maxHeight", 400}, {"nativeControls", true}})},
      {"scroll-capture", "startAutoScroll", Json{{"speed", "slow"}}},
      {"scroll-capture", "stopAutoScroll", nullptr},
      {"scroll-capture", "finish", Json{{"outputPath", dir + "/scroll.png"}}},
      {"scroll-capture", "cancel", nullptr},
      {"ocr", "recognize", Json{{"imagePath", dir + "/text.png"}}},
      {"qrcode", "detect", Json{{"imagePath", dir + "/text.png"}}},
      {"print", "image", Json{{"imageBase64", "bm90IGFuIGltYWdl"}}},
      {"print", "image", Json{{"imageBase64", std::string(kTinyPngBase64) + "!"}}},
      {"window-selector", "list", nullptr},
      {"desktop-helper", "hide", nullptr},
      {"desktop-helper", "show", nullptr},
      {"desktop-wallpaper", "get", nullptr},
      {"recording-control", "listIOSDevices", nullptr},
      {"timer-control", "show",
       Json{{"x", 1}, {"y", 2}, {"duration", 3}, {"color", "#000000"}, {"foregroundColor", "#ffffff"}}},
      {"camera-preview", "show", Json{{"deviceId", "d"}, {"x", 1}, {"y", 2}}},
      {"media-devices", "list", Json{{"kinds", Json::array({"camera"})}}},
      {"screen-recorder", "start", Json{{"outputPath", dir + "/rec.mp4"}, {"frameRate", 30}}},
      {"recording-overlay", "show", area},
  };
}

// The session folder's hostile neighbours: a FIFO, a socket, a link to /dev/null, a folder.
void make_fixtures(const std::string& dir) {
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(test::make_socket_file(dir + "/sock"));
  ASSERT_EQ(::symlink("/dev/null", (dir + "/null-link").c_str()), 0);
  std::filesystem::create_directory(dir + "/sub");
  auto made = test::run_command({"convert", "-size", "160x40", "xc:white", "-fill", "black", "-pointsize",
                                 "24", "-annotate", "+5+28", "Kestrova", dir + "/text.png"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

TEST(RequestFuzz, EveryLineGetsOneAnswerAndTheDaemonSurvives) {
  const long seconds = env_number("KESTROVA_FUZZ_SECONDS", 60);
  const auto seed = static_cast<std::uint32_t>(env_number("KESTROVA_FUZZ_SEED", 1));
  // The daemon's allocations keep whole stacks, so a leak that Qt's bus code keeps for the life of the
  // process meets its suppression (with the fast unwinder its stack stops at the first Qt frame).
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":fast_unwind_on_malloc=0").c_str(), 1);
  test::XSession s(320, 240);
  ASSERT_TRUE(s.ok());
  make_fixtures(s.dir());
  struct stat null_before {};
  ASSERT_EQ(::stat("/dev/null", &null_before), 0);

  Mutator m(seed, s.dir());
  const auto kinds = templates(s.dir());
  std::map<std::string, Clock::time_point> waiting;  // id -> when sent
  std::set<std::string> answered;
  std::size_t lines = 0, answers = 0, unknown_expected = 0, unknown_answers = 0, events = 0, hangs = 0;
  std::vector<std::string> problems;
  constexpr std::size_t kInFlight = 24;
  const auto answer_limit = std::chrono::seconds(90);

  auto take = [&](std::chrono::milliseconds wait) {
    auto line = s.daemon().read_line(wait);
    if (!line) return false;
    auto parsed = parse_json(*line);
    if (!parsed || !parsed->value.is_object()) {
      problems.push_back("unreadable answer: " + line->substr(0, 200));
      return true;
    }
    const Json& j = parsed->value;
    if (j.contains("event")) {
      ++events;
      return true;
    }
    ++answers;
    const std::string id = j.value("id", "");
    if (id == "unknown") {
      ++unknown_answers;
    } else if (!waiting.erase(id)) {
      problems.push_back("answer to no waiting request: " + line->substr(0, 200));
    } else if (!answered.insert(id).second) {
      problems.push_back("second answer: " + id);
    }
    return true;
  };

  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (std::size_t n = 0; Clock::now() < end; ++n) {
    while (waiting.size() >= kInFlight) {
      if (!take(std::chrono::seconds(5))) break;
    }
    while (take(std::chrono::milliseconds(0))) {
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (Clock::now() - it->second > answer_limit) {
        problems.push_back("no answer within 90 s: " + it->first);
        ++hangs;
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    const Template& t = kinds[m.below(kinds.size())];
    const std::string id = "f" + std::to_string(n);
    Json request{{"id", id}, {"module", t.module}, {"method", t.method}};
    Json params = t.params;
    if (!params.is_null() || m.chance(20)) {
      if (params.is_null()) params = Json::object();
      if (m.chance(85)) m.mutate_params(params);
      request["params"] = std::move(params);
    }
    if (m.chance(3)) request = Json::array({id, t.module, t.method, request.value("params", Json())});
    std::string line = request.dump();
    if (m.chance(35)) line = m.mutate_text(std::move(line));
    // What the daemon will make of it: our own reader decides which id the answer carries.
    auto predicted = parse_request(line);
    if (predicted &&
        (predicted->id != id || (predicted->module == "system" && predicted->method == "quit"))) {
      continue;  // a mutation that renamed the request or turned it into a quit
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank lines get no answer
    if (!s.daemon().write(line + "\n")) {
      const auto code = s.daemon().wait(std::chrono::seconds(20));
      FAIL() << "the daemon stopped reading after " << lines << " lines (exit " << code.value_or(-999)
             << "), last line: " << line.substr(0, 300) << "\n"
             << [&] {
                  const std::string err = s.daemon().stderr_text();
                  return err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
                }();
    }
    ++lines;
    if (predicted) {
      waiting[id] = Clock::now();
    } else {
      ++unknown_expected;
    }
  }
  // Drain what is still on its way, then the daemon must still answer and quit.
  const auto drain_end = Clock::now() + answer_limit;
  while ((!waiting.empty() || unknown_answers < unknown_expected) && Clock::now() < drain_end) {
    take(std::chrono::seconds(1));
  }
  for (const auto& [id, when] : waiting) {
    problems.push_back("no answer: " + id);
    ++hangs;
  }
  s.daemon().write(R"({"id":"last","module":"system","method":"ping"})"
                   "\n");
  bool alive = false;
  for (int i = 0; i < 200 && !alive; ++i) {
    auto line = s.daemon().read_line(std::chrono::seconds(2));
    if (!line) break;
    alive = line->find(R"("id":"last","success":true)") != std::string::npos;
  }
  s.daemon().write(R"({"id":"q","module":"system","method":"quit"})"
                   "\n");
  s.daemon().read_rest(std::chrono::seconds(20));
  const auto code = s.daemon().wait(std::chrono::seconds(20));
  const std::string err = s.daemon().stderr_text();
  const std::size_t report_at = std::min(err.find("runtime error"), err.find("Sanitizer"));
  const bool sanitizer_report = report_at != std::string::npos;
  const int crashes = (code == 0 ? 0 : 1) + (sanitizer_report ? 1 : 0);

  std::cout << "[request-fuzz] seed " << seed << ", " << seconds << " s: lines " << lines << ", answers "
            << answers << " (PARSE_ERROR " << unknown_answers << " of " << unknown_expected
            << " expected), events " << events << ", crashes " << crashes << ", hangs " << hangs << "\n";
  EXPECT_TRUE(alive) << "no answer to a ping after the run";
  EXPECT_EQ(code, 0);
  // The report itself, not the encoders' chatter before it.
  EXPECT_FALSE(sanitizer_report) << err.substr(report_at - std::min<std::size_t>(report_at, 300), 6000);
  EXPECT_EQ(unknown_answers, unknown_expected);
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
  // Nothing outside the folder changed, and the hostile neighbours are still what they were.
  struct stat null_after {};
  ASSERT_EQ(::stat("/dev/null", &null_after), 0);
  EXPECT_TRUE(S_ISCHR(null_after.st_mode));
  EXPECT_EQ(null_after.st_ino, null_before.st_ino);
  EXPECT_EQ(test::node_type(s.dir() + "/fifo"), S_IFIFO);
  EXPECT_EQ(test::node_type(s.dir() + "/sock"), S_IFSOCK);
  EXPECT_EQ(test::node_type(s.dir() + "/null-link"), S_IFLNK);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(s.dir())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace kestrova
