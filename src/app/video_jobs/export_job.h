#pragma once
// The export of a recording as edited: every output frame composed by the same frame composer as the
// preview, written as an H.264 MP4 with the mixed soundtrack (or as an animated GIF), with progress and a
// cancel check between frames. Decoding, composing (on two threads, which also convert each frame to the
// writer's layout) and encoding overlap; an MP4 whose frames need no composing at all takes the
// recording's own frames, decoded as I420, unconverted. The file
// appears at the chosen path only when the export succeeded: a failed or cancelled export leaves whatever was
// there before.
//
// Thread: one blocking call on a background thread; the callbacks are called from that thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/config/settings_config.h"
#include "app/render/render_caches.h"
#include "app/video/export_audio.h"
#include "app/video/project/editor_state.h"
#include "app/video_jobs/preview_session.h"
#include "common/job_stop.h"

namespace kestrova {

struct ExportJob {
  VideoEditorState state;
  std::filesystem::path project_path;  // a project folder, a file inside one, or a plain video
  std::filesystem::path output_path;   // replaced on success
};

// Opens a video whose frames come in `pixels`; none when it cannot be decoded.
using ExportOpener = std::function<std::unique_ptr<platform::VideoDecoder>(const std::filesystem::path&,
                                                                           platform::FramePixels)>;
// The media module's decoder.
[[nodiscard]] ExportOpener media_export_opener();

struct ExportTools {
  ExportOpener open_video;  // empty: the media module's
  AudioTools audio;  // empty functions: the media module's
  std::shared_ptr<render::RenderCaches> caches;
};

struct ExportCallbacks {
  std::function<void(float)> progress;  // 0..1
  std::function<bool()> should_cancel;  // checked between frames
};

// The output path; else cancelled (`should_cancel` said so), or failed with one short text ("the timeline
// is empty", "the recording could not be decoded", ...). `camera_segments_known`: the state's camera
// segments are authoritative; otherwise they are derived from the camera's metadata first.
[[nodiscard]] std::expected<std::filesystem::path, JobStop> export_video(ExportJob job,
                                                                         bool camera_segments_known,
                                                                         const ExportCallbacks& callbacks,
                                                                         ExportTools tools = {});
// What the user reads of an export that stopped: "the export was cancelled", or the failure's text.
[[nodiscard]] std::string export_stop_text(const JobStop& stop);

// The progress shared between the export and the window crosses as one 32-bit count of thousandths:
// truncated, below 0 (or not a number) 0, beyond the range the top.
[[nodiscard]] std::uint32_t export_progress_count(float fraction);

}  // namespace kestrova
