// The scroll-capture module against a fake desktop: a window that shows a known tall page and scrolls
// it by 48 rows per wheel notch. UI tasks run when the test says so, on the test's thread, as the daemon
// UI thread would run them; the finish threads are real.

#include "daemon/modules/scroll_capture/scroll_capture_module.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "../common/scroll_page.h"
#include "daemon/modules/scroll_capture/scroll_finish.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::make_page;
using test::Page;

constexpr std::uint64_t kRowsPerNotch = 48;

class FakeDesk final : public ScrollCapturePlatform {
 public:
  explicit FakeDesk(Page page) : page(std::move(page)) {}

  std::expected<void, std::string> open_windows(const ScrollBounds& b, std::uint32_t dpi, bool,
                                                PanelActions a) override {
    if (fail_windows) return std::unexpected(std::string("Failed to create the scroll capture boundary"));
    open = true;
    bounds = b;
    opened_dpi = dpi;
    actions = std::move(a);
    return {};
  }
  void close_windows() override {
    open = false;
    timer.reset();
  }
  [[nodiscard]] bool has_panel() const override { return open; }
  bool start_timer(std::chrono::milliseconds period) override {
    timer = period;
    return true;
  }
  void stop_timer() override { timer.reset(); }
  void repaint_panel() override { ++repaints; }
  std::expected<void, std::string> listen_keys(std::function<void()> esc,
                                               std::function<void()> enter) override {
    escape = std::move(esc);
    this->enter = std::move(enter);
    return {};
  }
  void stop_listening_keys() override {
    escape = nullptr;
    enter = nullptr;
  }
  std::expected<std::vector<std::uint8_t>, std::string> grab(const ScrollBounds& b) override {
    ++grabs;
    if (fail_grab) return std::unexpected(std::string("Failed to copy pixels from the screen"));
    auto pixels = test::grab(page, offset, static_cast<std::uint64_t>(b.height));
    if (paint) paint(pixels, grabs);
    return pixels;
  }
  std::optional<ScreenPoint> pointer_position() override { return pointer; }
  void warp_pointer(ScreenPoint to) override { pointer = to; }
  bool send_wheel_notch() override {
    ++notches;
    offset = std::min(offset + kRowsPerNotch, page.height - static_cast<std::uint64_t>(bounds.height));
    return true;
  }

  Page page;
  std::uint64_t offset = 0;
  bool fail_windows = false;
  bool fail_grab = false;
  bool open = false;
  ScrollBounds bounds;
  std::uint32_t opened_dpi = 0;
  PanelActions actions;
  std::optional<std::chrono::milliseconds> timer;
  std::function<void()> escape, enter;
  // A key press: the listener may be removed while it runs, as Escape does.
  static void press(const std::function<void()>& key) {
    auto copy = key;
    copy();
  }
  std::optional<ScreenPoint> pointer;
  int repaints = 0, grabs = 0, notches = 0;
  // Drawn over each grab (the grab's count given): what the application changes on its own.
  std::function<void(std::vector<std::uint8_t>&, int)> paint;
};

// Answers and events as the wire would carry them, in order, from any thread.
struct Wire {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;  // guarded by lock

  void add(Json record) {
    std::lock_guard g(lock);
    lines.push_back(record.dump());
    changed.notify_all();
  }
  // Waits until `count` lines exist, then takes them all.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock g(lock);
    changed.wait_for(g, std::chrono::seconds(10), [&] { return lines.size() >= count; });
    return std::exchange(lines, {});
  }
  std::vector<std::string> take() {
    std::lock_guard g(lock);
    return std::exchange(lines, {});
  }
};

std::string ok(std::string_view id, std::string_view result) {
  return R"({"id":")" + std::string(id) + R"(","success":true,"result":)" + std::string(result) + "}";
}
std::string err(std::string_view id, std::string_view code, std::string_view message) {
  return R"({"id":")" + std::string(id) + R"(","success":false,"error":{"code":")" + std::string(code) +
         R"(","message":")" + std::string(message) + R"("}})";
}
std::string event(std::string_view name, std::string_view data = {}) {
  return R"({"event":")" + std::string(name) + "\"" +
         (data.empty() ? "" : R"(,"data":)" + std::string(data)) + "}";
}

