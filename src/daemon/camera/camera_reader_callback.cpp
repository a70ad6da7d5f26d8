/*
 * Turns what the camera reader reports into messages for the worker. A completed read is sorted in
 * a fixed order, first failure, then end of stream, format change, missing sample and pixels, and
 * the first match returns after posting. Pixels are copied into shared memory, so the message does
 * not depend on the reader's buffer.
 */
#include "daemon/camera/camera_reader_callback.h"

#include <fmt/format.h>

namespace kestrova {

std::string camera_error_text(const CameraReaderError& error) {
  // Code 10 gives "0x0000000A" alone, or "Lost (0x0000000A)" with the message "Lost".
  if (error.message.empty()) return fmt::format("0x{:08X}", error.code);
  return fmt::format("{} (0x{:08X})", error.message, error.code);
}

void CameraReaderCallback::post(CameraWorkerMessage::Frame frame) const {
  sender_.send(CameraWorkerMessage{std::move(frame)});
}

void CameraReaderCallback::post_failed(std::string message) const {
  sender_.send(CameraWorkerMessage{CameraWorkerMessage::ReadFailed{std::move(message)}});
}

void CameraReaderCallback::on_read_sample(const std::expected<void, CameraReaderError>& status, std::uint32_t,
                                          std::uint32_t stream_flags, std::int64_t sample_time,
                                          CameraSample* sample) {
  if (!status) {
    post_failed("Camera capture failed: " + camera_error_text(status.error()));
    return;
  }
  if (stream_flags & CameraEndOfStream) {
    sender_.send(CameraWorkerMessage{CameraWorkerMessage::StreamEnded{}});
    return;
  }
  if (stream_flags & CameraMediaTypeChanged) {
    post_failed("Camera format changed during recording");
    return;
  }
  // Taken before the pixels are copied, so the copying time does not count as camera delay.
  const auto arrived_at = std::chrono::steady_clock::now();
  if (sample == nullptr) {
    // A frame without bytes is still posted, because the worker asks for the next read when it
    // handles a Frame.
    post({nullptr, sample_time, arrived_at});
    return;
  }
  auto buffer = sample->contiguous_buffer();
  if (!buffer) {
    post_failed(camera_error_text(buffer.error()));
    return;
  }
  std::unique_ptr<CameraSampleBuffer> held = std::move(*buffer);
  auto locked = held->lock();
  if (!locked) {
    held.reset();
    post_failed(camera_error_text(locked.error()));
    return;
  }
  if (locked->data() == nullptr || locked->empty()) {
    (void)held->unlock();  // nothing was read; a failed unlock changes nothing for the worker
    held.reset();
    post({nullptr, sample_time, arrived_at});
    return;
  }
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(locked->begin(), locked->end());
  auto unlocked = held->unlock();
  held.reset();  // released before the message leaves
  // A failed unlock counts as a failed read: the copy is dropped and the error is posted in its
  // place.
  if (!unlocked) {
    post_failed(camera_error_text(unlocked.error()));
    return;
  }
  post({std::move(copy), sample_time, arrived_at});
}

void CameraReaderCallback::on_flush(std::uint32_t) {
  sender_.send(CameraWorkerMessage{CameraWorkerMessage::Flushed{}});
}

}  // namespace kestrova
