// The client's error value, its choice of daemon program and the readers of daemon results.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/daemon/daemon_command.h"
#include "app/daemon/daemon_error.h"
#include "app/daemon/daemon_results.h"

namespace kestrova {
namespace {

TEST(DaemonError, DisplaysAndSeesThroughContexts) {
  DaemonError rpc = DaemonRpcError{"INVALID_PARAMS", "width must be positive"};
  // Two layers around the RPC error. Display shows the outermost text only, so "outer" does not
  // appear, while the code is found through both layers.
  DaemonError wrapped =
      DaemonError::context(fmt::format("capture-area failed: {}", rpc), DaemonError::context("outer", rpc));
  EXPECT_EQ(wrapped.display(), "capture-area failed: width must be positive");
  EXPECT_EQ(wrapped.rpc_code(), "INVALID_PARAMS");
  EXPECT_FALSE(wrapped.is_exited_before_ready());

  DaemonError exited = DaemonError::context("x", DaemonExitedBeforeReady{});
  EXPECT_TRUE(exited.is_exited_before_ready());
  // The marker for an early exit is also found through a context, but it is no RPC error and so
  // has no code.
  EXPECT_EQ(exited.rpc_error(), nullptr);
  EXPECT_EQ(DaemonError(DaemonExitedBeforeReady{}).display(), "Daemon exited before ready");

  DaemonError plain = DaemonError::message("Daemon ready timeout");
  EXPECT_EQ(plain.display(), "Daemon ready timeout");
  EXPECT_EQ(plain.rpc_code(), std::nullopt);
  EXPECT_EQ(fmt::format("[daemon] restart failed: {}", plain),
            "[daemon] restart failed: Daemon ready timeout");
}

TEST(DaemonCommand, PrefersAnExistingOverrideElseThisExecutable) {
  // The link names the running program, here the test itself, which is what the fallback has to
  // choose.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    const char* value;  // nullptr: unset
    std::filesystem::path program;
    std::vector<std::string> arguments;
  };
  // Unset, empty and nonexistent paths all fall back to this executable, which needs "--daemon" to
  // act as the daemon. An existing override is a daemon program of its own and gets no arguments.
  for (const Case& c :
       {Case{nullptr, self, {"--daemon"}}, Case{"", self, {"--daemon"}},
        Case{"/nonexistent/kestrova-daemon", self, {"--daemon"}}, Case{"/bin/sh", "/bin/sh", {}}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("KESTROVA_DAEMON_PATH", c.value, 1);
    } else {
      ::unsetenv("KESTROVA_DAEMON_PATH");
    }
    // The variable is read anew at each call; otherwise every case after the first would see the
    // old choice.
    DaemonCommand command = daemon_command();
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(command.arguments, c.arguments);
  }
  ::unsetenv("KESTROVA_DAEMON_PATH");
}

// One reader case: the result text, and the record it reads as or the reader's error (empty: success).
template <class T>
struct ReadCase {
  const char* json;
  // Compared only when `error` is empty; failing cases leave it as {}.
  T value;
  std::string error;
};

// T has to be named by the caller, because it cannot be deduced from a braced list of cases; the
// reader's type is deduced.
template <class T, class Reader>
void expect_reads(const std::vector<ReadCase<T>>& cases, Reader read) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_json(c.json);
    // A failed ASSERT ends the helper and skips the remaining cases; the trace names the JSON at
    // fault. Repeated keys must survive this parse, since it is the reader that reports them.
    ASSERT_TRUE(parsed);
    auto r = read(*parsed);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Only windowId is required. Unknown keys are skipped, and absent fields become empty or zero:
// [10] reads as window 10 with nothing else. Bounds may be missing as a whole, but once given as
// an object they need all four numbers. An array may be shorter than the five fields, not longer,
// and one bad entry fails the whole list.
TEST(DaemonResults, WindowList) {
  expect_reads<std::vector<WindowInfo>>(
      {
          {R"({"windows":[]})", {}, ""},
          {R"({"windows":[{"windowId":7}]})", {WindowInfo{7, "", "", 0, {}}}, ""},
          {R"({"windows":[{"windowId":7,"title":"T","ownerName":"o","ownerPid":42,"extra":[1],
           "bounds":{"x":1.5,"y":-2,"width":300,"height":200}}]})",
           {WindowInfo{7, "T", "o", 42, {1.5, -2, 300, 200}}},
           ""},
          {R"({"windows":[[9,"T","o",3,[1,2,3,4]], [10]]})",
           {WindowInfo{9, "T", "o", 3, {1, 2, 3, 4}}, WindowInfo{10, "", "", 0, {}}},
           ""},
          {R"({"windows":[{"windowId":1},{"title":"no id"}]})", {}, "missing field `windowId`"},
          {R"({"windows":[{"windowId":1,"title":"a","title":"b"}]})", {}, "duplicate field `title`"},
          {R"({"windows":[{"windowId":1,"bounds":{"x":1,"y":2,"width":3}}]})", {}, "missing field `height`"},
          {R"({"windows":[{"windowId":1,"bounds":{"x":1,"x":1,"y":2,"width":3,"height":4}}]})",
           {},
           "duplicate field `x`"},
          {R"({"windows":[{"windowId":1.5}]})", {}, "invalid type: floating point `1.5`, expected i64"},
          {R"({"windows":[{"windowId":1},"x"]})",
           {},
           "invalid type: string \"x\", expected struct WindowInfo"},
          {R"({"windows":[[1,"","",0,null,6]]})",
           {},
           "invalid length 6, expected struct WindowInfo with 5 elements"},
          {R"({"windows":{}})", {}, "invalid type: map, expected a sequence"},
          {R"({})", {}, "missing field `windows`"},
      },
      read_window_list);
}

