#pragma once
// The ways a scroll capture reaches the rest of the daemon: the UI thread, the wire and its threads.
// The daemon binds them to the real ones (`daemon_scroll_capture_services`); tests bind fakes that
// record answers and run UI tasks when the test says so.
//
// Every member is set once before the module is built and only read afterwards (any thread).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/scroll/scroll_capture_state.h"
#include "common/scroll/scroll_png.h"
#include "daemon/context/daemon_context.h"
#include "daemon/modules/scroll_capture/scroll_capture_platform.h"
#include "daemon/ui/ui_thread.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {

// The writer's outcome: written (width, height), cancelled, or failed with a text.
using ScrollWriterOutcome = PngStreamOutcome;

// Reads the record's `cancel_requested` while it writes, and puts the file in place under the record's
// lock only when no cancel came first (then sets `file_placed`).
using ScrollPngWriter = std::function<ScrollWriterOutcome(
    const std::string& path, const std::vector<ScrollFrame>&, ScrollFinishRecord& record)>;

// Starts `work` on a new thread named `name`; the joinable handle, or the thread error's text.
using ScrollThreadStarter = std::function<std::expected<platform::JoinableThread, std::string>(
    const char* name, std::move_only_function<void()> work)>;

struct ScrollCaptureServices {
  std::function<void(UiTask)> post_ui;  // queue a task on the daemon UI thread and wake it
  std::function<void(std::string_view id, Json result)> answer;
  std::function<void(std::string_view id, std::string_view code, std::string_view message)> answer_error;
  std::function<void(std::string_view event, std::optional<Json> data)> send_event;
  std::shared_ptr<ScrollCapturePlatform> platform;  // used on the UI thread only (the X11 one checks)
  ScrollPngWriter writer;
  ScrollThreadStarter start_finish_thread;  // "scroll-capture-finish"
  ScrollThreadStarter start_png_thread;     // "scroll-capture-png"
};

// The real starter: `platform::start_joinable_thread`.
[[nodiscard]] std::expected<platform::JoinableThread, std::string> start_named_thread(
    const char* name, std::move_only_function<void()> work);

// The real bindings: the context's UI thread, Responder, emit_event, the X11 platform over the context's
// frame source, the PNG file writer on the context's worker pool.
[[nodiscard]] ScrollCaptureServices daemon_scroll_capture_services(const DaemonContext& context);

}  // namespace kestrova
