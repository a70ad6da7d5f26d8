#include "daemon/daemon_main.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "common/router/router.h"
#include "common/wire/wire.h"
#include "daemon/context/daemon_context.h"
#include "daemon/modules/registry.h"
#include "daemon/request_loop.h"
#include "daemon/trace/trace_log.h"
#include "daemon/ui/ui_thread.h"
#include "platform/io/fd.h"
#include "platform/process/executable_path.h"
#include "platform/process/exit_deadline.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {
namespace {

// How long the daemon may take to wind down after its request loop ended (quit or end of input): room
// for the screen recorder to finalise a recording in progress (at most 8 s) and a little more.
constexpr std::chrono::seconds kQuitDeadline{10};

// Steps of the daemon after the UI thread exists; runs on the request-loop thread.
int serve_daemon(DaemonContext& context) {
  auto router = std::make_unique<Router>();
  router->set_route_hook(&trace_route);
  register_daemon_modules(*router, context);

  if (auto contract = router->check_contract(); !contract) {
    std::string line = contract.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 2;
  }

  wait_for_startup_calibration(context.display_calibration());

  emit_event("system:ready", Json{{"pid", static_cast<std::uint64_t>(platform::current_process_id())}});

  LineReader input(platform::stdin_byte_source());
  serve_requests(input, *router);
  // From here the process only winds down; a worker that hangs must not keep it alive.
  platform::arm_exit_deadline(kQuitDeadline, 0);
  router.reset();  // modules released in registration order
  trace_flush(std::chrono::seconds(1));
  return 0;
}

}  // namespace

int run_daemon(int& argc, char** argv) {
  platform::ignore_sigpipe();
  // Ends last: what the context and the request loop trace while they wind down still reaches the file.
  TraceLogger trace = start_trace_logger();
  DaemonContext context;
  DaemonUiThread& ui = *context.ui_thread();
  ui.prepare();

  std::atomic<int> exit_code{0};
  // The request loop: unnamed, it stands for the process's main thread of the protocol. It starts before
  // the Qt application is built, so "system:ready" waits only for what serving needs; UI tasks posted
  // meanwhile wait for the application.
  auto loop = platform::start_joinable_thread({}, [&] {
    exit_code = serve_daemon(context);
    ui.quit();
  });
  if (!loop) {
    std::string line = "[daemon] cannot start the request loop: " + loop.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  ui.start(argc, argv);
  ui.run();
  loop->join();
  std::fflush(stdout);
  return exit_code;
}

}  // namespace kestrova
