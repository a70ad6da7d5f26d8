#pragma once
// The video editor's preview jobs over one recording: `build_preview_session` opens the screen video (and
// the camera video beside it) and reads the recording's data; `update_preview_session` brings the session
// in line with an edited state; `render_preview_frame` composes the frame of one output time, no larger
// than the preview area. Decoding goes through the media module's `VideoDecoder`; composing through the
// frame composer.
//
// Threads: the jobs block (decoding), so they run in the background, never on the UI thread. One mutex
// guards the whole session and each job holds it from start to end, so an update and a frame never
// interleave. Cancellation: each request carries a `CancelToken` whose source the window drops when a newer
// request replaces it; a cancelled request gives no image and releases nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/render/frame_composer.h"
#include "app/render/images.h"
#include "app/render/render_caches.h"
#include "app/video/preview_pacing.h"
#include "app/video/project/editor_state.h"
#include "common/sync/cancel_token.h"
#include "platform/media/video_decoder.h"

namespace kestrova {

// Opens a video for the session; none when it cannot be decoded. The media module's by default; tests
// count decodes through their own.
using VideoOpener = std::function<std::unique_ptr<platform::VideoDecoder>(const std::filesystem::path&)>;
[[nodiscard]] VideoOpener media_video_opener();

// A picture of the state (a data URL or encoded bytes) decoded on its own; none when absent or unreadable.
[[nodiscard]] std::shared_ptr<const render::Pixmap> decode_optional_image(
    const std::optional<std::string>& text);

// The decoder's last frame, drawn as the decoder gave it (no copy, no byte swap): holding the buffer keeps
// the decoder from reusing it.
struct PreviewFrameCache {
  std::shared_ptr<const std::vector<std::uint8_t>> buffer;
  render::PixmapView view;  // into `buffer`
  double source_time = 0;
};

struct PreviewSession {
  std::mutex lock;  // guards everything below
  VideoEditorState snapshot;
  std::vector<SegmentTimeEntry> segment_table;
  std::unique_ptr<render::FrameComposer> composer;
  PixelSize output_size;
  platform::VideoStreamInfo info;
  std::unique_ptr<platform::VideoDecoder> main_decoder;
  std::unique_ptr<platform::VideoDecoder> camera_decoder;
  std::optional<std::filesystem::path> camera_path;  // "camera.mov" when it exists, until it is opened
  PreviewFrameCache main_frame, camera_frame;
  bool camera_shown = false;  // a camera frame made it into a preview image
  // The camera decoding ahead to a bubble that is about to show; dropped once the playhead leaves it.
  struct CameraWarmUp {
    CancelSource cancel;
    double start = 0;  // source seconds
  };
  std::optional<CameraWarmUp> camera_warm_up;
  VideoOpener open_video;
  std::shared_ptr<render::RenderCaches> caches;
  std::shared_ptr<const render::Pixmap> background_image, first_frame_image;
  std::optional<CursorData> cursor;
  std::optional<KeyboardData> keyboard;
  std::optional<SubtitleData> subtitles;
};

// None when the screen video cannot be opened or has a zero side.
[[nodiscard]] std::shared_ptr<PreviewSession> build_preview_session(
    const std::filesystem::path& recording, const VideoEditorState& state,
    std::shared_ptr<render::RenderCaches> caches, VideoOpener open_video);

// The composer's new output size.
PixelSize update_preview_session(PreviewSession& session, const VideoEditorState& state);

struct FrameRequest {
  std::shared_ptr<PreviewSession> session;
  CancelToken cancel;
  std::optional<CancelToken> camera_cancel = std::nullopt;
  double time = 0;                                 // output seconds, the first-frame card included
  std::optional<PixelSize> bounds = std::nullopt;  // the largest image wanted
  bool release_all_after = false;                  // the preview rests at the end: let the decoders go
  // The output time the next request is likely to ask for (playback's next tick, or play from a paused
  // frame): the decoder reads on to it while this frame is composed, so that it is waiting when asked.
  std::optional<double> next_time = std::nullopt;
  // Ends that read-on; by default `cancel`. Playback asks for the next frame as soon as this one lands, so
  // its read-on outlives the request: cut off there, it would leave the decoder to seek back again.
  std::optional<CancelToken> read_on_cancel = std::nullopt;
};

struct FrameResult {
  std::chrono::nanoseconds elapsed{0};
  std::optional<render::Pixmap> image;  // premultiplied RGBA, as composed
  std::chrono::nanoseconds decode_time{0};
};

[[nodiscard]] FrameResult render_preview_frame(const FrameRequest& request);

// One frame at `time` fitted into `bounds` (never enlarged); the composer's own size without bounds.
// Premultiplied, as composed: the preview draws it so, and no straight copy of every frame is made.
[[nodiscard]] std::optional<render::Pixmap> render_to_preview_bounds(render::FrameComposer& composer,
                                                                     PixelSize output_size, double time,
                                                                     std::optional<PixelSize> bounds,
                                                                     const render::FrameSources& sources);

// The size `render_to_preview_bounds` composes at.
[[nodiscard]] PixelSize fit_preview_size(PixelSize output_size, std::optional<PixelSize> bounds);

// Lets the decoders drop the frames they queued and ends a camera warm-up; the session's own two frames
// stay, so the time shown renders again without decoding.
void release_preview_decoders(PreviewSession& session);
// Empties the session's two frames too.
void drop_frames_and_release(PreviewSession& session);

}  // namespace kestrova
