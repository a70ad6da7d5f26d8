// The video decoder's requests and cancels from several threads at once, under ThreadSanitizer: requests
// whose requesters move on mid-wait, releases of the cache in between, frames that outlive the decoder
// and go back to its buffers from other threads.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/video_decoder.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {
namespace {

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path video;
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-tsan-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir = pattern;
    video = dir / "clip.mp4";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x90:rate=30:duration=3 "
        "-c:v libx264 -g 30 -bf 2 -pix_fmt yuv420p " +
        video.string();
    if (std::system(command.c_str()) != 0) video.clear();
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

TEST(VideoDecoderThreads, RequestsAndCancelsFromManyThreads) {
  Fixture f;
  ASSERT_FALSE(f.video.empty());
  std::vector<DecodedVideoFrame> kept;
  std::mutex kept_lock;
  {
    auto decoder = open_video_decoder(f.video);
    ASSERT_TRUE(decoder);
    std::vector<JoinableThread> threads;
    for (int t = 0; t < 4; ++t) {
      auto started = start_joinable_thread("", [&, t] {
        for (int i = 0; i < 40; ++i) {
          const double at = ((i * 7 + t * 13) % 90) / 30.0;
          std::optional<CancelSource> view(std::in_place);
          const CancelToken token = view->token();
          if (i % 3 == 0) {
            auto closer = start_joinable_thread("", [&] { view.reset(); });
            (void)decoder->request_frame(at, &token);
          } else if (auto frame = decoder->request_frame(at, &token)) {
            std::lock_guard guard(kept_lock);
            if (kept.size() < 8) kept.push_back(*frame);
          }
          if (i % 10 == t) decoder->clear_frames();
          if (i % 11 == 0) (void)decoder->start_stream(at, token);
        }
      });
      ASSERT_TRUE(started);
      threads.push_back(std::move(*started));
    }
    for (auto& thread : threads) thread.join();
  }
  // The decoder is gone: its frames are still whole, and let go of from another thread.
  for (const auto& frame : kept) EXPECT_EQ(frame.bgra->size(), 160u * 90 * 4);
  auto releaser = start_joinable_thread("", [&] { kept.clear(); });
  ASSERT_TRUE(releaser);
  releaser->join();
}

}  // namespace
}  // namespace kestrova::platform
