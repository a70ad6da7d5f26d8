// The window list, desktop icons, wallpaper and print modules in the real daemon, on a private Xvfb with
// the openbox window manager, checked against outside tools (xwininfo, xprop, xdotool, hsetroot, feh,
// pdfinfo).

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <stdlib.h>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "platform/crypto/primitives.h"
#include "platform/x11/ewmh.h"
#include "support/gui_sandbox.h"
#include "support/openbox.h"
#include "support/poll.h"
#include "support/process_info.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using test::CommandResult;
using test::GuiSandbox;
using test::Openbox;
using test::run_command;
using test::Subprocess;
using test::SubprocessOptions;
using test::XvfbServer;
using Environment = std::map<std::string, std::optional<std::string>>;

template <class Probe>
bool eventually(Probe probe, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return test::poll(probe, timeout);
}

// A daemon on the test's display, with its own home folder.
class Daemon {
 public:
  // `display`: the environment that names the X server, or removes it.
  Daemon(const Environment& display, const std::filesystem::path& home)
      : process_({KESTROVA_BINARY, "--daemon"}, options(display, home)) {
    auto ready = process_.read_line();
    if (ready) pid_ = Json::parse(*ready)["data"]["pid"].get<std::uint32_t>();
  }
  // Every test ends with a clean quit: the exit code also carries sanitizer reports.
  ~Daemon() {
    send("quit", "system", "quit");
    auto code = process_.wait(std::chrono::seconds(20));
    EXPECT_EQ(code, 0) << process_.stderr_text();
  }
  [[nodiscard]] std::uint32_t pid() const { return pid_; }

  void send(const std::string& id, const std::string& module, const std::string& method,
            std::optional<Json> params = std::nullopt) {
    Json request{{"id", id}, {"module", module}, {"method", method}};
    if (params) request["params"] = *params;
    process_.write(request.dump() + "\n");
  }
  // The next answer for `id`; answers to other ids that arrive first are kept for later.
  Json answer(const std::string& id) {
    if (auto it = early_.find(id); it != early_.end()) {
      Json found = it->second;
      early_.erase(it);
      return found;
    }
    while (auto line = process_.read_line(std::chrono::seconds(20))) {
      Json response = Json::parse(*line);
      if (response.value("id", "") == id) return response;
      early_[response.value("id", "")] = response;
    }
    return Json();
  }
  Json call(const std::string& module, const std::string& method, std::optional<Json> params = std::nullopt) {
    std::string id = "c" + std::to_string(++next_id_);
    send(id, module, method, std::move(params));
    return answer(id);
  }

 private:
  static SubprocessOptions options(const Environment& display, const std::filesystem::path& home) {
    SubprocessOptions o;
    o.env = display;
    o.env["HOME"] = home.string();
    // No print server answers here, so a machine's real printers never get our test pages: Qt's
    // dialog then offers only printing to a PDF file.
    o.env["CUPS_SERVER"] = (home / "no-print-server.sock").string();
    return o;
  }
  Subprocess process_;
  std::uint32_t pid_ = 0;
  int next_id_ = 0;
  std::map<std::string, Json> early_;
};

Json error_of(std::string code, std::string message) {
  return Json{{"code", std::move(code)}, {"message", std::move(message)}};
}

// Our test windows, each given by a spec of ewmh_test_window; their ids by name.
class TestWindows {
 public:
  TestWindows(const XvfbServer& x, std::vector<std::string> specs)
      : process_(argv(std::move(specs)), SubprocessOptions{x.env(), true}) {
    while (auto line = process_.read_line(std::chrono::seconds(20))) {
      if (*line == "ready") break;
      auto space = line->find(' ');
      ids_[line->substr(0, space)] = std::stoll(line->substr(space + 1), nullptr, 16);
    }
  }
  [[nodiscard]] std::int64_t id(const std::string& name) const { return ids_.at(name); }
  [[nodiscard]] std::string hex(const std::string& name) const {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id(name)));
    return text;
  }
  [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(process_.pid()); }

 private:
  static std::vector<std::string> argv(std::vector<std::string> specs) {
    specs.insert(specs.begin(), EWMH_TEST_WINDOW);
    return specs;
  }
  Subprocess process_;
  std::map<std::string, std::int64_t> ids_;
};

std::vector<std::int64_t> listed_ids(const Json& answer) {
  std::vector<std::int64_t> out;
  for (const auto& w : answer["result"]["windows"]) out.push_back(w["windowId"].get<std::int64_t>());
  return out;
}

