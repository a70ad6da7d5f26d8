/*
 * Turns a requested output time into a composed preview picture, from a session that keeps
 * decoders, edited state and composer between requests. Building a session opens the screen video
 * and loads the data beside it; an update swaps in new state and makes the composer again. A
 * render maps the output time to a source time, fetches screen and camera frames through one-frame
 * caches and composes them. Update and render hold the session's lock while they work, so neither
 * sees the other's half-made changes.
 */
#include "app/video_jobs/preview_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/video/export_rules.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "app/video/timeline_map.h"
#include "platform/media/media_module.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

render::RenderInput render_input(const PreviewSession& session) {
  render::RenderInput input;
  input.state = session.snapshot;
  input.cursor = session.cursor;
  input.keyboard = session.keyboard;
  input.subtitles = session.subtitles;
  input.background_image = session.background_image;
  input.first_frame_image = session.first_frame_image;
  input.video_width = session.info.width;
  input.video_height = session.info.height;
  const std::uint32_t rate = parse_frame_rate(session.snapshot.export_settings.frame_rate);
  input.frame_rate = std::max<double>(rate == 0 ? 1 : rate, 1.0);
  return input;
}

// Reads the snapshot, images and loaded data out of the session, so callers set those first. The
// segment table is renewed together with the composer; a stale one would map times by the old
// clips.
void rebuild_composer(PreviewSession& session) {
  session.segment_table = segment_time_map(session.snapshot.segments);
  session.composer = std::make_unique<render::FrameComposer>(
      render::new_frame_composer(render_input(session), session.caches));
  const auto [width, height] = render::output_frame_size(session.composer->input());
  session.output_size = {width, height};
}

// The frame at `seconds` through `cache`: the cached frame when it shows that very time, else a decode.
// None when there is no frame (or one in a layout the composer cannot draw).
std::optional<render::PixmapView> frame_at(platform::VideoDecoder* decoder, PreviewFrameCache& cache,
                                           double seconds, const CancelToken* first,
                                           const CancelToken* second, std::chrono::nanoseconds& decode_time) {
  // The tolerance is about 2.2e-16, so past 1 second just an identical double hits. This comes
  // before the decoder check: a cached frame is served even without a decoder.
  if (cache.buffer && std::abs(cache.source_time - seconds) < std::numeric_limits<double>::epsilon()) {
    return cache.view;
  }
  if (decoder == nullptr) return std::nullopt;
  const auto started = Clock::now();
  std::optional<platform::DecodedVideoFrame> frame = decoder->request_frame(seconds, first, second);
  decode_time += Clock::now() - started;
  if (!frame || !frame->bgra || frame->pixels == platform::FramePixels::I420) return std::nullopt;
  const std::uint32_t width = std::max<std::uint32_t>(frame->width, 1);
  const std::uint32_t height = std::max<std::uint32_t>(frame->height, 1);
  // The view carries a bare pointer and no length, so a short buffer must be refused here: 1920 x
  // 1080 needs 8,294,400 bytes.
  if (frame->bgra->size() < std::size_t{width} * height * 4) return std::nullopt;
  const render::PixelOrder order =
      frame->pixels == platform::FramePixels::Bgra ? render::PixelOrder::Bgra : render::PixelOrder::Rgba;
  // The cache changes only after the checks pass, so a failed decode leaves the previous frame
  // with its own time. The view points into the buffer, which must be kept as long as the view is
  // used.
  cache.buffer = std::move(frame->bgra);
  cache.view = {cache.buffer->data(), width, height, order};
  cache.source_time = seconds;
  return cache.view;
}

}  // namespace

std::shared_ptr<const render::Pixmap> decode_optional_image(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nullptr;
  std::optional<render::DecodedImage> decoded = render::decode_image_data_url(*text);
  if (!decoded) return nullptr;
  std::optional<render::ConvertedPixmap> pixmap = render::image_to_pixmap(*decoded);
  if (!pixmap) return nullptr;
  return std::make_shared<const render::Pixmap>(std::move(pixmap->pixmap));
}

VideoOpener media_video_opener() {
  return [](const std::filesystem::path& path) -> std::unique_ptr<platform::VideoDecoder> {
    auto media = platform::media_functions();
    if (!media) return nullptr;
    return (*media)->open_video_decoder(path);
  };
}