class ScrollCaptureModuleTest : public ::testing::Test {
 protected:
  ScrollCaptureModuleTest() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-scroll-module.XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScrollCaptureModuleTest() override {
    module.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  ScrollCaptureServices services() {
    ScrollCaptureServices s;
    s.post_ui = [this](UiTask task) {
      std::lock_guard g(ui_lock);
      ui_queue.push_back(std::move(task));
    };
    s.answer = [this](std::string_view id, Json result) {
      wire.add(Response::success(std::string(id), std::move(result)).to_json());
    };
    s.answer_error = [this](std::string_view id, std::string_view code, std::string_view message) {
      wire.add(Response::error_of(std::string(id), std::string(code), std::string(message)).to_json());
    };
    s.send_event = [this](std::string_view name, std::optional<Json> data) {
      wire.add(Event{std::string(name), std::move(data)}.to_json());
    };
    s.platform = desk;
    s.writer = [this](const std::string& path, const std::vector<ScrollFrame>& frames,
                      ScrollFinishRecord& record) {
      {
        std::unique_lock g(writer_lock);
        writer_started = true;
        writer_cv.notify_all();
        writer_cv.wait(g, [&] { return !hold_writer; });
      }
      auto outcome = finish_scroll_capture(encoders, path, frames, record);
      {
        std::unique_lock g(writer_lock);
        writer_placed = true;
        writer_cv.notify_all();
        writer_cv.wait(g, [&] { return !hold_after_placing; });
      }
      return outcome;
    };
    s.start_finish_thread = &start_named_thread;
    s.start_png_thread = &start_named_thread;
    return s;
  }

  void build(std::function<void(ScrollCaptureServices&)> adjust = {}) {
    auto s = services();
    if (adjust) adjust(s);
    module = std::make_unique<ScrollCaptureModule>(std::move(s));
  }

  // Sends a request; an immediate answer goes on the wire like the router would write it.
  void send(std::string id, std::string method, std::optional<Json> params = std::nullopt) {
    Request r{std::move(id), "scroll-capture", std::move(method), std::move(params)};
    HandlerOutcome out = module->handle(r);
    if (const Json* result = out.result_value()) wire.add(Response::success(r.id, *result).to_json());
    if (const HandlerError* e = out.error_value())
      wire.add(Response::error_of(r.id, e->code, e->message).to_json());
  }

  // Runs the queued UI tasks (and those they queue) on this thread.
  void run_ui() {
    for (;;) {
      std::deque<UiTask> tasks;
      {
        std::lock_guard g(ui_lock);
        tasks.swap(ui_queue);
      }
      if (tasks.empty()) return;
      for (auto& t : tasks) t();
    }
  }

  // Timer ticks while the timer runs, at most `limit`.
  int tick_until_stopped(int limit = 1000) {
    int ticks = 0;
    while (desk->timer && ticks < limit) {
      desk->actions.on_tick();
      ++ticks;
    }
    return ticks;
  }

  // An open capture whose loop runs, answers taken.
  void open_auto_scrolling() {
    open_capture(start_params());
    send("a", "startAutoScroll");
    run_ui();
    wire.take();
  }

  void wait_writer_started() {
    std::unique_lock g(writer_lock);
    writer_cv.wait_for(g, std::chrono::seconds(10), [&] { return writer_started; });
  }
  void release_writer() {
    std::lock_guard g(writer_lock);
    hold_writer = false;
    writer_cv.notify_all();
  }

  Json start_params(std::int32_t height = 200) const {
    return Json{
        {"x", 10}, {"y", 20}, {"width", static_cast<std::int32_t>(desk->page.width)}, {"height", height}};
  }

  // Opens a capture of the 200-row window at (10, 20).
  void open_capture(Json params) {
    send("s", "start", std::move(params));
    run_ui();
    ASSERT_EQ(wire.take(), std::vector<std::string>{ok("s", R"({"started":true})")});
  }

  platform::WorkerPool encoders{2};  // the writer's; declared first, so it goes last
  std::shared_ptr<FakeDesk> desk = std::make_shared<FakeDesk>(make_page(96, 1000, 17));
  Wire wire;
  std::mutex ui_lock;
  std::deque<UiTask> ui_queue;  // guarded by ui_lock
  std::mutex writer_lock;
  std::condition_variable writer_cv;
  bool hold_writer = false;     // guarded by writer_lock
  bool writer_started = false;  // guarded by writer_lock
  bool hold_after_placing = false;  // guarded by writer_lock: the writer waits once its file is in place
  bool writer_placed = false;       // guarded by writer_lock
  std::string dir;
  std::unique_ptr<ScrollCaptureModule> module;
};

TEST_F(ScrollCaptureModuleTest, AutoScrollsToTheEndAndWritesThePage) {
  build();
  open_capture(start_params());
  EXPECT_TRUE(desk->open);
  ASSERT_TRUE(desk->escape && desk->enter);  // native controls by default

  send("a", "startAutoScroll", Json{{"speed", "fast"}});
  run_ui();
  EXPECT_EQ(wire.take(), std::vector<std::string>{ok("a", R"({"autoScrolling":true})")});
  EXPECT_EQ(desk->timer, std::chrono::milliseconds(20));
  ASSERT_TRUE(desk->pointer);
  EXPECT_EQ(desk->pointer->x, 10 + 48);  // warped to the centre
  EXPECT_EQ(desk->pointer->y, 20 + 100);

  tick_until_stopped();
  // 200 rows: the first step is one notch, which measures 48 rows; then steps of 2 notches (96 rows, the
  // most within 70 %); the page ends at offset 800.
  const auto lines = wire.take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(),
            event("scroll-capture:frame-captured", R"({"frameCount":2,"estimatedHeight":248})"));
  EXPECT_EQ(lines.at(1), event("scroll-capture:frame-captured", R"({"frameCount":3,"estimatedHeight":344})"));
  const std::uint64_t frames = 1 + (lines.size() - 1);  // the first grab, then one event per append
  EXPECT_EQ(lines.back(), event("scroll-capture:scroll-ended",
                                R"({"reason":"duplicate","frameCount":)" + std::to_string(frames) + "}"));

