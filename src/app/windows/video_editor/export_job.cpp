/*
 * Renders an edited recording frame by frame into a GIF or a video file. export_video opens the
 * decoders, loads the data beside the recording, settles frame count and size, and gathers what
 * the frames share in an ExportFrameContext. export_gif or export_mp4 then loops over
 * compose_export_frame and feeds its writer. Both put the result at the target only after the
 * writer has finished, and both poll for cancelling before each frame and once more before that
 * last step. Uploading a file is a separate job at the end.
 */
#include "app/windows/video_editor/export_job.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "app/cloud/cloud_upload.h"
#include "app/render/frame_composer.h"
#include "app/system/media_audio_tools.h"
#include "app/video/export_rules.h"
#include "app/video/frame_pixels.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/state_file.h"
#include "app/video/timeline_map.h"
#include "platform/fs/exclusive_file.h"
#include "platform/io/output_file.h"
#include "platform/media/media_module.h"
#include "platform/memory/release_memory.h"

namespace kestrova {
namespace {

constexpr std::string_view kCancelled = "the export was cancelled";
constexpr std::string_view kNotComposed = "the frame could not be composed";

using Result = std::expected<std::filesystem::path, std::string>;

// Everything one export keeps from frame to frame.
struct ExportFrameContext {
  std::unique_ptr<render::FrameComposer> composer;
  std::unique_ptr<platform::VideoDecoder> screen, camera;
  std::vector<SegmentTimeEntry> segments;
  // Kept between frames so their memory is reused. compose_export_frame passes views into them, so
  // they must stay unchanged until the frame is composed.
  std::optional<render::Pixmap> video_picture, camera_picture;
  std::uint32_t width = 0, height = 0;
  bool full_size = false;  // the output is the composer's own size
};

// The decoder's BGRA frame at `seconds` into `picture` as RGBA, reusing the picture while the size holds;
// no frame leaves the picture out.
void take_picture(platform::VideoDecoder* decoder, double seconds, std::optional<render::Pixmap>& picture) {
  // A null decoder is normal: a recording without a camera has none.
  if (decoder == nullptr) {
    picture.reset();
    return;
  }
  std::optional<platform::DecodedVideoFrame> frame = decoder->request_frame(seconds);
  // The conversion below reads width × height × 4 bytes, so a shorter buffer counts as no frame.
  // 1920×1080 needs 8,294,400. The width is widened to size_t first, so the product is not
  // computed in 32 bits.
  if (!frame || !frame->bgra || frame->width == 0 || frame->height == 0 ||
      frame->bgra->size() < std::size_t{frame->width} * frame->height * 4) {
    picture.reset();
    return;
  }
  if (!picture || picture->width() != frame->width || picture->height() != frame->height) {
    picture = render::Pixmap::create(frame->width, frame->height);
    if (!picture) return;
  }
  swap_red_blue_opaque(std::span(frame->bgra->data(), std::size_t{frame->width} * frame->height * 4),
                       std::span(picture->data(), std::size_t{frame->width} * frame->height * 4));
}

// `t` is time in the output, counted from the start of the first-frame card that lasts `hold`
// seconds. With a hold of 0.1, t = 0.5 looks up 0.4 in the edit; during the hold the lookup stays
// at 0. The segments then map that to recording time, and without segments it is used directly.
// The composer still receives the unshifted `t`.
std::optional<render::RgbaImage> compose_export_frame(ExportFrameContext& context, double hold, double t) {
  const double d = std::max(t - hold, 0.0);
  double source = d;
  if (std::optional<double> mapped = output_to_source_time(d, context.segments)) {
    source = *mapped;
  } else if (!context.segments.empty()) {
    source = context.segments.back().source_end;  // the edit's last frame holds
  }
  take_picture(context.screen.get(), source, context.video_picture);
  take_picture(context.camera.get(), source, context.camera_picture);
  render::FrameSources sources;
  if (context.video_picture) sources.video = context.video_picture->view();
  if (context.camera_picture) sources.camera = context.camera_picture->view();
  if (context.full_size) return render::compose_frame(*context.composer, t, sources);
  return render::compose_frame_at_size(*context.composer, t, sources, context.width, context.height);
}

// Hundredths of a second from the start to the end of frame j, to the nearest.
std::uint64_t gif_clock(std::uint64_t j, std::uint32_t fps) {
  // GIF delays are whole hundredths, so each one is the difference of two rounded clock values and
  // the error never adds up. At 30 fps the clock reads 3, 7, 10 after the first three frames,
  // giving delays of 3, 4 and 3: exactly a tenth of a second. `fps` must not be zero.
  return ((j + 1) * 100 + fps / 2) / fps;
}

std::expected<void, std::string> export_gif(ExportFrameContext& context, const std::filesystem::path& output,
                                            std::uint64_t frames, std::uint32_t fps, double hold,
                                            const ExportCallbacks& callbacks) {
  auto media = platform::media_functions();
  if (!media) return std::unexpected(fmt::format("could not write a frame: {}", media.error()));
  // Written unnamed and put in place only when whole, so a failed export leaves the old file as it was.
  auto file = platform::OutputFile::create(output.string());
  if (!file) return std::unexpected(fmt::format("could not create the file: {}", file.error()));
  auto writer = (*media)->start_gif_writer(file->stream(), context.width, context.height);
  if (!writer) return std::unexpected(fmt::format("could not write a frame: {}", writer.error()));
  for (std::uint64_t j = 0; j < frames; ++j) {
    if (callbacks.should_cancel()) return std::unexpected(std::string(kCancelled));
    std::optional<render::RgbaImage> frame =
        compose_export_frame(context, hold, static_cast<double>(j) / fps);
    if (!frame) return std::unexpected(std::string(kNotComposed));
    // Byte 3 of every RGBA pixel is its alpha; each is made opaque before the frame goes to the
    // writer.
    for (std::size_t i = 3; i < frame->pixels.size(); i += 4) frame->pixels[i] = 255;
    const std::uint64_t delay = gif_clock(j, fps) - (j == 0 ? 0 : gif_clock(j - 1, fps));
    // The delay is passed in 16 bits, so it is capped before the cast, which would otherwise wrap.
    auto added = (*writer)->add_frame(frame->pixels,
                                      static_cast<std::uint16_t>(std::min<std::uint64_t>(delay, 65535)));
    if (!added) return std::unexpected(fmt::format("could not write a frame: {}", added.error()));
    // Frames account for 95% of the progress; 1.0 is reported only after the file is in place.
    callbacks.progress(
        static_cast<float>(std::min(static_cast<double>(j + 1) / static_cast<double>(frames), 1.0) * 0.95));
  }
  if (auto finished = (*writer)->finish(); !finished) {
    return std::unexpected(fmt::format("could not write a frame: {}", finished.error()));
  }
  // The last chance to cancel: after the commit the old file has been replaced.
  if (callbacks.should_cancel()) return std::unexpected(std::string(kCancelled));
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(fmt::format("could not write a frame: {}", committed.error()));
  }
  callbacks.progress(1.0f);
  return {};
}

// The encoder creates its file new, so it writes into a private folder beside the target; the finished
// file is renamed over the target, and on any failure the folder goes with what was written.
class StagingFolder {
 public:
  // The folder sits in the target's own directory so that the final rename stays on one file
  // system. A bare name such as "out.mp4" has an empty parent, which becomes ".".
  static std::expected<StagingFolder, std::string> beside(const std::filesystem::path& target) {
    std::filesystem::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    auto folder = platform::create_private_folder(parent, ".kestrova-export-");
    if (!folder) return std::unexpected(folder.error().message);
    return StagingFolder(*folder);
  }
  // Empties the source's path, so only one object removes the folder.
  StagingFolder(StagingFolder&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (folder_.empty()) return;
    // A destructor has no way to report a failed removal, so the error is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return folder_; }

 private:
  explicit StagingFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

std::expected<void, std::string> export_mp4(ExportFrameContext& context, const ExportJob& job,
                                            std::uint64_t frames, std::uint32_t fps, double hold,
                                            double output_length, const ExportCallbacks& callbacks,
                                            const ExportTools& tools) {
  auto media = platform::media_functions();
  if (!media) return std::unexpected(fmt::format("could not start the encoder: {}", media.error()));
  const VideoEditorState& state = context.composer->input().state;
  const double source_duration = state.source_duration.value_or(0);
  // The mix covers the output without the card, and send_audio gets `hold` as well, so that sound
  // and picture start together after it. With no mix the encoder is started without an audio
  // track.
  std::optional<std::vector<std::int16_t>> audio =
      mix_export_audio(job.project_path, state, source_duration, std::max(output_length - hold, 0.0),
                       tools.audio.decode ? tools.audio : media_audio_tools());
  const std::uint32_t bitrate =
      mp4_bitrate({context.width, context.height}, fps, state.export_settings.quality_preset,
                  context.camera ? CameraTrack::Opened : CameraTrack::Absent);
  // Declared before the encoder, so on an early return the encoder is destroyed first and its
  // folder removed after it.
  auto staging = StagingFolder::beside(job.output_path);
  if (!staging) return std::unexpected(fmt::format("could not start the encoder: {}", staging.error()));
  // The muxer follows the name's ending; a name without a known one is written as MP4.
  const std::filesystem::path staged = staging->path() / ("export" + job.output_path.extension().string());
  auto encoder = (*media)->start_video_encoder({.path = staged,
                                                .width = context.width,
                                                .height = context.height,
                                                .fps = fps,
                                                .bitrate = bitrate,
                                                .has_audio = audio.has_value()});
  if (!encoder) return std::unexpected(encoder.error());
  if (audio) {
    if (auto sent = (*encoder)->send_audio(*audio, hold); !sent) return std::unexpected(sent.error());
    // The samples are no longer needed and would otherwise stay in memory through the whole frame
    // loop.
    audio.reset();
  }
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (callbacks.should_cancel()) return std::unexpected(std::string(kCancelled));
    std::optional<render::RgbaImage> frame =
        compose_export_frame(context, hold, static_cast<double>(i) / fps);
    if (!frame) return std::unexpected(std::string(kNotComposed));
    // Takes back a buffer the encoder has finished with, if there is one, and otherwise starts
    // from an empty vector.
    std::vector<std::uint8_t> buffer = (*encoder)->try_take_buffer().value_or(std::vector<std::uint8_t>{});
    to_opaque_rgba(frame->pixels, buffer);  // the same swap turns RGBA into BGRA
    // Frees the composed picture before the send, so it is not held alongside the converted copy.
    frame.reset();
    if (auto sent = (*encoder)->send_frame(std::move(buffer)); !sent) return std::unexpected(sent.error());
    callbacks.progress(static_cast<float>(static_cast<double>(i + 1) / static_cast<double>(frames)));
  }
  // Finishing can take a while, so the cancel check is handed over and not only polled between
  // frames.
  if (auto finished = (*encoder)->finish(callbacks.should_cancel); !finished) {
    return std::unexpected(finished.error());
  }
  // Destroys the encoder before its file is renamed.
  encoder->reset();
  if (callbacks.should_cancel()) return std::unexpected(std::string(kCancelled));
  std::error_code error;
  // Takes the place of an existing target. The staging folder is then empty, and its destructor
  // removes it.
  std::filesystem::rename(staged, job.output_path, error);
  if (error) return std::unexpected(fmt::format("could not finalize the file: {}", error.message()));
  return {};
}

}  // namespace

// Progress as whole thousandths, rounded down: 0.5 gives 500 and 0.9999 gives 999. The negated
// test sends NaN to 0 along with zero and negative values, and the upper limit is needed because
// converting a double that does not fit the integer is undefined.
std::uint32_t export_progress_count(float fraction) {
  const double thousandths = static_cast<double>(fraction) * 1000.0;
  if (!(thousandths > 0)) return 0;
  if (thousandths >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(thousandths);
}

// Takes the job by value because its state is adjusted on the way. The order matters: the state
// has to be settled before it is copied into the render input.
Result export_video(ExportJob job, bool camera_segments_known, const ExportCallbacks& callbacks,
                    ExportTools tools) {
  // Every format other than "gif" takes the video encoder's path.
  const bool is_gif = job.state.export_settings.format == "gif";
  ExportFrameContext context;
  context.screen = tools.open_video(screen_video_path(job.project_path));
  if (!context.screen) return std::unexpected("the recording could not be decoded");
  const platform::VideoStreamInfo info = context.screen->info();
  if (!load_camera_data(job.project_path, job.state, info.duration,
                        camera_segments_known ? DeriveCameraSegments::No : DeriveCameraSegments::Yes)) {
    return std::unexpected("the recording has an invalid duration");
  }
  std::error_code error;
  // The error-code form of exists() does not throw; a path that cannot be checked counts as having
  // no camera.
  if (const std::filesystem::path camera = camera_video_path(job.project_path);
      std::filesystem::exists(camera, error)) {
    context.camera = tools.open_video(camera);
  }
  const std::uint32_t fps = export_frame_rate(job.state.export_settings);

  render::RenderInput input;
  input.cursor = load_cursor_data(cursor_data_path(job.project_path));
  input.keyboard = load_keyboard_data(project_sidecar_path(job.project_path, "keys.json"));
  input.subtitles = load_subtitle_data(subtitle_data_path(job.project_path));
  input.background_image = decode_optional_image(job.state.wallpaper.background_image);
  input.first_frame_image = decode_optional_image(job.state.first_frame.image_data);
  input.video_width = info.width;
  input.video_height = info.height;
  input.frame_rate = fps;
  const FirstFrameCard card = job.state.first_frame.enabled && input.first_frame_image
                                  ? FirstFrameCard::Shown
                                  : FirstFrameCard::Absent;
  // A card whose picture does not decode is left out, so the composer holds no blank frame for it.
  if (card == FirstFrameCard::Absent) job.state.first_frame.enabled = false;
  input.state = job.state;
  context.segments = segment_time_map(job.state.segments);
  // A caller may supply caches to share; without them this export makes its own.
  if (!tools.caches) tools.caches = std::make_shared<render::RenderCaches>();
  context.composer =
      std::make_unique<render::FrameComposer>(render::new_frame_composer(std::move(input), tools.caches));

  const double hold = first_frame_hold(fps, card);
  const double output_length =
      timeline_duration(job.state.segments, job.state.source_duration.value_or(0)) + hold;
  // Written as a negation so that a NaN length is refused as well.
  if (!(output_length > 0)) return std::unexpected("the timeline is empty");
  const std::uint64_t frames = export_frame_count(output_length, fps);
  const auto [canvas_w, canvas_h] = render::output_frame_size(context.composer->input());
  const FrameSize size = is_gif ? gif_output_size({canvas_w, canvas_h}, job.state.export_settings.resolution)
                                : mp4_output_size({canvas_w, canvas_h}, job.state.export_settings.resolution);
  context.width = size.width;
  context.height = size.height;
  // Lets compose_export_frame skip the sized variant when the output matches the canvas in both
  // dimensions.
  context.full_size = size.width == canvas_w && size.height == canvas_h;

  std::expected<void, std::string> written =
      is_gif ? export_gif(context, job.output_path, frames, fps, hold, callbacks)
             : export_mp4(context, job, frames, fps, hold, output_length, callbacks, tools);
  // Drops the decoders, composer and pictures before the trim, so that their memory can be given
  // back. `written` already holds the outcome.
  context = {};
  platform::trim_process_memory();
  if (!written) return std::unexpected(std::move(written.error()));
  return job.output_path;
}

std::expected<std::string, std::string> run_upload_job(const std::filesystem::path& file,
                                                       const CloudConfig& cloud,
                                                       std::shared_ptr<const std::atomic<bool>> cancel) {
  // The callback shares ownership of the flag and reads it anew at each call. A null flag means
  // the upload cannot be cancelled.
  return upload_file_to_cloud(cloud, file, [cancel] { return cancel && cancel->load(); });
}

}  // namespace kestrova
