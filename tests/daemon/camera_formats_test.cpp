// Choosing a camera and its format, the figures of the camera's H.264 stream, and the synthetic camera
// the recorder's tests use in place of hardware.

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "common/sync/channel.h"
#include "daemon/camera/camera_devices.h"
#include "daemon/camera/camera_format.h"
#include "daemon/camera/camera_reader_callback.h"
#include "platform/camera/synthetic_camera.h"

namespace kestrova {
namespace {

using platform::CameraFormat;

// Numbers the device paths by position: the first entry gets /dev/video0, the second /dev/video1.
// Ids and names are taken as given, so tests can pass blank or clashing ones.
std::vector<CameraDeviceEntry> cameras(std::vector<std::pair<std::string, std::string>> id_name) {
  std::vector<CameraDeviceEntry> out;
  for (auto& [id, name] : id_name) out.push_back({id, name, "/dev/video" + std::to_string(out.size())});
  return out;
}

TEST(CameraSelection, IdThenNameThenContainment) {
  const auto listed =
      cameras({{"usb-HD-1", "HD Webcam"}, {"usb-HD-2", "HD Webcam Pro"}, {"usb-C-3", "Studio "}});
  struct Case {
    std::optional<std::string> id, name;
    // One field serves both outcomes, because the check below turns a pick into its id and a
    // refusal into its message.
    std::string picked;  // an id, or the error text
  };
  // Containment works in both directions: "webcam" lies inside two names, while "HD Webcam Pro 2"
  // itself contains two names, and both are refused as ambiguous. The first camera is the default
  // only when nothing usable was asked for; a stale id without a name is an error, not a fallback.
  const std::vector<Case> cases = {
      {"USB-hd-2", std::nullopt, "usb-HD-2"},  // id, case ignored
      {"   ", std::nullopt, "usb-HD-1"},       // blank id: the first camera
      {std::nullopt, std::nullopt, "usb-HD-1"},
      {"gone", std::nullopt, "The selected camera is no longer available"},
      {"gone", "HD Webcam Pro", "usb-HD-2"},    // stale id, live name
      {std::nullopt, "hd webcam", "usb-HD-1"},  // equal name beats containment
      {std::nullopt, "webcam", "The selected camera name matches multiple devices"},
      {std::nullopt, "HD Webcam Pro 2", "The selected camera name matches multiple devices"},
      {std::nullopt, " studio", "usb-C-3"},  // "Studio " equals no trimmed request but contains it
      {std::nullopt, "Phone", "The selected camera is no longer available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.value_or("-") + " / " + c.name.value_or("-"));
    auto picked = select_camera_device(listed, c.id, c.name);
    EXPECT_EQ(picked ? picked->id : std::string(camera_selection_message(picked.error())), c.picked);
  }
  // The two names differ only in case, so both equal the request. This ambiguity has its own
  // message, unlike several matches by containment.
  auto twins = select_camera_device(cameras({{"a", "Cam"}, {"b", "cam"}}), std::nullopt, "CAM");
  ASSERT_FALSE(twins);
  EXPECT_EQ(camera_selection_message(twins.error()),
            "Multiple cameras have the selected name; select a device ID");
  // With no cameras at all the answer is the same whether or not something was requested, so the
  // empty list takes precedence over "no longer available".
  for (const auto& request : {std::optional<std::string>{}, std::optional<std::string>{"x"}}) {
    auto none = select_camera_device({}, request, request);
    ASSERT_FALSE(none);
    EXPECT_EQ(camera_selection_message(none.error()), "No camera device found");
  }
}

TEST(CameraSelection, ListingDropsNamelessDevicesAndMendsTheirText) {
  // Entry "a" is dropped because a no-break space counts as blank too. Entry "b" holds an encoded
  // surrogate, which UTF-8 forbids, so its name is repaired and the device stays listed.
  const auto listed = listable_camera_entries(
      cameras({{"", "No Id"}, {"a", " \t\u00a0"}, {"b", "Cam\xed\xa0\x80"}, {"c", "Real"}}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "Cam\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // each stray byte is one U+FFFD
  EXPECT_EQ(listed[1].id, "c");
}

TEST(CameraFormats, ScoresPickTheNearestTo720pAtTheRecordingsRate) {
  struct Case {
    std::vector<CameraFormat> offered;
    std::uint32_t rate;
    std::optional<CameraFormat> chosen;
  };
  const CameraFormat vga{640, 480, 30, 1}, fhd{1920, 1080, 30, 1}, hd30{1280, 720, 30, 1},
      hd60{1280, 720, 60, 1}, ntsc{1280, 720, 30000, 1001}, odd{1279, 720, 30, 1};
  // On equal scores the format listed first wins. Odd widths or heights and zero sizes or rate
  // parts are ruled out before scoring: 1279x720 is far nearer than 1920x1080 and still loses, and
  // a list made up of such formats gives no choice.
  const std::vector<Case> cases = {
      {{fhd, vga}, 30, vga},
      {{hd30, hd60}, 60, hd60},
      {{hd30, hd60}, 30, hd30},
      {{ntsc, hd30}, 30, ntsc},  // 30000/1001 rounds to 30 and was listed first
      {{odd, fhd}, 30, fhd},
      {{odd, {1280, 721, 30, 1}, {1280, 720, 0, 1}, {1280, 720, 30, 0}, {0, 720, 30, 1}}, 30, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.offered.size()) + " formats at " + std::to_string(c.rate));
    EXPECT_EQ(choose_camera_format(c.offered, c.rate), c.chosen);
  }
  // At a matching rate the score is a thousand times the summed distance from 1280x720. For
  // 640x480 that is 640 + 240 = 880, for 1920x1080 it is 640 + 360 = 1000, so the smaller format
  // wins.
  EXPECT_EQ(camera_format_score(vga, 30), 880'000u);
  EXPECT_EQ(camera_format_score(fhd, 30), 1'000'000u);
  EXPECT_EQ(camera_format_score({1280, 720, 1, 2}, 1), 0u);  // rounds to 0, counted as 1
}

TEST(CameraFormats, FrameDurationsBitratesAndFrameSizes) {
  // Durations count units of 100 ns, rounded down: half a frame per second lasts 2 s, or
  // 20,000,000 units, and 10,000,000 * 1001 / 30000 = 333,666.67 becomes 333,666. At four billion
  // frames per second the result would be 0 and is raised to 1.
  EXPECT_EQ(camera_frame_duration({1280, 720, 1, 2}), 20'000'000);
  EXPECT_EQ(camera_frame_duration({1280, 720, 30, 1}), 333'333);
  EXPECT_EQ(camera_frame_duration({1280, 720, 30000, 1001}), 333'666);
  EXPECT_EQ(camera_frame_duration({1280, 720, 4'000'000'000u, 1}), 1);
  // Eight bits per pixel, held between 4 and 40 million: 1280 * 720 * 8 = 7,372,800 is kept,
  // 640x480 gives 2,457,600 and is raised, 3840x2160 gives 66,355,200 and is cut. The last row
  // would overflow 64 bits when multiplied by eight and must still end at the upper limit.
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> rates = {
      {1920, 1080, 16'588'800},
      {1280, 720, 7'372'800},
      {640, 480, 4'000'000},
      {3840, 2160, 40'000'000},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 40'000'000}};
  for (const auto& [w, h, bits] : rates) EXPECT_EQ(camera_bitrate(w, h), bits) << w << "x" << h;
  // Four bytes per pixel. 32768 * 32768 * 4 is 2^32, one more than 32 bits can hold, so the result
  // stops at the largest value instead of wrapping to 0.
  EXPECT_EQ(camera_frame_bytes(1280, 720), 3'686'400u);
  EXPECT_EQ(camera_frame_bytes(32768, 32768), 0xFFFFFFFFu);
}

// The synthetic camera: its frames carry their counter and the monotonic clock moved by the offset, one
// answer per read, and each fault arrives as the reader would report it.
TEST(SyntheticCamera, FramesOnTheOffsetClockThenTheFault) {
  using Message = CameraWorkerMessage;
  struct Case {
    platform::SyntheticCameraFault fault;
    std::string last;
  };
  const std::vector<Case> cases = {
      {platform::SyntheticCameraFault::ReadFailure, "Camera capture failed: Input/output error (0x00000005)"},
      {platform::SyntheticCameraFault::Removed, "Camera capture failed: No such device (0x00000013)"},
      {platform::SyntheticCameraFault::StreamEnd, "end"},
      {platform::SyntheticCameraFault::FormatChange, "Camera format changed during recording"},
  };
  const CameraFormat format{64, 36, 120, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    // The offset is in units of 100 ns, so the camera's clock runs 5 s behind the monotonic one.
    platform::SyntheticCamera camera{{"synthetic-0", "Synthetic Cam", ""}, {format}, -50'000'000};
    camera.fault = c.fault;
    // Reads one and two deliver frames and the third is answered by the fault.
    camera.fault_after_frames = 2;
    platform::SyntheticCameraBackend backend({camera});
    auto device = backend.open(camera.info);
    ASSERT_TRUE(device);
    auto channel = make_channel<Message>();
    auto callback = std::make_shared<CameraReaderCallback>(std::move(channel.sender));
    ASSERT_EQ((*device)->start(format, callback), format);
    for (std::uint64_t i = 0; i < 2; ++i) {
      (*device)->read_sample();
      auto m = channel.receiver.receive(std::chrono::seconds(10));
      ASSERT_TRUE(m);
      auto* frame = std::get_if<Message::Frame>(&m->value);
      ASSERT_TRUE(frame && frame->bytes);
      // Must hold before the copy below, which reads the first 8 bytes of the frame.
      ASSERT_EQ(frame->bytes->size(), 64u * 36 * 4);
      std::uint64_t counter = 0;
      // Copied rather than read through a cast pointer, since a byte buffer promises no alignment
      // for a 64-bit integer.
      std::memcpy(&counter, frame->bytes->data(), 8);
      EXPECT_EQ(counter, i);
      // Nanoseconds divided by 100 give the unit of sample_time, so the two can be subtracted.
      const std::int64_t now =
          std::chrono::duration_cast<std::chrono::nanoseconds>(frame->arrived_at.time_since_epoch()).count() /
          100;
      // The offset is negative, so the difference is positive: about 5 s, with 1 s of tolerance
      // for a slow machine.
      EXPECT_NEAR(static_cast<double>(now - frame->sample_time), 50'000'000.0, 10'000'000.0);
    }
    (*device)->read_sample();
    auto m = channel.receiver.receive(std::chrono::seconds(10));
    ASSERT_TRUE(m);
    if (auto* failed = std::get_if<Message::ReadFailed>(&m->value)) {
      EXPECT_EQ(failed->message, c.last);
    } else {
      EXPECT_TRUE(std::holds_alternative<Message::StreamEnded>(m->value));
      // Ties the end of stream to its own row; a different fault answered this way would fail
      // here.
      EXPECT_EQ(c.last, "end");
    }
  }
}

TEST(SyntheticCamera, BlockingReadEndsWithAFlushAndOpensAreCounted) {
  const CameraFormat format{16, 16, 60, 1};
  platform::SyntheticCamera camera{{"s", "S", ""}, {format}};
  camera.fault = platform::SyntheticCameraFault::BlockingRead;
  platform::SyntheticCamera broken{{"busy", "Busy", ""}, {format}};
  broken.fails_to_open = true;
  platform::SyntheticCameraBackend backend({camera, broken});
  EXPECT_FALSE(backend.open(broken.info));
  EXPECT_FALSE(backend.open({"unknown", "?", ""}));
  auto device = backend.open(camera.info);
  ASSERT_TRUE(device);
  // Attempts are counted, not successes: the broken camera, the unknown one and the working one
  // make three.
  EXPECT_EQ(backend.open_count(), 3u);
  // The refusal leaves the device usable, as the start with a listed format succeeds right after
  // it.
  EXPECT_FALSE((*device)->start({32, 32, 60, 1}, nullptr));  // not one of its formats
  auto channel = make_channel<CameraWorkerMessage>();
  // The test keeps no reference to this callback, so the flush message below can arrive only if
  // the device holds on to it.
  ASSERT_TRUE((*device)->start(format, std::make_shared<CameraReaderCallback>(std::move(channel.sender))));
  (*device)->read_sample();
  // The blocked read must stay silent for the whole 200 ms. The first message after that is the
  // flush, so the read adds no frame or failure of its own.
  EXPECT_FALSE(channel.receiver.receive(std::chrono::milliseconds(200)));
  (*device)->flush();
  auto flushed = channel.receiver.receive(std::chrono::seconds(10));
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(std::holds_alternative<CameraWorkerMessage::Flushed>(flushed->value));
}

}  // namespace
}  // namespace kestrova