  // Enter: "done"; the application then finishes.
  FakeDesk::press(desk->enter);
  EXPECT_EQ(wire.take(), std::vector<std::string>{event("scroll-capture:done")});
  const std::string out = dir + "/scroll.png";
  send("f", "finish", Json{{"outputPath", out}});
  EXPECT_EQ(wire.wait_for(1),
            std::vector<std::string>{ok("f", R"({"success":true,"outputPath":")" + out +
                                                 R"(","width":96,"height":1000,"frameCount":)" +
                                                 std::to_string(frames) + "}")});
  run_ui();
  EXPECT_FALSE(desk->open);
  EXPECT_FALSE(desk->escape);

  QImage image(QString::fromStdString(out));
  ASSERT_FALSE(image.isNull());
  image = image.convertToFormat(QImage::Format_RGBA8888);
  ASSERT_EQ(image.height(), 1000);
  for (int y = 0; y < 1000; ++y)
    ASSERT_EQ(std::memcmp(image.constScanLine(y), desk->page.row(y), 96 * 4), 0) << "row " << y;

  // The capture is over: a new one may start.
  send("s2", "start", start_params());
  run_ui();
  EXPECT_EQ(wire.take(), std::vector<std::string>{ok("s2", R"({"started":true})")});
}

TEST_F(ScrollCaptureModuleTest, RequestErrors) {
  build();
  struct Case {
    const char* method;
    std::optional<Json> params;
    std::string answer;
  };
  const Case idle[] = {
      {"start", Json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}},
       err("r", "INVALID_PARAMS", "capture requires valid x, y, width, height")},
      {"start", Json{{"x", 2147483000}, {"y", 0}, {"width", 1000}, {"height", 10}},
       err("r", "INVALID_PARAMS", "capture requires valid x, y, width, height")},
      {"start", Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"scaleFactor", 0.2}},
       err("r", "INVALID_PARAMS", "scaleFactor must be between 0.25 and 8")},
      {"startAutoScroll", std::nullopt, err("r", "NOT_CAPTURING", "Not in capture mode")},
      {"finish", Json{{"outputPath", "/tmp/x.png"}}, err("r", "NOT_CAPTURING", "Not in capture mode")},
      {"finish", std::nullopt, err("r", "INVALID_PARAMS", "missing field `outputPath`")},
      {"cancel", std::nullopt, ok("r", R"({"cancelled":false})")},
      {"stopAutoScroll", std::nullopt, ok("r", R"({"autoScrolling":false})")},
      {"zoom", std::nullopt, err("r", "METHOD_NOT_FOUND", "Unknown method: zoom")},
  };
  for (const auto& c : idle) {
    SCOPED_TRACE(c.method);
    send("r", c.method, c.params);
    run_ui();
    EXPECT_EQ(wire.take(), std::vector<std::string>{c.answer});
  }

  open_capture(start_params());
  send("again", "start", start_params());
  EXPECT_EQ(wire.take(),
            std::vector<std::string>{err("again", "ALREADY_CAPTURING", "Scroll capture is already active")});
}