std::string map_state(const XvfbServer& x, const std::string& window) {
  std::smatch m;
  std::string out = run_command({"xwininfo", "-id", window}, x.env()).out;
  return std::regex_search(out, m, std::regex("Map State: (\\w+)")) ? m[1].str() : "";
}

int xwininfo_value(const std::string& out, const std::string& label) {
  std::smatch m;
  return std::regex_search(out, m, std::regex(label + ":\\s+(-?\\d+)")) ? std::stoi(m[1]) : -1;
}

class DesktopServices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x.ok() && window_manager.ok()) << "Xvfb or openbox did not start"; }
  XvfbServer x{1280, 800};
  Openbox window_manager{x};
  GuiSandbox sandbox;
};

TEST_F(DesktopServices, WindowListOrderAndFilters) {
  Daemon daemon(x.env(), sandbox.root());
  ASSERT_NE(daemon.pid(), 0u);
  const std::string pid_beyond_any_process = "4194305";  // above the kernel's largest pid
  TestWindows windows(
      x,
      {"name=desktop;type=desktop;x=0;y=0;w=1280;h=800", "name=dock;type=dock;x=0;y=0;w=1280;h=60",
       "name=plain;title=Plain;x=40;y=80", "name=untitled;x=300;y=300",
       "name=foreign;title=Foreign;pid=" + pid_beyond_any_process, "name=nopid;title=NoPid;pid=none",
       "name=ours;title=Ours;pid=" + std::to_string(daemon.pid()), "name=utility;type=utility;title=Palette",
       "name=narrow;undecorated=1;w=49;h=600", "name=square;undecorated=1;w=50;h=50;x=900;y=500",
       "name=elsewhere;title=Elsewhere;desktop=1", "name=minimised;title=Minimised",
       "name=shadowed;title=CSD;undecorated=1;x=600;y=400;w=240;h=180;shadows=10,12,8,20",
       "name=legacy;wm_name=Caf\xe9;x=200;y=150", "name=dialog;type=dialog;title=Dialog \xc3\xa9"});
  ASSERT_EQ(run_command({"xdotool", "windowminimize", windows.hex("minimised")}, x.env()).exit_code, 0);
  ASSERT_TRUE(eventually([&] { return map_state(x, windows.hex("minimised")) == "IsUnMapped"; }));

  // Top first: the last mapped is on top. A window without _NET_WM_PID is owned by the client that made
  // it, as the X server knows it.
  const std::vector<std::int64_t> expected = {
      windows.id("dialog"), windows.id("legacy"),  windows.id("shadowed"), windows.id("square"),
      windows.id("nopid"),  windows.id("foreign"), windows.id("untitled"), windows.id("plain")};
  Json listed = daemon.call("window-selector", "list");
  EXPECT_EQ(listed_ids(listed), expected) << listed.dump();
  EXPECT_EQ(daemon.call("window-selector", "list", Json{{"any", {1, 2}}})["result"], listed["result"]);

  std::map<std::int64_t, Json> by_id;
  for (const auto& w : listed["result"]["windows"]) by_id[w["windowId"].get<std::int64_t>()] = w;
  const Json& untitled = by_id[windows.id("untitled")];
  EXPECT_EQ(untitled["title"], "ewmh_test_window");  // no title: the executable's name
  EXPECT_EQ(untitled["ownerName"], "ewmh_test_window");
  EXPECT_EQ(untitled["ownerPid"], windows.pid());
  EXPECT_EQ(by_id[windows.id("nopid")]["ownerPid"], windows.pid());
  EXPECT_EQ(by_id[windows.id("dialog")]["title"], "Dialog \xc3\xa9");
  EXPECT_EQ(by_id[windows.id("legacy")]["title"], "Caf\xc3\xa9");  // Latin-1 WM_NAME
  EXPECT_EQ(by_id[windows.id("foreign")]["ownerName"], "Unknown");
  EXPECT_EQ(by_id[windows.id("foreign")]["ownerPid"], std::stoll(pid_beyond_any_process));
  EXPECT_EQ(by_id[windows.id("square")]["bounds"],
            (Json{{"x", 900.0}, {"y", 500.0}, {"width", 50.0}, {"height", 50.0}}));
  // Client-side shadows are not part of the visible frame.
  EXPECT_EQ(by_id[windows.id("shadowed")]["bounds"],
            (Json{{"x", 610.0}, {"y", 408.0}, {"width", 240.0 - 22}, {"height", 180.0 - 28}}));

  // The bounds of a decorated window are its frame, as xwininfo and the window manager's extents say.
  std::string info = run_command({"xwininfo", "-id", windows.hex("plain")}, x.env()).out;
  std::string extents =
      run_command({"xprop", "-id", windows.hex("plain"), "_NET_FRAME_EXTENTS"}, x.env()).out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(extents, m, std::regex("= (\\d+), (\\d+), (\\d+), (\\d+)"))) << extents;
  int left = std::stoi(m[1]), right = std::stoi(m[2]), top = std::stoi(m[3]), bottom = std::stoi(m[4]);
  EXPECT_GT(top, 0);  // openbox draws a title bar
  EXPECT_EQ(by_id[windows.id("plain")]["bounds"],
            (Json{{"x", xwininfo_value(info, "Absolute upper-left X") - left},
                  {"y", xwininfo_value(info, "Absolute upper-left Y") - top},
                  {"width", xwininfo_value(info, "Width") + left + right},
                  {"height", xwininfo_value(info, "Height") + top + bottom}}));

  // The single-window query agrees, and knows nothing of a window that is gone.
  ::setenv("DISPLAY", x.display().c_str(), 1);
  for (const char* name : {"plain", "shadowed", "square"}) {
    auto frame = platform::window_frame_bounds(static_cast<std::uint32_t>(windows.id(name)));
    ASSERT_TRUE(frame) << name;
    EXPECT_EQ(by_id[windows.id(name)]["bounds"], (Json{{"x", frame->left},
                                                       {"y", frame->top},
                                                       {"width", frame->right - frame->left},
                                                       {"height", frame->bottom - frame->top}}))
        << name;
  }
  EXPECT_FALSE(platform::window_frame_bounds(0x7fffffff));

  // Raising a window puts it first.
  ASSERT_EQ(run_command({"xdotool", "windowraise", windows.hex("plain")}, x.env()).exit_code, 0);
  EXPECT_TRUE(eventually([&] {
    auto ids = listed_ids(daemon.call("window-selector", "list"));
    return !ids.empty() && ids.front() == windows.id("plain");
  }));
  EXPECT_EQ(daemon.call("window-selector", "List")["error"],
            error_of("METHOD_NOT_FOUND", "Unknown method: List"));
}

