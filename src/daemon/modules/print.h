#pragma once
// "print": prints one PNG image. The handler checks the Base64 and the PNG signature and hands the bytes
// to the "kestrova-print" thread, which decodes them, answers {"success": true}, asks the daemon UI thread
// for the print dialog and, when the user prints, prints the image at its physical size (shrunk to the
// page width when wider) over as many pages as its height needs. One job at a time: a request while a
// job exists is PRINT_IN_PROGRESS. What the dialog and the printer do after the answer is not reported.

#include <atomic>
#include <memory>

#include "common/router/router.h"
#include "common/sync/thread_check.h"
#include "daemon/ui/ui_thread.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {

class PrintModule final : public DaemonModule {
 public:
  explicit PrintModule(std::shared_ptr<DaemonUiThread> ui) : ui_(std::move(ui)) {}
  // Closes a dialog that is still open and waits for the print thread.
  ~PrintModule() override;
  PrintModule(const PrintModule&) = delete;
  PrintModule& operator=(const PrintModule&) = delete;

  [[nodiscard]] std::string_view name() const override { return "print"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  std::shared_ptr<DaemonUiThread> ui_;  // asked for the dialog; outlives the print thread (joined first)
  // Set by the handler (compare-and-exchange) when a job is accepted; cleared when the job is dropped,
  // on the print thread or, when the thread cannot start, on the request-loop thread.
  std::atomic<bool> busy_{false};
  // Set once, by the destructor: a dialog that has not opened yet never opens.
  std::atomic<bool> closing_{false};
  // Request-loop thread only; the last job's thread, joined before the next starts.
  platform::JoinableThread worker_;
  ThreadChecker request_loop_;  // `handle`'s thread
};

}  // namespace kestrova