TEST_F(ScrollCaptureModuleTest, WindowsThatFailLeaveTheModuleIdle) {
  build();
  desk->fail_windows = true;
  send("s", "start", start_params());
  run_ui();
  EXPECT_EQ(wire.take(),
            std::vector<std::string>{err("s", "UI_ERROR", "Failed to create the scroll capture boundary")});
  send("a", "startAutoScroll");
  EXPECT_EQ(wire.take(), std::vector<std::string>{err("a", "NOT_CAPTURING", "Not in capture mode")});
}

TEST_F(ScrollCaptureModuleTest, LoopEndsAtTheHeightLimitAndOnGrabErrors) {
  build();
  // maxHeight 300 at scale 1.5: 200 physical rows are 134 logical ones, so 300 stands.
  Json params = start_params();
  params["maxHeight"] = 300;
  params["scaleFactor"] = 1.5;
  open_capture(params);
  EXPECT_EQ(desk->opened_dpi, 144u);
  send("a", "startAutoScroll");
  run_ui();
  EXPECT_EQ(wire.take(), std::vector<std::string>{ok("a", R"({"autoScrolling":true})")});
  EXPECT_EQ(desk->timer, std::chrono::milliseconds(30));  // medium by default
  tick_until_stopped();
  // One measuring notch (48 rows), then steps of 2 notches (96 rows): 248, 344, 440 and 536 physical
  // rows are 166, 230, 294 and 358 logical.
  EXPECT_EQ(wire.take(),
            (std::vector<std::string>{
                event("scroll-capture:frame-captured", R"({"frameCount":2,"estimatedHeight":166})"),
                event("scroll-capture:frame-captured", R"({"frameCount":3,"estimatedHeight":230})"),
                event("scroll-capture:frame-captured", R"({"frameCount":4,"estimatedHeight":294})"),
                event("scroll-capture:scroll-ended",
                      R"({"reason":"max-height","frameCount":5,"estimatedHeight":358})")}));

  // A grab error stops the loop but keeps the frames.
  desk->fail_grab = true;
  desk->actions.on_auto();  // the panel's Auto button
  EXPECT_EQ(
      wire.take(),
      std::vector<std::string>{event(
          "scroll-capture:scroll-ended",
          R"({"reason":"capture-error","message":"Failed to copy pixels from the screen","frameCount":5})")});
  EXPECT_FALSE(desk->timer);
}