TEST_F(DesktopServices, WindowListHasARealXtProgramThatSetsNoPid) {
  Daemon daemon(x.env(), sandbox.root());
  Subprocess xlogo({"/usr/bin/xlogo", "-geometry", "200x150+100+100"}, SubprocessOptions{x.env(), true});
  std::string id;
  ASSERT_TRUE(eventually([&] {
    std::smatch m;
    std::string tree = run_command({"xwininfo", "-root", "-tree"}, x.env()).out;
    if (!std::regex_search(tree, m, std::regex("(0x[0-9a-f]+) \"xlogo\""))) return false;
    id = m[1];
    return map_state(x, id) == "IsViewable";
  }));
  // The premise: Xt sets no _NET_WM_PID.
  EXPECT_NE(run_command({"xprop", "-id", id, "_NET_WM_PID"}, x.env()).out.find("not found"),
            std::string::npos);
  Json xlogo_entry;
  ASSERT_TRUE(eventually([&] {
    Json listed = daemon.call("window-selector", "list");  // the loop below walks into it
    for (const auto& w : listed["result"]["windows"]) {
      if (w["windowId"] == std::stoll(id, nullptr, 16)) xlogo_entry = w;
    }
    return !xlogo_entry.is_null();
  })) << "xlogo "
      << id << " is not listed";
  EXPECT_EQ(xlogo_entry["ownerPid"], xlogo.pid());
  EXPECT_EQ(xlogo_entry["ownerName"], "xlogo");
  EXPECT_EQ(xlogo_entry["title"], "xlogo");
}

TEST_F(DesktopServices, DesktopIconsHiddenAndShown) {
  Daemon daemon(x.env(), sandbox.root());
  EXPECT_EQ(daemon.call("desktop-helper", "hide")["error"],
            error_of("DESKTOP_VIEW_NOT_FOUND", "Could not locate the desktop icons window"));

  TestWindows windows(x, {"name=desktop;type=desktop;x=0;y=0;w=1280;h=800", "name=app;title=App"});
  const std::string desktop = windows.hex("desktop");
  ASSERT_EQ(map_state(x, desktop), "IsViewable");
  for (int i = 0; i < 2; ++i) {  // hiding twice is still hidden
    EXPECT_EQ(daemon.call("desktop-helper", "hide")["result"], (Json{{"hidden", true}}));
    EXPECT_EQ(map_state(x, desktop), "IsUnMapped");
  }
  EXPECT_EQ(daemon.call("desktop-helper", "show")["result"], (Json{{"hidden", false}}));
  // Mapping goes through the window manager, which manages the window again.
  EXPECT_TRUE(eventually([&] { return map_state(x, desktop) == "IsViewable"; }));
  EXPECT_EQ(daemon.call("desktop-helper", "show")["result"], (Json{{"hidden", false}}));
  EXPECT_EQ(map_state(x, windows.hex("app")), "IsViewable");  // nothing else touched
  EXPECT_EQ(daemon.call("desktop-helper", "Hide")["error"],
            error_of("METHOD_NOT_FOUND", "Unknown method: Hide"));
}