TEST(DaemonResults, MediaDeviceLists) {
  // Expected from both the object and the array form below. The empty device {} gives two empty
  // strings, and a null default id reads as not set.
  MediaDeviceLists full{{{"m1", "Mic"}, {"", ""}}, {{"c1", "Cam"}}, "m1", std::nullopt};
  // No field is required here, so {} gives empty lists. Null is accepted for a default id but not
  // for a list, and a device array may hold at most its two fields.
  expect_reads<MediaDeviceLists>(
      {
          {R"({})", {}, ""},
          {R"({"microphones":[{"id":"m1","label":"Mic","kind":"x"},{}],"cameras":[["c1","Cam"]],
           "defaultMicrophoneId":"m1","defaultCameraId":null,"other":1})",
           full, ""},
          {R"([[{"id":"m1","label":"Mic"},{}],[{"id":"c1","label":"Cam"}],"m1",null])", full, ""},
          {R"({"microphones":[],"microphones":[]})", {}, "duplicate field `microphones`"},
          {R"({"cameras":[{"id":"a","id":"b"}]})", {}, "duplicate field `id`"},
          {R"({"cameras":[{"id":5}]})", {}, "invalid type: integer `5`, expected a string"},
          {R"({"cameras":[["a","b","c"]]})",
           {},
           "invalid length 3, expected struct MediaDevice with 2 elements"},
          {R"({"cameras":null})", {}, "invalid type: null, expected a sequence"},
          {R"("x")", {}, "invalid type: string \"x\", expected struct MediaDeviceLists"},
      },
      read_media_device_lists);
}

TEST(DaemonResults, DesktopWallpaper) {
  using Type = DesktopWallpaperResult::Type;
  // Unlike the device lists, this record needs its fields: a missing value is an error, and so is
  // a type other than the two known words. The array form takes type first, then value.
  expect_reads<DesktopWallpaperResult>(
      {
          {R"({"type":"path","value":"/x.jpg"})", {Type::Path, "/x.jpg"}, ""},
          {R"(["data","data:image/png;base64,AA=="])", {Type::Data, "data:image/png;base64,AA=="}, ""},
          {R"({"type":"url","value":"x"})", {}, "unknown variant `url`, expected one of `path`, `data`"},
          {R"({"type":"path"})", {}, "missing field `value`"},
          {R"({"type":"path","type":"data","value":""})", {}, "duplicate field `type`"},
      },
      read_desktop_wallpaper_result);
}

}  // namespace
}  // namespace kestrova