// Null when the screen video cannot be opened or reports a side of 0. `open_video` must be
// callable, as it is used at once. No lock is taken: the session is not shared until it is
// returned.
std::shared_ptr<PreviewSession> build_preview_session(const std::filesystem::path& recording,
                                                      const VideoEditorState& state,
                                                      std::shared_ptr<render::RenderCaches> caches,
                                                      VideoOpener open_video) {
  auto session = std::make_shared<PreviewSession>();
  session->open_video = std::move(open_video);
  session->main_decoder = session->open_video(screen_video_path(recording));
  if (!session->main_decoder) return nullptr;
  session->info = session->main_decoder->info();
  if (session->info.width == 0 || session->info.height == 0) return nullptr;
  std::error_code error;
  const std::filesystem::path camera = camera_video_path(recording);
  // The camera is only noted here and opened at first need. With the error_code overload a failing
  // file check counts as no camera rather than throwing.
  if (std::filesystem::is_regular_file(camera, error)) session->camera_path = camera;
  session->caches = std::move(caches);
  session->snapshot = state;
  session->cursor = load_cursor_data(cursor_data_path(recording));
  session->keyboard = load_keyboard_data(project_sidecar_path(recording, "keys.json"));
  session->subtitles = load_subtitle_data(subtitle_data_path(recording));
  session->background_image = decode_optional_image(state.wallpaper.background_image);
  session->first_frame_image = decode_optional_image(state.first_frame.image_data);
  rebuild_composer(*session);
  return session;
}

PixelSize update_preview_session(PreviewSession& session, const VideoEditorState& state) {
  std::lock_guard guard(session.lock);
  // Both comparisons must run before the snapshot is overwritten, or they would compare the new
  // state with itself. They spare decoding an unchanged image again.
  const bool background_changed =
      state.wallpaper.background_image != session.snapshot.wallpaper.background_image;
  const bool card_changed = state.first_frame.image_data != session.snapshot.first_frame.image_data;
  if (!state.camera_style.visible) session.camera_frame = {};
  session.snapshot = state;
  if (background_changed) session.background_image = decode_optional_image(state.wallpaper.background_image);
  if (card_changed) session.first_frame_image = decode_optional_image(state.first_frame.image_data);
  rebuild_composer(session);
  return session.output_size;
}

// Shrinks to fit, keeps the proportions up to rounding and never enlarges: 1920 x 1080 in 960 x
// 960 gives scales 0.5 and 0.889, the smaller wins, and the result is 960 x 540.
PixelSize fit_preview_size(PixelSize output_size, std::optional<PixelSize> bounds) {
  if (!bounds) return output_size;
  const float sx = static_cast<float>(bounds->width) / static_cast<float>(output_size.width);
  const float sy = static_cast<float>(bounds->height) / static_cast<float>(output_size.height);
  float scale = std::isnan(sy) ? sx : std::min(sx, sy);
  scale = std::min(scale, 1.0f);
  // Written as a negation so that a NaN scale also returns the full size.
  if (!(scale < 1.0f)) return output_size;
  auto side = [&](std::uint32_t full) {
    const double v = std::round(static_cast<double>(full) * scale);
    // A tiny scale still leaves one pixel. The upper test keeps the cast in range, since
    // converting a double beyond 32 bits is undefined.
    if (!(v > 1)) return std::uint32_t{1};
    return v > 4294967040.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
  };
  return {side(output_size.width), side(output_size.height)};
}

std::optional<render::Pixmap> render_to_preview_bounds(render::FrameComposer& composer, PixelSize output_size,
                                                       double time, std::optional<PixelSize> bounds,
                                                       const render::FrameSources& sources) {
  const PixelSize size = fit_preview_size(output_size, bounds);
  return render::compose_redactions(composer, time, sources, size.width, size.height);
}

// Leaves the decoders open and the cached frames in place. It takes no lock itself; the render
// reaches it while holding the session's.
void release_preview_decoders(PreviewSession& session) {
  session.camera_warm_up.reset();
  if (session.main_decoder) session.main_decoder->clear_frames();
  if (session.camera_decoder) session.camera_decoder->clear_frames();
}

void drop_frames_and_release(PreviewSession& session) {
  session.main_frame = {};
  session.camera_frame = {};
  release_preview_decoders(session);
}