QImage decode_data_url(const Json& result) {
  std::string value = result["value"].get<std::string>();
  const std::string prefix = "data:image/jpeg;base64,";
  if (!value.starts_with(prefix)) return {};
  auto bytes = platform::base64_decode(std::string_view(value).substr(prefix.size()));
  if (!bytes) return {};
  return QImage::fromData(bytes->data(), static_cast<int>(bytes->size()), "JPEG");
}

TEST_F(DesktopServices, WallpaperPathDataAndUnavailable) {
  Daemon daemon(x.env(), sandbox.root());
  EXPECT_EQ(daemon.call("desktop-wallpaper", "get")["error"],
            error_of("WALLPAPER_UNAVAILABLE", "Could not get desktop wallpaper"));

  // A solid colour set by hsetroot: no file, so the root picture as JPEG data.
  ASSERT_EQ(run_command({"hsetroot", "-solid", "#3366cc"}, x.env()).exit_code, 0);
  Json data = daemon.call("desktop-wallpaper", "get");
  ASSERT_EQ(data["result"]["type"], "data") << data.dump().substr(0, 200);
  QImage picture = decode_data_url(data["result"]);
  ASSERT_EQ(picture.size(), QSize(1280, 800));
  QColor centre = picture.pixelColor(640, 400);
  EXPECT_NEAR(centre.red(), 0x33, 4);
  EXPECT_NEAR(centre.green(), 0x66, 4);
  EXPECT_NEAR(centre.blue(), 0xcc, 4);

  // feh records the file it set: the path form, while the file exists.
  auto file = sandbox.root() / "wall paper's.png";
  QImage stripes(64, 40, QImage::Format_RGB32);
  stripes.fill(QColor(200, 30, 30));
  ASSERT_TRUE(stripes.save(QString::fromStdString(file.string()), "PNG"));
  Environment feh_env = x.env();
  feh_env["HOME"] = sandbox.root().string();
  ASSERT_EQ(run_command({"feh", "--bg-fill", file.string()}, feh_env).exit_code, 0);
  Json path = daemon.call("desktop-wallpaper", "get")["result"];
  EXPECT_EQ(path["type"], "path");
  EXPECT_EQ(path.value("value", "").substr(0, 200), file.string());

  std::filesystem::remove(file);
  Json after_delete = daemon.call("desktop-wallpaper", "get");
  ASSERT_EQ(after_delete["result"]["type"], "data");
  EXPECT_NEAR(decode_data_url(after_delete["result"]).pixelColor(640, 400).red(), 200, 6);

  std::filesystem::create_directory(file);  // a directory of that name is no wallpaper file
  EXPECT_EQ(daemon.call("desktop-wallpaper", "get")["result"]["type"], "data");
  EXPECT_EQ(daemon.call("desktop-wallpaper", "Get")["error"],
            error_of("METHOD_NOT_FOUND", "Unknown method: Get"));
}

