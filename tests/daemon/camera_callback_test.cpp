// The camera reader callback fed with synthetic reader events, and the preview's hide steps.

#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/camera/camera_preview_steps.h"
#include "daemon/camera/camera_reader_callback.h"
#include "platform/camera/v4l2_camera_reader.h"

namespace kestrova {
namespace {

using Message = CameraWorkerMessage;

// A sample whose buffer steps fail or succeed as told.
struct FakeSample final : CameraSample {
  // Each error, when set, makes the buffer step of the same name fail with it; when empty, that
  // step succeeds. A test can so break one step and leave the steps before it working.
  std::optional<CameraReaderError> buffer_error, lock_error, unlock_error;
  std::vector<std::uint8_t> bytes;
  // Makes lock() succeed with an empty span that has no data pointer, whatever bytes holds.
  bool null_pointer = false;
  // Points at a counter owned by the test, raised as each Buffer is destroyed. Null turns the
  // counting off.
  int* released = nullptr;

  struct Buffer final : CameraSampleBuffer {
    // The buffer refers to the sample and reads its settings at each call, so the sample must
    // outlive every buffer taken from it.
    FakeSample& s;
    explicit Buffer(FakeSample& sample) : s(sample) {}
    ~Buffer() override {
      if (s.released) ++*s.released;
    }
    std::expected<std::span<const std::uint8_t>, CameraReaderError> lock() override {
      if (s.lock_error) return std::unexpected(*s.lock_error);
      if (s.null_pointer) return std::span<const std::uint8_t>();
      return std::span<const std::uint8_t>(s.bytes);
    }
    std::expected<void, CameraReaderError> unlock() override {
      if (s.unlock_error) return std::unexpected(*s.unlock_error);
      return {};
    }
  };
  std::expected<std::unique_ptr<CameraSampleBuffer>, CameraReaderError> contiguous_buffer() override {
    if (buffer_error) return std::unexpected(*buffer_error);
    return std::make_unique<Buffer>(*this);
  }
};

// What one message says, for comparing.
std::string describe(const Message& m) {
  // Turning each alternative into text lets one string comparison check both the kind of message
  // and its content.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Message::Frame>) {
          // A frame with no byte vector and one with an empty vector both read as size 0, so the
          // expected texts do not tell them apart.
          return "Frame " + std::to_string(v.bytes ? v.bytes->size() : 0) + " @" +
                 std::to_string(v.sample_time);
        } else if constexpr (std::is_same_v<T, Message::ReadFailed>) {
          return "Failed " + v.message;
        } else if constexpr (std::is_same_v<T, Message::StreamEnded>) {
          return "EndOfStream";
        } else if constexpr (std::is_same_v<T, Message::Flushed>) {
          return "Flushed";
        } else {
          // Catches the remaining alternatives. No expected text in this file matches it, so such
          // a message fails the comparison.
          return "a recorder command";
        }
      },
      m.value);
}

