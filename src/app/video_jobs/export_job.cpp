#include "app/video_jobs/export_job.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/render/frame_composer.h"
#include "app/system/media_audio_tools.h"
#include "app/video/export_rules.h"
#include "app/video/project/project_folder.h"
#include "app/video/project_load.h"
#include "app/video/state_file.h"
#include "app/video/timeline_map.h"
#include "app/video_jobs/export_frames.h"
#include "platform/fs/exclusive_file.h"
#include "platform/io/output_file.h"
#include "platform/media/media_module.h"
#include "platform/memory/release_memory.h"
#include "platform/process/executable_path.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {
namespace {

constexpr std::string_view kNotComposed = "the frame could not be composed";

using Result = std::expected<std::filesystem::path, JobStop>;

// Everything one export keeps from frame to frame.
struct ExportFrameContext {
  render::RenderInput input;  // what every composer of the export is made from
  std::shared_ptr<render::RenderCaches> caches;
  std::unique_ptr<platform::VideoDecoder> screen, camera;
  std::vector<SegmentTimeEntry> segments;
  std::uint32_t width = 0, height = 0;
  bool pass_through = false;  // no frame needs composing: the screen's I420 frames go to the encoder
  CancelSource reads;         // the decoders' read-ahead, ended with the export
};

// The screen video's time shown at output time `t`.
double source_time(const ExportFrameContext& context, double hold, double t) {
  const double d = std::max(t - hold, 0.0);
  if (std::optional<double> mapped = output_to_source_time(d, context.segments)) return *mapped;
  if (!context.segments.empty()) return context.segments.back().source_end;  // the edit's last frame holds
  return d;
}

// The decoder's frame at `seconds`, then the next frame's time queued, so the decoder's thread reads it
// while this one is composed and encoded. A frame of the wrong size counts as none.
std::optional<platform::DecodedVideoFrame> read_frame(platform::VideoDecoder* decoder, double seconds,
                                                      const std::optional<double>& next,
                                                      const CancelToken& reads) {
  if (decoder == nullptr) return std::nullopt;
  std::optional<platform::DecodedVideoFrame> frame = decoder->request_frame(seconds);
  if (next) (void)decoder->start_stream(*next, reads);
  if (!frame || !frame->bgra || frame->width == 0 || frame->height == 0 ||
      frame->bgra->size() < platform::frame_byte_size(frame->pixels, frame->width, frame->height)) {
    return std::nullopt;
  }
  return frame;
}

// True when something is drawn over or around the screen video whatever its size: a first-frame card,
// wallpaper (and so padding, shadow, corners or device), zoom, the pointer, subtitles, key chips or
// drawings. The camera is not counted here.
bool draws_over_video(const render::RenderInput& input) {
  const VideoEditorState& state = input.state;
  const auto drawn = [](const DrawingSegment& d) { return !d.annotations.empty(); };
  return (state.first_frame.enabled && input.first_frame_image) || state.wallpaper.enabled ||
         !state.zoom_segments.empty() ||
         (input.cursor && !input.cursor->events.empty() && state.cursor_style.enabled) ||
         (input.subtitles && !input.subtitles->segments.empty() && state.subtitle_style.visible) ||
         (input.keyboard && !input.keyboard->events.empty() && state.keyboard_style.visible) ||
         std::any_of(state.drawing_segments.begin(), state.drawing_segments.end(), drawn);
}

// True when the composer would hand every frame over as the screen video's own picture, so that the
// decoded frames can go to the encoder as they are: nothing drawn over it, no camera shown, and an output
// of the video's own size.
bool composes_nothing(const render::RenderInput& input, bool camera_open, std::uint32_t width,
                      std::uint32_t height) {
  return !draws_over_video(input) && !(camera_open && input.state.camera_style.visible) &&
         input.video_width == width && input.video_height == height;
}

// A decoded BGRA or RGBA frame as the composer draws it, in place.
render::PixmapView frame_view(const platform::DecodedVideoFrame& frame) {
  return {frame.bgra->data(), frame.width, frame.height,
          frame.pixels == platform::FramePixels::Bgra ? render::PixelOrder::Bgra : render::PixelOrder::Rgba};
}

// One frame's decoded pictures on their way to a composer.
struct ComposeJob {
  std::uint64_t index = 0;
  double t = 0;  // output time
  std::optional<platform::DecodedVideoFrame> video, camera;
  std::vector<std::uint8_t> buffer;  // a written frame's storage for this one's bytes; may be empty
};

// A composed frame made into the bytes its writer takes, in `out`.
using FrameFinish = void (*)(const render::Pixmap& frame, std::vector<std::uint8_t>& out);

// Composes frames on "export-compose" threads, each with its own composer (a composer serves one thread),
// and hands them back in the order they were queued, already in the writer's layout. The export's thread
// reads the decoders in order and feeds the writer in order; the composition and the conversion, the
// costly steps, run side by side while the writer encodes the frames before.
class ComposeWorkers {
 public:
  // Threads that could not be started are done without; none at all is an error.
  static std::expected<std::unique_ptr<ComposeWorkers>, std::string> start(const ExportFrameContext& context,
                                                                           std::size_t count,
                                                                           FrameFinish finish) {
    auto workers = std::unique_ptr<ComposeWorkers>(new ComposeWorkers(count * 2));
    for (std::size_t i = 0; i < count; ++i) {
      auto composer =
          std::make_shared<render::FrameComposer>(render::new_frame_composer(context.input, context.caches));
      auto thread = platform::start_joinable_thread(
          "export-compose", [self = workers.get(), composer, width = context.width, height = context.height,
                             finish] { self->run(*composer, width, height, finish); });
      if (thread) workers->threads_.push_back(std::move(*thread));
    }
    if (workers->threads_.empty()) return std::unexpected(std::string("could not start the composition"));
    return workers;
  }
  ~ComposeWorkers() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  ComposeWorkers(const ComposeWorkers&) = delete;
  ComposeWorkers& operator=(const ComposeWorkers&) = delete;