// A grab that cannot be joined ends the loop; why is told by watching the page: a band that changes on
// its own (every grab, or only every sixth, so the step's own grabs may agree) is a changing page, a page
// that holds still one that cannot be joined.
TEST_F(ScrollCaptureModuleTest, AGrabThatCannotBeJoinedTellsAChangingPage) {
  struct Case {
    const char* name;
    int every;  // grabs between changes of the band; 0: it never changes
    const char* reason;
  };
  for (const Case& c : {Case{"still", 0, "no-overlap"}, Case{"changing every grab", 1, "page-changed"},
                        Case{"changing every sixth grab", 6, "page-changed"}}) {
    SCOPED_TRACE(c.name);
    desk = std::make_shared<FakeDesk>(make_page(96, 1000, 17));
    build();
    open_auto_scrolling();
    // The page is replaced by another one (no row of it joins), whose band in rows 60-80 may change.
    desk->page = make_page(96, 1000, 99);
    desk->paint = [every = c.every](std::vector<std::uint8_t>& pixels, int grab) {
      if (every == 0) return;
      const auto shade = static_cast<std::uint8_t>(grab / every * 37);
      for (std::size_t i = 60 * 96 * 4; i < 80 * 96 * 4; ++i) pixels[i] = shade;
    };
    tick_until_stopped();
    const auto lines = wire.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), event("scroll-capture:scroll-ended",
                                  std::string(R"({"reason":")") + c.reason + R"(","frameCount":1})"));
    send("c", "cancel");
    run_ui();
    wire.take();
  }
}

TEST_F(ScrollCaptureModuleTest, NoWheelInputWhileThePointerIsOutside) {
  build();
  open_auto_scrolling();
  desk->pointer = ScreenPoint{5, 5};
  for (int i = 0; i < 5; ++i) desk->actions.on_tick();
  EXPECT_EQ(desk->notches, 0);
  desk->pointer = ScreenPoint{10, 20};  // the rectangle's corner is inside
  desk->actions.on_tick();
  EXPECT_EQ(desk->notches, 1);
}

TEST_F(ScrollCaptureModuleTest, CancelDuringAFinishIsAnsweredAfterIt) {
  build();
  hold_writer = true;
  open_auto_scrolling();
  const std::string out = dir + "/cancelled.png";
  send("f", "finish", Json{{"outputPath", out}});
  wait_writer_started();
  send("f2", "finish", Json{{"outputPath", out}});
  EXPECT_EQ(wire.take(),
            std::vector<std::string>{err("f2", "ALREADY_FINISHING", "Scroll capture is already finishing")});
  send("s", "start", start_params());
  EXPECT_EQ(wire.take(),
            std::vector<std::string>{err("s", "ALREADY_CAPTURING", "Scroll capture is already active")});
  send("c1", "cancel");
  send("c2", "cancel");
  EXPECT_TRUE(wire.take().empty());  // both wait for the finish
  release_writer();
  EXPECT_EQ(wire.wait_for(3),
            (std::vector<std::string>{ok("f", R"({"success":false,"outputPath":")" + out +
                                                  R"(","width":0,"height":0,"frameCount":1})"),
                                      ok("c1", R"({"cancelled":true})"), ok("c2", R"({"cancelled":true})")}));
  EXPECT_FALSE(fs::exists(out));
  run_ui();
  EXPECT_FALSE(desk->open);
  // The finish that ended last ended cancelled.
  send("c3", "cancel");
  EXPECT_EQ(wire.take(), std::vector<std::string>{ok("c3", R"({"cancelled":true})")});
}