// Runs the callback directly on the test's thread, one row at a time, and checks the text, the
// arrival time, the copied bytes and that no second message follows.
TEST(CameraReaderCallback, OneMessagePerReaderEvent) {
  const CameraReaderError denied{0x80070005, "Access is denied."};
  const CameraReaderError bare{0xC00D3704, ""};
  struct Case {
    std::string name;
    std::expected<void, CameraReaderError> status;
    std::uint32_t flags;
    std::function<void(FakeSample&)> sample;  // none: a sample-less tick
    std::string expected;
  };
  auto with_bytes = [](FakeSample& s) { s.bytes = {1, 2, 3, 4, 5}; };
  // The rows fix an order of precedence: a failed status, then end of stream, then a format
  // change, and only then the sample. With both flags set and five readable bytes the answer is
  // still "EndOfStream". Failures in the buffer steps lack the "Camera capture failed: " prefix
  // that a failed status gets, and an error without text leaves the bare code with no parentheses.
  const std::vector<Case> cases = {
      {"frame", {}, 0, with_bytes, "Frame 5 @42"},
      {"failed read beats end of stream", std::unexpected(denied), CameraEndOfStream, with_bytes,
       "Failed Camera capture failed: Access is denied. (0x80070005)"},
      {"status without text", std::unexpected(bare), 0, nullptr, "Failed Camera capture failed: 0xC00D3704"},
      {"end of stream beats format change",
       {},
       CameraEndOfStream | CameraMediaTypeChanged,
       with_bytes,
       "EndOfStream"},
      {"format change",
       {},
       CameraMediaTypeChanged,
       with_bytes,
       "Failed Camera format changed during recording"},
      {"tick", {}, 0x100, nullptr, "Frame 0 @42"},
      {"empty buffer", {}, 0, [](FakeSample&) {}, "Frame 0 @42"},
      {"null buffer", {}, 0, [](FakeSample& s) { s.null_pointer = true; }, "Frame 0 @42"},
      {"other flags are a frame", {}, 0x4 | 0x10, with_bytes, "Frame 5 @42"},
      {"no contiguous buffer",
       {},
       0,
       [](FakeSample& s) {
         s.buffer_error = CameraReaderError{0x8007000E, "Out of memory."};
       },
       "Failed Out of memory. (0x8007000E)"},
      {"lock fails",
       {},
       0,
       [](FakeSample& s) {
         s.lock_error = CameraReaderError{0x80004005, ""};
       },
       "Failed 0x80004005"},
      {"unlock fails drops the copy",
       {},
       0,
       [&](FakeSample& s) {
         // The bytes are filled first so that locking yields five readable bytes and only the
         // unlock goes wrong; the failure must then replace the frame.
         with_bytes(s);
         s.unlock_error = CameraReaderError{0x80004005, "Unspecified error"};
       },
       "Failed Unspecified error (0x80004005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new channel for each row keeps a surplus message of one case from being read as the answer
    // of the next.
    auto channel = make_channel<Message>();
    CameraReaderCallback callback(std::move(channel.sender));
    FakeSample sample;
    int released = 0;
    sample.released = &released;
    if (c.sample) c.sample(sample);
    // Taken before the call on the steady clock, which cannot run backwards, so it is a lower
    // bound for the frame's arrival time.
    const auto before = std::chrono::steady_clock::now();
    // The 42 is the sample time that returns as "@42" in the expected texts; the 7 shows up in
    // none of them.
    callback.on_read_sample(c.status, 7, c.flags, 42, c.sample ? &sample : nullptr);
    // No waiting is needed, because the callback must have posted its message by the time it
    // returns.
    auto message = channel.receiver.receive(std::chrono::milliseconds(0));
    ASSERT_TRUE(message);
    EXPECT_EQ(describe(*message), c.expected);
    if (auto* frame = std::get_if<Message::Frame>(&message->value)) {
      EXPECT_GE(frame->arrived_at, before);
      if (frame->bytes) {
        EXPECT_EQ(*frame->bytes, sample.bytes);  // an independent copy
      }
    }
    EXPECT_FALSE(channel.receiver.receive(std::chrono::milliseconds(0)));  // exactly one
    // Rows that never reach the sample leave this at 0, and a row that takes a buffer gives 1. A
    // higher count would mean the sample was asked for its buffer more than once.
    EXPECT_LE(released, 1);
  }
}

TEST(CameraReaderCallback, KeepsOrderAndOutlivesTheWorker) {
  auto channel = make_channel<Message>();
  CameraReaderCallback callback(std::move(channel.sender));
  FakeSample sample;
  sample.bytes = {9};
  callback.on_read_sample({}, 0, 0, 1, &sample);
  callback.on_event(0);  // nothing
  callback.on_flush(0);
  callback.on_read_sample({}, 0, CameraEndOfStream, 2, nullptr);
  std::vector<std::string> seen;
  while (auto m = channel.receiver.receive(std::chrono::milliseconds(0))) seen.push_back(describe(*m));
  // Four calls leave three entries, since on_event posts nothing. The end of stream arrives
  // although its sample is null.
  EXPECT_EQ(seen, (std::vector<std::string>{"Frame 1 @1", "Flushed", "EndOfStream"}));

  { auto gone = std::move(channel.receiver); }    // the worker's end is dropped
  callback.on_read_sample({}, 0, 0, 3, &sample);  // posts nothing, still fine
  callback.on_flush(0);
}

// A real camera, when this machine has one: one read gives exactly one message, a flush one more.
TEST(CameraReaderCallback, RealV4l2Device) {
  std::string device;
  for (int i = 0; i < 8 && device.empty(); ++i) {
    const std::string path = "/dev/video" + std::to_string(i);
    // Takes the lowest numbered node that exists. Existing does not mean it can capture, so a
    // refusal by open() below skips the test as well.
    if (std::filesystem::exists(path)) device = path;
  }
  if (device.empty()) GTEST_SKIP() << "no /dev/video* on this machine";
  auto channel = make_channel<Message>();
  auto callback = std::make_shared<CameraReaderCallback>(std::move(channel.sender));
  auto reader = platform::V4l2CameraReader::open(device, callback);
  if (!reader) GTEST_SKIP() << device << " is not a streaming camera: " << camera_error_text(reader.error());
  (*reader)->read_sample();
  // The time limit turns a read that never answers into a failed assertion, not a hung test.
  auto first = channel.receiver.receive(std::chrono::seconds(10));
  ASSERT_TRUE(first);
  if (auto* frame = std::get_if<Message::Frame>(&first->value)) {
    EXPECT_TRUE(frame->bytes && !frame->bytes->empty());
  } else {
    // A device that opens may still fail to deliver, so a failed read is accepted as the one
    // answer. A flush or an end of stream is not.
    EXPECT_TRUE(std::holds_alternative<Message::ReadFailed>(first->value)) << describe(*first);
  }
  (*reader)->flush();
  // This also checks that the read gave a single message: a second one would be queued ahead of
  // the flush and fail the comparison.
  auto flushed = channel.receiver.receive(std::chrono::seconds(10));
  ASSERT_TRUE(flushed);
  EXPECT_EQ(describe(*flushed), "Flushed");
}

// A hide takes effect when the asked generation equals the current one and no held lease wants the
// bubble.
TEST(CameraPreviewSteps, HideOnlyTheCurrentGenerationUnlessAHeldLeaseWantsIt) {
  struct Case {
    std::string name;
    std::uint64_t current, asked;
    LeaseHold held;
    // Counts only while a lease is held. In the last row the wish is still true but the lease is
    // NotHeld, so the bubble is hidden.
    bool wanted;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {"current generation", 5, 5, LeaseHold::NotHeld, false, true},
      {"older generation", 5, 4, LeaseHold::NotHeld, false, false},
      {"a recording wants the bubble", 5, 5, LeaseHold::Held, true, false},
      {"a recording that does not want it", 5, 5, LeaseHold::HeldSynchronised, false, true},
      {"a wish left by an ended lease", 5, 5, LeaseHold::NotHeld, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPreviewShared state;
    state.phase.generation = c.current;
    // Starts out shown, so that a hide is visible as a change.
    state.phase.visible = true;
    state.lease.held = c.held;
    state.lease.wanted = c.wanted;
    hide_preview_unless_lease_wants(state, c.asked);
    EXPECT_EQ(state.phase.visible, !c.hidden);
  }
}

// The process's record starts as the preview's first state: nothing shown, no lease, counter at 1.
TEST(CameraPreviewSteps, TheSharedRecordStartsEmptyAndIsOne) {
  auto shared = camera_preview_shared();
  EXPECT_EQ(shared, camera_preview_shared());
  // The defaults are checked on a separate record, so they do not depend on what other code in the
  // process did to the shared one.
  const CameraPreviewShared fresh;
  // The slot itself must exist from construction, as it is dereferenced here; only the frame
  // inside it is empty.
  EXPECT_FALSE(fresh.frame_slot->frame);
  EXPECT_EQ(fresh.phase.generation, 0u);
  EXPECT_FALSE(fresh.phase.starting || fresh.phase.ready || fresh.phase.visible);
  EXPECT_FALSE(fresh.capture);
  EXPECT_FALSE(fresh.position.known);
  EXPECT_EQ(fresh.config.resolution, "720p");
  EXPECT_FALSE(fresh.config.device_id || fresh.config.device_name || fresh.config.mirrored);
  EXPECT_FALSE(fresh.lease.is_held());
  EXPECT_EQ(fresh.lease_counter.load(), 1u);
}

}  // namespace
}  // namespace kestrova