  // Room for one more frame without waiting.
  [[nodiscard]] bool has_room() const {
    std::lock_guard guard(lock_);
    return queued_ - taken_ < capacity_;
  }
  void submit(ComposeJob job) {
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(std::move(job));
      ++queued_;
    }
    changed_.notify_all();
  }
  // The next frame in queue order once composed; none when it could not be.
  std::optional<std::vector<std::uint8_t>> take() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return done_.contains(taken_); });
    auto node = done_.extract(taken_);
    ++taken_;
    return std::move(node.mapped());
  }

 private:
  explicit ComposeWorkers(std::size_t capacity) : capacity_(capacity) {}

  void run(render::FrameComposer& composer, std::uint32_t width, std::uint32_t height, FrameFinish finish) {
    for (;;) {
      ComposeJob job;
      {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      render::FrameSources sources;
      if (job.video) sources.video = frame_view(*job.video);
      if (job.camera) sources.camera = frame_view(*job.camera);
      sources.video_opaque = true;
      // At the composer's own size this is its whole frame; at another, the frame composed at that size.
      std::optional<render::Pixmap> composed =
          render::compose_redactions(composer, job.t, sources, width, height);
      std::optional<std::vector<std::uint8_t>> frame;
      if (composed) {
        frame = std::move(job.buffer);
        finish(*composed, *frame);
        composer.recycle(std::move(*composed));
      }
      const std::uint64_t index = job.index;
      job = {};  // the decoded pictures go back to their decoders now
      {
        std::lock_guard guard(lock_);
        done_.emplace(index, std::move(frame));
      }
      changed_.notify_all();
    }
  }

  const std::size_t capacity_;  // frames queued and not yet taken, at most
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<ComposeJob> jobs_;                                     // guarded by lock_
  std::map<std::uint64_t, std::optional<std::vector<std::uint8_t>>> done_;  // guarded by lock_; by index
  std::uint64_t queued_ = 0, taken_ = 0;                            // guarded by lock_
  bool stopping_ = false;                                           // guarded by lock_
  std::vector<platform::JoinableThread> threads_;  // started by `start`, joined by the destructor
};

