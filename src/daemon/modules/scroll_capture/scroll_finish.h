#pragma once
// The end of a scroll capture: the "scroll-capture-finish" thread starts the "scroll-capture-png" thread,
// which takes the frames out of the state and writes the PNG; then it answers "finish", answers every
// "cancel" that waited, and closes the capture. Only a writer thread that cannot start leaves the capture
// open for another "finish" (STITCH_RETRYABLE).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/scroll/scroll_capture_state.h"
#include "daemon/modules/scroll_capture/scroll_capture_services.h"
#include "platform/thread/worker_pool.h"

namespace kestrova {

// Everything the finish thread owns.
struct ScrollFinishJob {
  std::string output_path;
  std::string request_id;
  SharedScrollCapture state;
  std::shared_ptr<ScrollFinishRecord> record;
  std::uint64_t frame_count = 0;  // noted when "finish" was accepted
  ScrollCaptureServices services;
  std::function<void()> teardown;       // queues the window teardown on the UI thread
  std::function<void()> repaint_panel;  // queues a panel repaint on the UI thread
};

// Body of "scroll-capture-finish".
void run_scroll_finish(ScrollFinishJob job);

// Body of "scroll-capture-png": takes the frames out of the state (the stitching fields go back to
// their defaults) and runs `writer` on them with the record.
ScrollWriterOutcome run_scroll_png_writer(const std::string& output_path, LockedScrollCapture& state,
                                          const ScrollPngWriter& writer, ScrollFinishRecord& record);

// The writer: the stitched frames as a PNG file at `path` (its bands compressed on `pool`), appearing
// whole or not at all; cancelled when the record's cancel came before the file was in place. Failures:
// the texts of `stitched_size` and of the encoder, or the system's text for the file.
ScrollWriterOutcome finish_scroll_capture(platform::WorkerPool& pool, const std::string& path,
                                          const std::vector<ScrollFrame>& frames, ScrollFinishRecord& record);

struct FinishWaiters {
  std::vector<std::string> waiters;
  bool cancelled = false;
};

// Ends the record: cancelled when the writer cancelled or a cancel was requested; takes the waiters.
FinishWaiters take_finish_waiters(ScrollFinishRecord& record, bool cancelled_by_writer);
// A writer thread that never started: a requested cancel closes the capture, otherwise it stays open.
FinishWaiters conclude_unstarted_finish(LockedScrollCapture& state, ScrollFinishRecord& record);
void answer_cancel_waiters(const ScrollCaptureServices& services, const std::vector<std::string>& waiters,
                           bool cancelled);

// The "finish" answer when the finish cannot run at all (its thread did not start): the same as a writer
// thread that did not start. Gives the answer and sends the waiters' answers after it via `after`.
struct FinishAnswer {
  bool success = false;
  Json result;  // success
  std::string code;
  std::string message;
};
FinishAnswer conclude_without_writer(LockedScrollCapture& state, ScrollFinishRecord& record,
                                     const std::string& output_path, std::uint64_t frame_count,
                                     const std::string& thread_error, FinishWaiters& waiters);

[[nodiscard]] Json finish_result(bool success, const std::string& output_path, std::uint64_t width,
                                 std::uint64_t height, std::uint64_t frame_count);

}  // namespace kestrova