namespace {

constexpr double kCameraWarmUpReach = 2.0;  // seconds of source ahead of a warm-up's start

// The source time shown at `video_time` (output seconds after the card): the last clip's end past them all.
double source_time_of(const PreviewSession& session, double video_time) {
  if (std::optional<double> mapped = output_to_source_time(video_time, session.segment_table)) return *mapped;
  if (!session.segment_table.empty()) return session.segment_table.back().source_end;
  return video_time;
}

// The next frame the request expects is decoded on the decoder's thread while this one is composed: a
// forward step of one frame, dropped unstarted when the request is cancelled.
void read_on_to_next(PreviewSession& session, const FrameRequest& request, double source) {
  if (!request.next_time || request.release_all_after || !session.main_decoder) return;
  const double card = session.composer->first_frame_duration();
  if (*request.next_time < card) return;
  const double next = source_time_of(session, *request.next_time - card);
  // Equal times occur past the last clip, where both map to its end; a jump back to earlier source
  // is not read ahead either.
  if (next > source)
    (void)session.main_decoder->start_stream(next, request.read_on_cancel.value_or(request.cancel));
}

void open_camera_decoder(PreviewSession& session) {
  if (session.camera_decoder || !session.camera_path) return;
  session.camera_decoder = session.open_video(*session.camera_path);
  // Dropping the path makes this a single attempt: a camera that fails to open is not tried again
  // on later frames.
  session.camera_path.reset();
}

}  // namespace

FrameResult render_preview_frame(const FrameRequest& request) {
  // Taken before the lock, so the elapsed time includes waiting for it.
  const auto started = Clock::now();
  FrameResult result;
  PreviewSession& session = *request.session;
  std::lock_guard guard(session.lock);
  const CancelToken* camera_cancel = request.camera_cancel ? &*request.camera_cancel : nullptr;
  auto finish = [&] {
    // A cancelled request keeps frames and decoders as they are, even when it asked for the
    // release.
    if (request.release_all_after && !request.cancel.closed()) drop_frames_and_release(session);
    result.elapsed = Clock::now() - started;
    return std::move(result);  // each road finishes once
  };
  if (request.cancel.closed() || !session.composer) return finish();
  const double t = request.time;
  const double card = session.composer->first_frame_duration();
  // The card is composed without any source frame, so nothing is decoded. With a 2 second card,
  // 1.5 ends here and 5 goes on as video time 3.
  if (card > 0 && t < card) {
    result.image = render_to_preview_bounds(*session.composer, session.output_size, t, request.bounds, {});
    return finish();
  }
  const double video_time = std::max(t - card, 0.0);
  const double source = source_time_of(session, video_time);
  // A warm-up the playhead went back from, or more than two seconds past, reads what is no longer wanted.
  if (session.camera_warm_up && (source < session.camera_warm_up->start ||
                                 source > session.camera_warm_up->start + kCameraWarmUpReach)) {
    session.camera_warm_up.reset();
  }
  std::optional<render::PixmapView> video = frame_at(session.main_decoder.get(), session.main_frame, source,
                                                     &request.cancel, nullptr, result.decode_time);
  if (!video) return finish();
  read_on_to_next(session, request, source);
  render::FrameSources sources{.video = *video, .camera = {}, .video_opaque = true};
  std::optional<render::PixmapView> camera;
  if (session.snapshot.camera_style.visible && t - card >= 0 &&
      camera_segment_at(session.snapshot, t, card)) {
    open_camera_decoder(session);
    camera = frame_at(session.camera_decoder.get(), session.camera_frame, source, &request.cancel,
                      camera_cancel, result.decode_time);
    // Once the bubble has shown, a frame without it would flicker: show nothing new instead.
    if (!camera && (session.camera_shown || request.cancel.closed() ||
                    (camera_cancel != nullptr && camera_cancel->closed()))) {
      return finish();
    }
    // Still no camera here means that no bubble has shown yet and nothing was cancelled, so the
    // screen is composed alone.
    if (camera) {
      session.camera_shown = true;
      sources.camera = *camera;
    }
  } else if (!session.snapshot.camera_style.visible) {
    session.camera_frame = {};
    session.camera_warm_up.reset();
  } else if (std::ranges::none_of(session.snapshot.camera_segments,
                                  [&](const CameraSegment& c) { return c.end_time > video_time; })) {
    // No segment ends after this point, so no bubble can follow. With segments 1 to 4 and 8 to 9,
    // this runs at 10; at 6 the second still lies ahead and the warm-up is considered instead.
    session.camera_frame = {};
    session.camera_warm_up.reset();
  } else if (!session.camera_warm_up && !request.cancel.closed()) {
    // A bubble lies ahead: the camera decodes on from here, so it shows without a stall.
    open_camera_decoder(session);
    if (session.camera_decoder) {
      CancelSource cancel;
      if (session.camera_decoder->start_stream(source, cancel.token())) {
        // Keeping the record stops later frames from starting a second stream. A start of 10 stays
        // valid up to source time 12; at 9.9 or 12.1 the check above drops it, and a new one can
        // start from there.
        session.camera_warm_up = PreviewSession::CameraWarmUp{std::move(cancel), source};
      }
    }
  }
  result.image = render_to_preview_bounds(*session.composer, session.output_size, t, request.bounds, sources);
  return finish();
}

}  // namespace kestrova