// Two composers keep two cores busy; more would only hold more frames.
constexpr std::size_t kComposeThreads = 2;

// How composed frames reach their writer: the layout they are made into, where a spent frame's storage
// comes back from (empty when none has), and the writer itself, fed in order with each frame's index.
struct FrameSink {
  FrameFinish finish;
  std::function<std::vector<std::uint8_t>()> spare;
  std::function<std::expected<void, std::string>(std::uint64_t, std::vector<std::uint8_t>)> write;
};

// Every output frame composed, handed to `sink` in order with its index, with a cancel check and progress
// (`progress_share` of the whole) after each.
std::expected<void, JobStop> compose_frames(ExportFrameContext& context, std::uint64_t frames,
                                            std::uint32_t fps, double hold, const ExportCallbacks& callbacks,
                                            double progress_share, const FrameSink& sink) {
  auto workers = ComposeWorkers::start(context, kComposeThreads, sink.finish);
  if (!workers) return std::unexpected(workers.error());
  const CancelToken reads = context.reads.token();
  const render::RenderInput& input = context.input;
  std::uint64_t submitted = 0, taken = 0;
  while (taken < frames) {
    if (callbacks.should_cancel()) return std::unexpected(JobStop::cancelled());
    if (submitted < frames && (*workers)->has_room()) {
      const double t = static_cast<double>(submitted) / fps;
      const double next_t = static_cast<double>(submitted + 1) / fps;
      const bool last = submitted + 1 == frames;
      const double source = source_time(context, hold, t);
      ComposeJob job{.index = submitted, .t = t, .video = {}, .camera = {}, .buffer = sink.spare()};
      job.video = read_frame(context.screen.get(), source,
                             last ? std::nullopt : std::optional(source_time(context, hold, next_t)), reads);
      // The camera is read only where the composer shows it.
      if (context.camera && render::camera_segment_at_render(input, t)) {
        const bool next_shown = !last && render::camera_segment_at_render(input, next_t);
        job.camera =
            read_frame(context.camera.get(), source,
                       next_shown ? std::optional(source_time(context, hold, next_t)) : std::nullopt, reads);
      }
      (*workers)->submit(std::move(job));
      ++submitted;
      continue;
    }
    std::optional<std::vector<std::uint8_t>> frame = (*workers)->take();
    if (!frame) return std::unexpected(std::string(kNotComposed));
    if (auto sent = sink.write(taken, std::move(*frame)); !sent) return sent;
    ++taken;
    callbacks.progress(static_cast<float>(
        std::min(static_cast<double>(taken) / static_cast<double>(frames), 1.0) * progress_share));
  }
  return {};
}