std::string png_base64(int width, int height, int dpi) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor(y % 256, 0, x % 256, 128 + y % 128));
  }
  image.setDotsPerMeterX(std::lround(dpi / 0.0254));
  image.setDotsPerMeterY(std::lround(dpi / 0.0254));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return platform::base64_encode(
      {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
}

// Presses `key` in the print dialog once it is open.
bool answer_print_dialog(const XvfbServer& x, const std::string& key) {
  std::string window;
  if (!eventually([&] {
        window = run_command({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}, x.env()).out;
        return !window.empty();
      })) {
    return false;
  }
  window = window.substr(0, window.find('\n'));
  return run_command({"xdotool", "windowactivate", "--sync", window}, x.env()).exit_code == 0 &&
         run_command({"xdotool", "key", "--clearmodifiers", key}, x.env()).exit_code == 0;
}

std::optional<int> pdf_pages(const std::filesystem::path& pdf, double* page_height_points) {
  CommandResult info = run_command({"pdfinfo", pdf.string()});
  std::smatch pages, size;
  if (info.exit_code != 0 || !std::regex_search(info.out, pages, std::regex("Pages:\\s+(\\d+)")) ||
      !std::regex_search(info.out, size, std::regex("Page size:\\s+[\\d.]+ x ([\\d.]+) pts"))) {
    return std::nullopt;
  }
  *page_height_points = std::stod(size[1]);
  return std::stoi(pages[1]);
}

TEST_F(DesktopServices, PrintRefusalsBusyDialogAndPageCount) {
  Daemon daemon(x.env(), sandbox.root());
  // Qt's dialog offers printing to a PDF file named after the document, in the home folder.
  const auto pdf = sandbox.root() / "Kestrova Screenshot.pdf";

  QByteArray jpeg;
  QBuffer jpeg_buffer(&jpeg);
  jpeg_buffer.open(QIODevice::WriteOnly);
  QImage(8, 8, QImage::Format_RGB32).save(&jpeg_buffer, "JPEG");
  std::string tall = png_base64(200, 2400, 96);  // 25 inches at 96 dpi
  struct Refusal {
    const char* what;
    std::optional<Json> params;
    const char* code;
  } refusals[] = {
      {"JPEG",
       Json{{"imageBase64", platform::base64_encode({reinterpret_cast<const std::uint8_t*>(jpeg.constData()),
                                                     static_cast<std::size_t>(jpeg.size())})}},
       "INVALID_IMAGE"},
      {"line break inside", Json{{"imageBase64", tall.substr(0, 76) + "\n" + tall.substr(76)}},
       "INVALID_IMAGE"},
      {"no parameters", std::nullopt, "INVALID_PARAMS"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    Json answer = daemon.call("print", "image", r.params);
    EXPECT_EQ(answer["error"]["code"], r.code);
    if (answer["error"]["code"] == "INVALID_IMAGE") {
      EXPECT_EQ(answer["error"]["message"], "Failed to decode image data");
    }
  }

  // The first request is answered at once; a second while its dialog is open is refused.
  daemon.send("first", "print", "image", Json{{"imageBase64", tall}});
  daemon.send("second", "print", "image", Json{{"imageBase64", tall}});
  EXPECT_EQ(daemon.answer("first")["result"], (Json{{"success", true}}));
  EXPECT_EQ(daemon.answer("second")["error"],
            error_of("PRINT_IN_PROGRESS", "Another print dialog is already open"));
  EXPECT_TRUE(test::has_thread_named(daemon.pid(), "kestrova-print"));  // the job waits for the dialog
  ASSERT_TRUE(answer_print_dialog(x, "Escape"));
  EXPECT_TRUE(eventually([&] {
    Json again = daemon.call("print", "image", Json{{"imageBase64", tall}});
    return again["success"] == true;
  }));
  EXPECT_FALSE(std::filesystem::exists(pdf));  // the cancelled dialog printed nothing

  ASSERT_TRUE(answer_print_dialog(x, "Return"));
  double page_points = 0;
  std::optional<int> pages;
  ASSERT_TRUE(eventually([&] { return (pages = pdf_pages(pdf, &page_points)).has_value(); }));
  // Half an inch kept at the top and bottom of each page.
  double area_inches = page_points / 72.0 - 1.0;
  EXPECT_EQ(*pages, static_cast<int>(std::ceil(25.0 / area_inches)));
  EXPECT_GE(*pages, 3);

  // Quitting while a dialog is open closes it (the daemon's destructor checks the exit).
  EXPECT_EQ(daemon.call("print", "image", Json{{"imageBase64", tall}})["result"], (Json{{"success", true}}));
  EXPECT_TRUE(eventually([&] {
    return !run_command({"xdotool", "search", "--onlyvisible", "--name", "^Print$"}, x.env()).out.empty();
  }));
}

TEST(DesktopServicesWithoutDisplay, AnswerWithoutAnXServer) {
  GuiSandbox sandbox;
  const Environment no_display = {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
  Daemon daemon(no_display, sandbox.root());
  EXPECT_EQ(daemon.call("window-selector", "list")["result"], (Json{{"windows", Json::array()}}));
  EXPECT_EQ(daemon.call("desktop-helper", "hide")["error"]["code"], "DESKTOP_VIEW_NOT_FOUND");
  EXPECT_EQ(daemon.call("desktop-wallpaper", "get")["error"]["code"], "WALLPAPER_UNAVAILABLE");
  // No dialog can be shown off screen: the job ends at once instead of holding the busy flag forever.
  std::string png = png_base64(4, 4, 96);
  EXPECT_EQ(daemon.call("print", "image", Json{{"imageBase64", png}})["result"], (Json{{"success", true}}));
  EXPECT_TRUE(eventually([&] {
    return daemon.call("print", "image", Json{{"imageBase64", png}})["success"] == true;
  }));
}

}  // namespace
}  // namespace kestrova
