/*
 * Turns the collected frames into a PNG on disk and decides what the "finish" request and the
 * waiting cancels are told. run_scroll_finish blocks on a second thread that moves the frames out
 * of the shared state and encodes them; it then ends the record, resets the state, queues the
 * window teardown and sends the answers, "finish" first and the cancels after it. One lock guards
 * the capture state, another the record's status, waiters and file_placed. Where both are held,
 * the state's lock is taken first, and new code must keep that order.
 */
#include "daemon/modules/scroll_capture/scroll_finish.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/image/png_encoder.h"
#include "platform/io/output_file.h"

namespace kestrova {

std::expected<platform::JoinableThread, std::string> start_named_thread(
    const char* name, std::move_only_function<void()> work) {
  return platform::start_joinable_thread(name, std::move(work));
}

Json finish_result(bool success, const std::string& output_path, std::uint64_t width, std::uint64_t height,
                   std::uint64_t frame_count) {
  Json r = Json::object();
  r["success"] = success;
  r["outputPath"] = output_path;
  r["width"] = width;
  r["height"] = height;
  r["frameCount"] = frame_count;
  return r;
}

ScrollWriterOutcome finish_scroll_capture(platform::WorkerPool& pool, const std::string& path,
                                          const std::vector<ScrollFrame>& frames,
                                          ScrollFinishRecord& record) {
  auto size = stitched_size(frames);
  if (!size) return std::move(size).error();
  // Checked before the file is created, so an early cancel never touches the disk.
  if (record.cancel_requested.load()) return PngCancelled{};
  auto file = platform::OutputFile::create(path);
  if (!file) return std::move(file).error();
  // Grabs are opaque: RGB. The encoder's threads copy the rows they need and look at the flag between
  // rows.
  const StitchedRows rows(frames);
  const platform::PngImageInfo info{static_cast<std::uint32_t>(size->width),
                                    static_cast<std::uint32_t>(size->height), platform::PngSourceOrder::Rgba,
                                    platform::PngChannels::Rgb};
  // Source pixels take four bytes although the PNG stores three channels: a frame 800 pixels wide
  // has rows of 3200 bytes.
  const std::size_t stride = static_cast<std::size_t>(size->width) * 4;
  // Packs rows first to first + count - 1 tightly into `scratch`, which must hold count * stride
  // bytes. A null return tells the encoder to stop.
  auto read_rows = [&](std::uint32_t first, std::uint32_t count,
                       std::uint8_t* scratch) -> const std::uint8_t* {
    for (std::uint32_t i = 0; i < count; ++i) {
      // Relaxed is enough here: the flag carries no other data, and the deciding check is made
      // again under the record's lock.
      if (record.cancel_requested.load(std::memory_order_relaxed)) return nullptr;
      std::memcpy(scratch + i * stride, rows.row(first + i), stride);
    }
    return scratch;
  };
  auto encoded = platform::encode_png(
      pool, info, read_rows, [&](std::span<const std::uint8_t> bytes) { return file->write(bytes); });
  if (!encoded) return std::move(encoded).error();
  if (*encoded == platform::PngEnd::Cancelled) return PngCancelled{};
  // Cancel and placing are decided under one lock: either the cancel wins and no file appears, or the
  // file is in place and later cancels are answered "not cancelled".
  std::lock_guard g(record.lock);
  // Catches a cancel that arrived after the last row was read.
  if (record.cancel_requested.load()) return PngCancelled{};
  if (auto committed = file->commit(); !committed) return std::move(committed).error();
  // Set after a successful commit and still under the lock, so a failed commit leaves it false.
  record.file_placed = true;
  return PngWritten{size->width, size->height};  // on cancel or failure the temporary goes with `file`
}

ScrollWriterOutcome run_scroll_png_writer(const std::string& output_path, LockedScrollCapture& state,
                                          const ScrollPngWriter& writer, ScrollFinishRecord& record) {
  std::vector<ScrollFrame> frames;
  {
    std::lock_guard g(state.lock);
    // The lock covers just this move and the resets below, not the long encoding. The frames now
    // belong to this call and are gone when it returns, so a writer that has run cannot be
    // retried.
    frames = std::exchange(state.state.frames, {});
    state.state.last_hash.reset();
    state.state.unchanged_count = 0;
    state.state.stitched_height = 0;
  }
  return writer(output_path, frames, record);
}

FinishWaiters take_finish_waiters(ScrollFinishRecord& record, bool cancelled_by_writer) {
  std::lock_guard g(record.lock);
  FinishWaiters out;
  out.cancelled = cancelled_by_writer || record.status == ScrollFinishStatus::CancelRequested;
  record.status = out.cancelled ? ScrollFinishStatus::EndedCancelled : ScrollFinishStatus::Ended;
  // Status and waiters change under one lock, and the list is left empty, so no waiter is answered
  // twice.
  out.waiters = std::exchange(record.waiters, {});
  return out;
}

FinishWaiters conclude_unstarted_finish(LockedScrollCapture& state, ScrollFinishRecord& record) {
  std::lock_guard g(state.lock);
  // Takes the record's lock while the state's lock is held, so nobody holding the state's lock
  // sees one of them concluded and the other not.
  FinishWaiters out = take_finish_waiters(record, false);
  auto& s = state.state;
  if (out.cancelled) {
    s = ScrollCaptureState{};
  } else {
    // The frames stay in the state because no writer took them, so another "finish" can still use
    // them. The caller needs its own reference to the record, as the state drops its one here.
    s.finishing = false;
    s.done_pending = false;
    s.finish_record.reset();
  }
  return out;
}

void answer_cancel_waiters(const ScrollCaptureServices& services, const std::vector<std::string>& waiters,
                           bool cancelled) {
  for (const auto& id : waiters) services.answer(id, Json{{"cancelled", cancelled}});
}

FinishAnswer conclude_without_writer(LockedScrollCapture& state, ScrollFinishRecord& record,
                                     const std::string& output_path, std::uint64_t frame_count,
                                     const std::string& thread_error, FinishWaiters& waiters) {
  waiters = conclude_unstarted_finish(state, record);
  if (waiters.cancelled)
    return FinishAnswer{true, finish_result(false, output_path, 0, 0, frame_count), {}, {}};
  return FinishAnswer{false, {}, "STITCH_RETRYABLE", thread_error};
}

void run_scroll_finish(ScrollFinishJob job) {
  std::optional<ScrollWriterOutcome> outcome;
  // The lambda refers to `job` and `outcome` on this stack, so the thread must be joined before
  // this function returns.
  auto started = job.services.start_png_thread("scroll-capture-png", [&] {
    outcome = run_scroll_png_writer(job.output_path, *job.state, job.services.writer, *job.record);
  });

  // No thread ran, so `outcome` is still empty and must not be read in this branch.
  if (!started) {
    FinishWaiters waiters;
    FinishAnswer answer = conclude_without_writer(*job.state, *job.record, job.output_path, job.frame_count,
                                                  started.error(), waiters);
    if (waiters.cancelled) {
      job.teardown();
    } else {
      job.repaint_panel();  // Done returns from "Saving"
    }
    if (answer.success) {
      job.services.answer(job.request_id, std::move(answer.result));
    } else {
      job.services.answer_error(job.request_id, answer.code, answer.message);
    }
    answer_cancel_waiters(job.services, waiters.waiters, waiters.cancelled);
    return;
  }

  // After the join `outcome` is filled and can be read without a lock.
  started->join();
  const bool writer_cancelled = std::holds_alternative<PngCancelled>(*outcome);
  FinishWaiters waiters = take_finish_waiters(*job.record, writer_cancelled);
  {
    std::lock_guard g(job.state->lock);
    // Reset before anything is answered, so a client that reacts to the answer finds no old
    // capture in the state.
    job.state->state = ScrollCaptureState{};
  }
  job.teardown();

  // Tested ahead of the writer's own result: a requested cancel outranks even a write error.
  if (waiters.cancelled) {
    job.services.answer(job.request_id, finish_result(false, job.output_path, 0, 0, job.frame_count));
    answer_cancel_waiters(job.services, waiters.waiters, true);
  } else if (const auto* written = std::get_if<PngWritten>(&*outcome)) {
    job.services.answer(job.request_id, finish_result(true, job.output_path, written->width, written->height,
                                                      job.frame_count));
    answer_cancel_waiters(job.services, waiters.waiters, false);
  } else {
    // The error text is the one alternative left, since PngCancelled has already set
    // waiters.cancelled.
    job.services.answer_error(job.request_id, "STITCH_ERROR", std::get<std::string>(*outcome));
    answer_cancel_waiters(job.services, waiters.waiters, false);
  }
}

}  // namespace kestrova