// Frame storage that comes back when the encoder lets go of a frame, from the encoder's thread, for the
// composing threads to fill again: fresh 3 MB buffers would cost their page faults every frame.
class FrameStore {
 public:
  // A spent frame's storage; empty when none has come back.
  std::vector<std::uint8_t> take() {
    std::lock_guard guard(lock_);
    if (spare_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  // `frame` shared with the encoder, its storage kept here once the last holder lets go.
  static std::shared_ptr<const std::vector<std::uint8_t>> share(const std::shared_ptr<FrameStore>& store,
                                                                std::vector<std::uint8_t> frame) {
    return std::shared_ptr<std::vector<std::uint8_t>>(new std::vector<std::uint8_t>(std::move(frame)),
                                                      [store](std::vector<std::uint8_t>* spent) {
                                                        store->keep(std::move(*spent));
                                                        delete spent;
                                                      });
  }

 private:
  void keep(std::vector<std::uint8_t> buffer) {
    std::lock_guard guard(lock_);
    if (spare_.size() < kKept) spare_.push_back(std::move(buffer));
  }
  // The frames alive at once, at most: those queued for the composers or composed and not yet taken
  // (twice the threads), the encoder's three queued and the one it encodes, and the one on its way in.
  // Fewer, and a burst of frames let go frees buffers that the next frames make again.
  static constexpr std::size_t kKept = kComposeThreads * 2 + 5;
  std::mutex lock_;
  std::vector<std::vector<std::uint8_t>> spare_;  // guarded by lock_
};

// Black in I420's limited range: what a composed frame without its video picture is.
std::shared_ptr<const std::vector<std::uint8_t>> black_i420_frame(std::uint32_t width, std::uint32_t height) {
  const std::size_t luma = std::size_t{width} * height;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(
      platform::frame_byte_size(platform::FramePixels::I420, width, height), std::uint8_t{128});
  std::fill_n(pixels->begin(), luma, std::uint8_t{16});
  return pixels;
}

// Hundredths of a second from the start to the end of frame j, to the nearest.
std::uint64_t gif_clock(std::uint64_t j, std::uint32_t fps) {
  return ((j + 1) * 100 + fps / 2) / fps;
}

std::expected<void, JobStop> export_gif(ExportFrameContext& context, const std::filesystem::path& output,
                                        std::uint64_t frames, std::uint32_t fps, double hold,
                                        const ExportCallbacks& callbacks) {
  auto media = platform::media_functions();
  if (!media) return std::unexpected(fmt::format("could not write a frame: {}", media.error()));
  // Written unnamed and put in place only when whole, so a failed export leaves the old file as it was.
  auto file = platform::OutputFile::create(output.string());
  if (!file) return std::unexpected(fmt::format("could not create the file: {}", file.error()));
  auto writer = (*media)->start_gif_writer(file->stream(), context.width, context.height);
  if (!writer) return std::unexpected(fmt::format("could not write a frame: {}", writer.error()));
  std::vector<std::uint8_t> spare;  // the last frame written, its storage for a later one
  const FrameSink sink{
      .finish = &composed_frame_to_opaque_rgba,
      .spare = [&] { return std::exchange(spare, {}); },
      .write = [&](std::uint64_t j, std::vector<std::uint8_t> frame) -> std::expected<void, std::string> {
        const std::uint64_t delay = gif_clock(j, fps) - (j == 0 ? 0 : gif_clock(j - 1, fps));
        auto added =
            (*writer)->add_frame(frame, static_cast<std::uint16_t>(std::min<std::uint64_t>(delay, 65535)));
        if (!added) return std::unexpected(fmt::format("could not write a frame: {}", added.error()));
        spare = std::move(frame);
        return {};
      }};
  auto composed = compose_frames(context, frames, fps, hold, callbacks, 0.95, sink);
  if (!composed) return composed;
  if (auto finished = (*writer)->finish(); !finished) {
    return std::unexpected(fmt::format("could not write a frame: {}", finished.error()));
  }
  if (callbacks.should_cancel()) return std::unexpected(JobStop::cancelled());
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
  static std::expected<StagingFolder, std::string> beside(const std::filesystem::path& target) {
    std::filesystem::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    // The process id in the name lets a later open of the project clear what a killed run left.
    auto folder = platform::create_private_folder(
        parent, fmt::format("{}{}-", kExportStagingPrefix, platform::current_process_id()));
    if (!folder) return std::unexpected(folder.error().message);
    return StagingFolder(*folder);
  }
  StagingFolder(StagingFolder&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return folder_; }

 private:
  explicit StagingFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// The screen's decoded I420 frames handed to the encoder as they are, each at its output time.
std::expected<void, JobStop> pass_frames_through(ExportFrameContext& context, platform::VideoEncoder& encoder,
                                                 std::uint64_t frames, std::uint32_t fps, double hold,
                                                 const ExportCallbacks& callbacks) {
  const CancelToken reads = context.reads.token();
  std::shared_ptr<const std::vector<std::uint8_t>> black;  // for a time the recording has no frame at
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (callbacks.should_cancel()) return std::unexpected(JobStop::cancelled());
    const std::optional<double> next =
        i + 1 < frames ? std::optional(source_time(context, hold, static_cast<double>(i + 1) / fps))
                       : std::nullopt;
    std::optional<platform::DecodedVideoFrame> frame = read_frame(
        context.screen.get(), source_time(context, hold, static_cast<double>(i) / fps), next, reads);
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    if (frame && frame->width == context.width && frame->height == context.height) {
      pixels = std::move(frame->bgra);
    } else {
      if (!black) black = black_i420_frame(context.width, context.height);
      pixels = black;
    }
    if (auto sent = encoder.send_shared_frame(std::move(pixels)); !sent) return sent;
    callbacks.progress(static_cast<float>(static_cast<double>(i + 1) / static_cast<double>(frames)));
  }
  return {};
}

std::expected<void, JobStop> export_mp4(ExportFrameContext& context, const ExportJob& job,
                                        std::uint64_t frames, std::uint32_t fps, double hold,
                                        double output_length, const ExportCallbacks& callbacks,
                                        const ExportTools& tools) {
  auto media = platform::media_functions();
  if (!media) return std::unexpected(fmt::format("could not start the encoder: {}", media.error()));
  const VideoEditorState& state = context.input.state;
  const double source_duration = state.source_duration.value_or(0);
  std::optional<std::vector<std::int16_t>> audio =
      mix_export_audio(job.project_path, state, source_duration, std::max(output_length - hold, 0.0),
                       tools.audio.decode ? tools.audio : media_audio_tools());
  const std::uint32_t bitrate =
      mp4_bitrate({context.width, context.height}, fps, state.export_settings.quality_preset,
                  context.camera ? CameraTrack::Opened : CameraTrack::Absent);
  auto staging = StagingFolder::beside(job.output_path);
  if (!staging) return std::unexpected(fmt::format("could not start the encoder: {}", staging.error()));
  // The muxer follows the name's ending; a name without a known one is written as MP4.
  const std::filesystem::path staged = staging->path() / ("export" + job.output_path.extension().string());
  auto encoder = (*media)->start_video_encoder({.path = staged,
                                                .width = context.width,
                                                .height = context.height,
                                                .fps = fps,
                                                .bitrate = bitrate,
                                                .has_audio = audio.has_value(),
                                                .pixels = platform::FramePixels::I420});
  if (!encoder) return std::unexpected(encoder.error());
  if (audio) {
    if (auto sent = (*encoder)->send_audio(*audio, hold); !sent) return std::unexpected(sent.error());
    audio.reset();
  }
  // Composed frames reach the encoder as I420, converted by the composing threads, and are encoded from
  // where they lie.
  auto store = std::make_shared<FrameStore>();
  const FrameSink sink{.finish = &composed_frame_to_i420,
                       .spare = [&] { return store->take(); },
                       .write =
                           [&](std::uint64_t, std::vector<std::uint8_t> frame) {
                             return (*encoder)->send_shared_frame(FrameStore::share(store, std::move(frame)));
                           }};
  auto written = context.pass_through ? pass_frames_through(context, **encoder, frames, fps, hold, callbacks)
                                      : compose_frames(context, frames, fps, hold, callbacks, 1.0, sink);
  if (!written) return written;
  if (auto finished = (*encoder)->finish(callbacks.should_cancel); !finished) {
    return std::unexpected(finished.error());
  }
  encoder->reset();
  if (callbacks.should_cancel()) return std::unexpected(JobStop::cancelled());
  std::error_code error;
  std::filesystem::rename(staged, job.output_path, error);
  if (error) return std::unexpected(fmt::format("could not finalize the file: {}", error.message()));
  return {};
}

}  // namespace

std::string export_stop_text(const JobStop& stop) {
  return stop.is_cancelled() ? std::string("the export was cancelled") : stop.failure();
}

std::uint32_t export_progress_count(float fraction) {
  const double thousandths = static_cast<double>(fraction) * 1000.0;
  if (!(thousandths > 0)) return 0;
  if (thousandths >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(thousandths);
}

Result export_video(ExportJob job, bool camera_segments_known, const ExportCallbacks& callbacks,
                    ExportTools tools) {
  const bool is_gif = job.state.export_settings.format == "gif";
  if (!tools.open_video) tools.open_video = media_export_opener();
  ExportFrameContext context;
  render::RenderInput input;
  input.cursor = load_cursor_data(cursor_data_path(job.project_path));
  input.keyboard = load_keyboard_data(project_sidecar_path(job.project_path, "keys.json"));
  input.subtitles = load_subtitle_data(subtitle_data_path(job.project_path));
  input.background_image = decode_optional_image(job.state.wallpaper.background_image);
  input.first_frame_image = decode_optional_image(job.state.first_frame.image_data);
  input.state = job.state;
  // Composed frames are read as BGRA, which the composer's painter draws fastest; a plain MP4 may take
  // the screen's frames as they are, in I420. The decoder is opened in the layout the state points to,
  // and opened again only when the video's size or the camera decide otherwise.
  const auto screen_pixels = [](bool pass) {
    return pass ? platform::FramePixels::I420 : platform::FramePixels::Bgra;
  };
  const std::filesystem::path screen_path = screen_video_path(job.project_path);
  const std::filesystem::path camera_path = camera_video_path(job.project_path);
  std::error_code error;
  const bool camera_exists = std::filesystem::exists(camera_path, error);
  const bool may_pass = !is_gif;
  const bool likely_pass =
      may_pass && !draws_over_video(input) && !(camera_exists && job.state.camera_style.visible);
  context.screen = tools.open_video(screen_path, screen_pixels(likely_pass));
  if (!context.screen) return std::unexpected(std::string("the recording could not be decoded"));
  const platform::VideoStreamInfo info = context.screen->info();
  if (!load_camera_data(job.project_path, job.state, info.duration,
                        camera_segments_known ? DeriveCameraSegments::No : DeriveCameraSegments::Yes)) {
    return std::unexpected(std::string("the recording has an invalid duration"));
  }
  if (camera_exists) context.camera = tools.open_video(camera_path, platform::FramePixels::Bgra);
  const std::uint32_t fps = export_frame_rate(job.state.export_settings);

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
  context.caches = tools.caches ? tools.caches : std::make_shared<render::RenderCaches>();

  const double hold = first_frame_hold(fps, card);
  const double output_length =
      timeline_duration(job.state.segments, job.state.source_duration.value_or(0)) + hold;
  if (!(output_length > 0)) return std::unexpected(std::string("the timeline is empty"));
  const std::uint64_t frames = export_frame_count(output_length, fps);
  const auto [canvas_w, canvas_h] = render::output_frame_size(input);
  const FrameSize size = is_gif ? gif_output_size({canvas_w, canvas_h}, job.state.export_settings.resolution)
                                : mp4_output_size({canvas_w, canvas_h}, job.state.export_settings.resolution);
  context.width = size.width;
  context.height = size.height;
  context.input = std::move(input);
  context.pass_through =
      may_pass && composes_nothing(context.input, context.camera != nullptr, size.width, size.height);
  if (context.pass_through != likely_pass) {
    context.screen = tools.open_video(screen_path, screen_pixels(context.pass_through));
    if (!context.screen) return std::unexpected(std::string("the recording could not be decoded"));
  }

  std::expected<void, JobStop> written =
      is_gif ? export_gif(context, job.output_path, frames, fps, hold, callbacks)
             : export_mp4(context, job, frames, fps, hold, output_length, callbacks, tools);
  context = {};
  platform::trim_process_memory();
  if (!written) return std::unexpected(std::move(written.error()));
  return job.output_path;
}

ExportOpener media_export_opener() {
  return [](const std::filesystem::path& path,
            platform::FramePixels pixels) -> std::unique_ptr<platform::VideoDecoder> {
    auto media = platform::media_functions();
    if (!media) return nullptr;
    // Each frame queued for the composers holds its picture, besides the one the decoder keeps and the
    // one being read: their buffers come back for later frames.
    platform::VideoDecoderOptions options;
    options.pixels = pixels;
    options.spare_buffers = kComposeThreads * 2 + 2;
    return (*media)->open_video_decoder_with(path, std::move(options));
  };
}

}  // namespace kestrova
