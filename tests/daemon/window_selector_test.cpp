/*
 * Checks which windows a selector lists and what it says about them, on hand-built ClientWindow
 * values instead of a live desktop. Each test starts from a window that passes the filters,
 * changes what it is about, and hands the list to select_windows together with the daemon's own
 * process id and a lookup from process id to program path. The lookup is a fixed table, so the
 * owner names don't depend on running processes. Two further tests cover plain text functions: the
 * owner name taken from a path, and the wallpaper file taken from a feh script.
 */
#include "daemon/modules/window_selector.h"

#include <map>

#include <gtest/gtest.h>

#include "daemon/modules/desktop_wallpaper.h"

namespace kestrova {
namespace {

using platform::ClientWindow;
using platform::ScreenRect;
using platform::WindowRole;
using window_selector::owner_name_from_path;
using window_selector::select_windows;

// Has to differ from the pid that app_window gives, or each window would be left out as the
// daemon's own.
constexpr std::uint32_t kOwnPid = 500;

// A window that passes the filters, so a test that changes one property knows what caused the
// result. The rectangle holds edges, not a size: 10 to 310 and 20 to 220 make 300 by 200.
ClientWindow app_window(std::uint32_t id, std::string title = "Title") {
  ClientWindow w;
  w.id = id;
  w.viewable = true;
  w.frame = ScreenRect{10, 20, 310, 220};
  w.pid = 42;
  w.title = std::move(title);
  return w;
}

// A pid outside the table gives nullopt, which stands for a process whose path can't be read.
std::optional<std::string> fake_paths(std::uint32_t pid) {
  static const std::map<std::uint32_t, std::string> paths = {{42, "/usr/bin/gimp-2.10"}, {43, "/opt/tool"}};
  auto it = paths.find(pid);
  if (it == paths.end()) return std::nullopt;
  return it->second;
}

// Keeps the list's order, so comparing ids checks the order as well as the selection.
std::vector<std::int64_t> ids(const std::vector<window_selector::WindowInfo>& windows) {
  std::vector<std::int64_t> out;
  for (const auto& w : windows) out.push_back(w.window_id);
  return out;
}

TEST(WindowSelector, EachFilterLeavesOutItsWindowAndKeepsTheOrder) {
  struct Case {
    const char* what;
    void (*change)(ClientWindow&);
  } excluded[] = {
      {"not viewable", [](ClientWindow& w) { w.viewable = false; }},
      {"minimised", [](ClientWindow& w) { w.minimised = true; }},
      {"tool window", [](ClientWindow& w) { w.role = WindowRole::Tool; }},
      {"desktop or dock", [](ClientWindow& w) { w.role = WindowRole::DesktopShell; }},
      {"on another desktop", [](ClientWindow& w) { w.on_other_desktop = true; }},
      {"geometry unreadable", [](ClientWindow& w) { w.frame.reset(); }},
      {"49 wide",
       [](ClientWindow& w) {
         // Only the width is below the limit; the height is ample, so the width check alone must
         // leave the window out.
         w.frame = ScreenRect{0, 0, 49, 600};
       }},
      {"49 high",
       [](ClientWindow& w) {
         w.frame = ScreenRect{0, 0, 600, 49};
       }},
      {"no process id", [](ClientWindow& w) { w.pid = 0; }},
      {"the daemon's own", [](ClientWindow& w) { w.pid = kOwnPid; }},
  };
  for (const auto& c : excluded) {
    SCOPED_TRACE(c.what);
    ClientWindow middle = app_window(2);
    c.change(middle);
    // The changed window sits between two good ones, so the result shows both that it is gone and
    // that its neighbours stay in order.
    auto listed = select_windows({app_window(1), middle, app_window(3)}, kOwnPid, fake_paths);
    EXPECT_EQ(ids(listed), (std::vector<std::int64_t>{1, 3}));
  }
  // The accepted side of the limit: 50 passes where 49 failed above. The size is right minus left,
  // 30 - (-20) = 50, so negative coordinates don't count against a window.
  ClientWindow square = app_window(4);
  square.frame = ScreenRect{-20, -30, 30, 20};  // exactly 50 × 50, partly off screen
  EXPECT_EQ(ids(select_windows({square}, kOwnPid, fake_paths)), (std::vector<std::int64_t>{4}));
}

TEST(WindowSelector, RecordFieldsOwnerAndTitle) {
  ClientWindow untitled = app_window(7, "");
  ClientWindow foreign = app_window(8, "Secret");
  foreign.pid = 99;  // not examinable
  // 601 bytes, ending in one that is not valid UTF-8. The title is cut to 511 bytes, well before
  // that last byte.
  ClientWindow long_title = app_window(9, std::string(600, 'x') + "\xff");
  auto listed = select_windows({app_window(0x1400005, "Caf\xc3\xa9"), untitled, foreign, long_title}, kOwnPid,
                               fake_paths);
  ASSERT_EQ(listed.size(), 4u);
  // Compares the exact text, so key order, the decimals in the bounds and the unescaped é are all
  // fixed. The id 0x1400005 is 20971525 in decimal, and "gimp-2.10" loses ".10" as if it were an
  // extension.
  EXPECT_EQ(window_selector::to_json(listed[0]).dump(),
            R"({"windowId":20971525,"title":"Café","ownerName":"gimp-2","ownerPid":42,)"
            R"("bounds":{"x":10.0,"y":20.0,"width":300.0,"height":200.0}})");
  EXPECT_EQ(listed[1].title, "gimp-2");  // no title: the owner's name
  EXPECT_EQ(listed[2].owner_name, "Unknown");
  // The pid is reported even though no name could be found for it.
  EXPECT_EQ(listed[2].owner_pid, 99);
  EXPECT_EQ(listed[3].title, std::string(511, 'x'));
}

// A dot at the very start doesn't begin an extension, so ".hidden" stays whole while ".config.bin"
// loses ".bin". A path that ends in a slash has no file name and gives "Unknown".
TEST(WindowSelector, OwnerNameIsTheFileNameWithoutItsLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/firefox-esr", "firefox-esr"},
      {"/opt/app/archive.tar.gz", "archive.tar"},
      {"/home/u/.hidden", ".hidden"},
      {"/home/u/.config.bin", ".config"},
      {"relative", "relative"},
      {"/usr/bin/", "Unknown"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(owner_name_from_path(path), name) << path;
}

TEST(DesktopWallpaper, FehScriptNamesTheFirstWallpaperFile) {
  // The path has to be unquoted as a shell would do it: '\'' and '"'"' both put a single quote
  // into a single-quoted word, and \" stands for a quote inside double quotes. The colour after
  // --image-bg is an option's value and must not be taken for the file. An unclosed quote, a
  // commented-out command and an empty script give no path.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"#!/bin/sh\nfeh --no-fehbg --bg-fill '/home/u/Pictures/sea.jpg' \n", "/home/u/Pictures/sea.jpg"},
      {"#!/bin/sh\nfeh --no-fehbg --bg-scale --image-bg 'black' '/a b/it'\\''s.png' '/second.png'\n",
       "/a b/it's.png"},
      {"#!/bin/sh\nfeh --bg-center \"/quoted/\\\"x\\\".png\"\n", "/quoted/\"x\".png"},
      {"#!/bin/sh\n/usr/bin/feh --no-fehbg --bg-fill '/w/wall paper'\"'\"'s.png' \n", "/w/wall paper's.png"},
      {"#!/bin/sh\nfeh --no-fehbg --bg-fill 'unterminated\n", std::nullopt},
      {"#!/bin/sh\n# feh --bg-fill '/comment.png'\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [script, path] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(wallpaper_path_from_fehbg(script), path);
  }
}

}  // namespace
}  // namespace kestrova