// A cancel that comes after the file is in place is too late: the finish succeeds, the cancel is answered
// "not cancelled" after it, and the file stays. (Deciding the two apart from the placing let a finish
// report "cancelled" over a complete file.)
TEST_F(ScrollCaptureModuleTest, CancelAfterTheFileIsInPlaceIsTooLate) {
  build();
  hold_after_placing = true;
  open_auto_scrolling();
  const std::string out = dir + "/kept.png";
  send("f", "finish", Json{{"outputPath", out}});
  {
    std::unique_lock g(writer_lock);
    ASSERT_TRUE(writer_cv.wait_for(g, std::chrono::seconds(10), [&] { return writer_placed; }));
  }
  ASSERT_TRUE(fs::exists(out));
  send("c", "cancel");
  desk->actions.on_cancel();  // the panel's Cancel is too late as well: no event
  EXPECT_TRUE(wire.take().empty());
  {
    std::lock_guard g(writer_lock);
    hold_after_placing = false;
    writer_cv.notify_all();
  }
  auto answers = wire.wait_for(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].find(R"("id":"f","success":true,"result":{"success":true)"), std::string::npos)
      << answers[0];
  EXPECT_EQ(answers[1], ok("c", R"({"cancelled":false})"));
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(ScrollCaptureModuleTest, PanelCancelDuringAFinishIsOneEvent) {
  build();
  hold_writer = true;
  open_auto_scrolling();
  send("f", "finish", Json{{"outputPath", dir + "/x.png"}});
  wait_writer_started();
  run_ui();  // the panel shows "Saving"
  EXPECT_EQ(desk->actions.flags(), 1u << 8);
  FakeDesk::press(desk->escape);
  desk->actions.on_cancel();
  EXPECT_EQ(wire.take(), std::vector<std::string>{event("scroll-capture:cancelled")});
  EXPECT_EQ(desk->actions.flags(), (1u << 8) | (1u << 16));
  release_writer();
  EXPECT_EQ(wire.wait_for(1),
            std::vector<std::string>{ok("f", R"({"success":false,"outputPath":")" + dir +
                                                 R"(/x.png","width":0,"height":0,"frameCount":1})")});
}

TEST_F(ScrollCaptureModuleTest, AThreadThatCannotStartKeepsTheCaptureOpen) {
  for (const char* which : {"scroll-capture-finish", "scroll-capture-png"}) {
    SCOPED_TRACE(which);
    build([&](ScrollCaptureServices& s) {
      auto refuse = [which](const char* name, std::move_only_function<void()> work)
          -> std::expected<platform::JoinableThread, std::string> {
        if (std::string_view(name) == which)
          return std::unexpected(std::string("Resource temporarily unavailable"));
        return start_named_thread(name, std::move(work));
      };
      s.start_finish_thread = refuse;
      s.start_png_thread = refuse;
    });
    desk->open = false;
    open_auto_scrolling();
    const std::string out = dir + "/retry.png";
    send("f", "finish", Json{{"outputPath", out}});
    EXPECT_EQ(wire.wait_for(1),
              std::vector<std::string>{err("f", "STITCH_RETRYABLE", "Resource temporarily unavailable")});
    run_ui();
    EXPECT_TRUE(desk->open);
    EXPECT_EQ(desk->actions.flags(), 0u);  // Done is "Done" again
    // Open, paused, with its frame: it can scroll on and be finished once threads start again.
    send("a2", "startAutoScroll");
    run_ui();
    EXPECT_EQ(wire.take(), std::vector<std::string>{ok("a2", R"({"autoScrolling":true})")});
    send("c", "cancel");
    run_ui();
    EXPECT_EQ(wire.take(), (std::vector<std::string>{event("scroll-capture:cancelled"),
                                                     ok("c", R"({"cancelled":true})")}));
  }
}

TEST_F(ScrollCaptureModuleTest, EscapeCancelsAndDoneStopsTheLoop) {
  build();
  open_auto_scrolling();
  desk->actions.on_done();
  EXPECT_EQ(wire.take(), std::vector<std::string>{event("scroll-capture:done")});
  EXPECT_FALSE(desk->timer);
  desk->actions.on_auto();  // nothing until finished or cancelled
  EXPECT_FALSE(desk->timer);
  send("a2", "startAutoScroll");
  EXPECT_EQ(wire.take(),
            std::vector<std::string>{err("a2", "ALREADY_FINISHING", "Scroll capture is finishing")});
  FakeDesk::press(desk->escape);
  EXPECT_EQ(wire.take(), std::vector<std::string>{event("scroll-capture:cancelled")});
  EXPECT_FALSE(desk->open);
  send("c", "cancel");
  EXPECT_EQ(wire.take(), std::vector<std::string>{ok("c", R"({"cancelled":false})")});
}

}  // namespace
}  // namespace kestrova
