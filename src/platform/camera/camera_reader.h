#pragma once
// What a camera reader reports for each read it was asked for, and the sink it reports to. The reader
// calls its sink on a thread of its own; the sink must outlive the reader.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace kestrova::platform {

// A failure the camera reader reports: its code and the system's text for it (may be empty).
struct CameraReaderError {
  std::uint32_t code = 0;
  std::string message;
};

// Stream flags of one read.
enum CameraStreamFlags : std::uint32_t {
  CameraEndOfStream = 0x2,
  CameraMediaTypeChanged = 0x20,
};

// One sample's data, locked for reading. Destroying it releases the buffer.
class CameraSampleBuffer {
 public:
  virtual ~CameraSampleBuffer() = default;
  // The current length's bytes (the pointer may be null, the length 0).
  [[nodiscard]] virtual std::expected<std::span<const std::uint8_t>, CameraReaderError> lock() = 0;
  [[nodiscard]] virtual std::expected<void, CameraReaderError> unlock() = 0;
};

// A sample is valid only during the sink call that hands it over.
class CameraSample {
 public:
  virtual ~CameraSample() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<CameraSampleBuffer>, CameraReaderError>
  contiguous_buffer() = 0;
};

class CameraReaderSink {
 public:
  virtual ~CameraReaderSink() = default;
  // One call per requested read. `sample` is null for a read that carries no picture.
  virtual void on_read_sample(const std::expected<void, CameraReaderError>& status,
                              std::uint32_t stream_index, std::uint32_t stream_flags,
                              std::int64_t sample_time, CameraSample* sample) = 0;
  // A flush asked of the reader has completed.
  virtual void on_flush(std::uint32_t stream_index) = 0;
};

}  // namespace kestrova::platform
