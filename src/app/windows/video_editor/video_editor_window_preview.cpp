// The video editor window: project load, preview frames and playback.
#include "app/windows/video_editor/video_editor_window.h"

#include "app/windows/video_editor/video_editor_window_internal.h"

namespace kestrova {

// ---- project load and preview frames ----

const QImage* VideoEditorWindow::history_thumbnail() {
  if (!project_path_) return nullptr;
  if (!history_thumbnail_ || history_thumbnail_->first != *project_path_) {
    const std::filesystem::path config = config_dir();
    const std::string capture = project_path_->string();
    QImage image;
    std::error_code ignored;
    for (const auto& file : {current_thumbnail_path(config, capture), thumbnail_path_for(config, capture)}) {
      if (!std::filesystem::is_regular_file(file, ignored)) continue;
      image = QImage(QString::fromStdString(file.string()));
      if (!image.isNull()) break;
    }
    history_thumbnail_ = std::pair{*project_path_, std::move(image)};
  }
  return history_thumbnail_->second.isNull() ? nullptr : &history_thumbnail_->second;
}

void VideoEditorWindow::start_project_load() {
  load_state_ = ProjectLoad::Loading;
  const std::uint64_t load = ++load_generation_;
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, load, path = *project_path_, state = state(),
                     caches = context_.state.render_caches, opener = options_.open_video]() mutable {
    std::shared_ptr<PreviewSession> session = build_preview_session(path, state, caches, opener);
    post_to_main_thread([self, load, path = std::move(path), session = std::move(session)]() mutable {
      if (self) self->project_loaded(load, path, std::move(session));
    });
  });
}

void VideoEditorWindow::project_loaded(std::uint64_t load, const std::filesystem::path& path,
                                       std::shared_ptr<PreviewSession> session) {
  if (load != load_generation_ || project_path_ != path) {
    // Overtaken by a rename or an import: the load started after it answers for the window.
    context_.trace.line("video-editor", "stale load dropped");
    sync_widgets();
    return;
  }
  if (!session) {
    load_state_ = ProjectLoad::Failed;
    context_.trace.line("video-editor", "load failed");
    sync_widgets();
    return;
  }
  const platform::VideoStreamInfo info = session->info;
  session_ = std::move(session);
  load_state_ = ProjectLoad::Loaded;
  if (info.frame_rate > 0) preview_frame_rate_ = info.frame_rate;
  governor_ = {};
  const ProjectAudioSources audio = locate_project_audio(*project_path_);
  has_system_audio_ = audio.system_audio.has_value() && (!audio.system_audio_in_video || info.has_audio);
  // The state is brought in line with the video's real length, the camera's ranges and its sound rows.
  std::error_code ignored;
  VideoEditorState reconciled = state();
  const std::optional<LoadedStateEffects> effects =
      reconcile_loaded_state(reconciled, *project_path_, audio,
                             {.duration = info.duration,
                              .has_sound = info.has_audio,
                              .camera_segments_edited = edits_->camera_segments_edited(),
                              .state_file_exists = std::filesystem::exists(
                                  project_sidecar_path(*project_path_, "state.json"), ignored)});
  if (effects) {
    edits_->adopt_loaded_state(std::move(reconciled));
    if (effects->autosave) edits_->schedule_autosave();
    if (effects->refresh) request_preview_render();
  }
  context_.trace.line("video-editor", fmt::format("loaded {}x{}", info.width, info.height));
  refresh_audio_mix();
  sync_widgets();
  request_preview_frame();
}

bool VideoEditorWindow::scrub_audio_available() const {
  const bool system = has_system_audio_ ? *has_system_audio_ : project_path_.has_value();
  return system || has_mic_audio_;
}

void VideoEditorWindow::set_scrub_audio(bool on) {
  if (state().ui.scrub_audio_enabled == on) return;
  edits_->change_without_history([on](VideoEditorState& s) { s.ui.scrub_audio_enabled = on; });
  if (!on) {
    ++scrub_generation_;
    preview_audio_->pause_marked();
  }
  sync_widgets();
}

void VideoEditorWindow::refresh_audio_mix() {
  const VideoEditorState& s = state();
  preview_audio_->sync_volumes(s);
  if (!project_path_) return;
  const std::uint64_t generation = ++audio_generation_;
  PreviewMixKey key = preview_mix_key(s);
  if (preview_audio_->mix_is(key)) return;
  ProjectAudioSources audio = locate_project_audio(*project_path_);
  // A video without a sound track has nothing to give as the system sound.
  if (has_system_audio_ == false && audio.system_audio_in_video) audio.system_audio.reset();
  std::vector<PlayableSource> sources = build_audio_sources(audio, s, s.source_duration.value_or(0));
  std::optional<KeyboardSoundSettings> keys;
  if (s.audio_style.keyboard_sound_enabled) {
    keys = KeyboardSoundSettings{.segments = s.segments,
                                 .sound_type = s.audio_style.keyboard_sound_type,
                                 .duration = output_duration() - s.first_frame_duration()};
  }
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, sources = std::move(sources), keys = std::move(keys), path = *project_path_,
                     cache = preview_audio_->cache(), generation, key = std::move(key)]() mutable {
    PreviewAudioResult result =
        prepare_preview_audio(sources, keys, path, std::move(cache), generation, media_audio_tools());
    result.key = std::move(key);
    post_to_main_thread([self, result = std::move(result)]() mutable {
      if (!self) return;
      const bool was_playing = self->playing_;
      if (self->preview_audio_->apply(std::move(result), self->audio_generation_, self->state(), was_playing,
                                      self->audio_time())) {
        // The card is silent: a result that comes while it shows waits for the playhead to leave it.
        if (was_playing) {
          self->resync_audio();
          // Sound arrived for a silent clock: tick by frames to keep it with the playhead.
          if (self->tick_silent_) self->restart_tick_task();
        }
      }
    });
  });
}

void VideoEditorWindow::resync_audio() {
  preview_audio_->follow(audio_time(), playing_);
}

void VideoEditorWindow::set_preview_pixel_size(PixelSize size) {
  if (preview_pixel_size_ == size) return;
  preview_pixel_size_ = size;
  // Only a still preview is asked again: playback and drags ask on their own.
  if (!playing_ && !edits_->gesture_in_progress()) request_preview_frame();
}

void VideoEditorWindow::abandon_frame_request() {
  ++frame_request_generation_;
  frame_request_sender_.reset();
  drop_frames_ahead();
}

void VideoEditorWindow::drop_frames_ahead() {
  held_frames_.clear();
  ahead_tick_.reset();
  last_ahead_tick_.reset();
  read_on_sender_.reset();
}

void VideoEditorWindow::request_preview_frame() {
  if (preview_suspended_) {
    frame_request_deferred_ = true;
    release_preview_caches();
    return;
  }
  if (!session_) return;
  // Frames primed for play belong to the place the preview rested at.
  if (!playing_ && (ahead_tick_ || !held_frames_.empty())) abandon_frame_request();
  const double t = hover_time_.value_or(playhead_);
  // A drag of the playhead or of an edit wants answers quickly, as playback does.
  const PreviewMode mode =
      playing_ || scrubbing_ || edits_->gesture_in_progress() ? PreviewMode::Fast : PreviewMode::Still;
  if (frame_request_in_flight_ || render_pending_) {
    queued_frame_time_ = t;
    return;
  }
  ahead_tick_.reset();  // shown as soon as it lands
  start_frame_job(t, mode);
}

void VideoEditorWindow::start_frame_job(double t, PreviewMode mode) {
  frame_request_sender_.emplace();
  frame_request_in_flight_ = true;
  decoders_released_ = false;
  // A scrub's frame is as old as the pointer's place it shows.
  frame_requested_at_ = scrubbing_ ? playhead_moved_at_ : std::chrono::steady_clock::now();
  queued_frame_time_.reset();
  FrameRequest request{.session = session_,
                       .cancel = frame_request_sender_->token(),
                       .camera_cancel = std::nullopt,
                       .time = t,
                       .bounds = preview_target_size(preview_pixel_size_, mode, governor_.quality),
                       .release_all_after = !playing_ && !hover_time_ && t > 0 && t >= output_duration()};
  // Playback asks for the next tick's frame soon; a paused playhead is where play starts from.
  const bool resting = !scrubbing_ && !hover_time_ && !edits_->gesture_in_progress();
  if ((playing_ || resting) && t < output_duration()) {
    request.next_time = t + std::chrono::duration<double>(tick_period(preview_frame_rate_)).count();
  }
  if (playing_) {
    if (!read_on_sender_) read_on_sender_.emplace();
    request.read_on_cancel = read_on_sender_->token();
  }
  const std::uint64_t generation = frame_request_generation_;
  QPointer<VideoEditorWindow> self(this);
  run_in_background(
      [self, generation, mode, request = std::move(request), area = preview_pixel_size_]() mutable {
        FrameResult result = render_preview_frame(request);
        request.session.reset();
        std::shared_ptr<const QImage> image;
        if (result.image) {
          image = std::make_shared<const QImage>(
              fitted_to_area(adopt_composed_image(std::move(*result.image)), area));
          result.image.reset();
        }
        post_to_main_thread([self, generation, mode, time = request.time, result = std::move(result),
                             image = std::move(image)]() mutable {
          if (self) self->preview_frame_ready(generation, mode, time, std::move(result), std::move(image));
        });
      });
}

void VideoEditorWindow::preview_frame_ready(std::uint64_t generation, PreviewMode mode, double time,
                                            FrameResult result, std::shared_ptr<const QImage> image) {
  frame_request_in_flight_ = false;
  const FrameAnswer answer =
      generation == frame_request_generation_ ? FrameAnswer::Current : FrameAnswer::Abandoned;
  govern_completed_frame(
      governor_, preview_frame_rate_,
      {.answer = answer, .mode = mode, .has_frame = image != nullptr, .elapsed = result.elapsed});
  const std::optional<std::int64_t> tick =
      answer == FrameAnswer::Current ? std::exchange(ahead_tick_, std::nullopt) : std::nullopt;
  if (answer == FrameAnswer::Current && image) {
    // A frame made ahead waits for its tick; one that comes at or after its tick shows at once.
    if (tick && *tick > current_tick()) {
      held_frames_.push_back({*tick, std::move(image), time});
    } else {
      show_preview_image(std::move(image), time);
    }
  }
  if (queued_frame_time_) {
    queued_frame_time_.reset();
    request_preview_frame();
  } else {
    ask_ahead();
  }
  release_preview_caches();
}

void VideoEditorWindow::show_preview_image(std::shared_ptr<const QImage> image, double time) {
  preview_image_ = std::move(image);
  preview_image_time_ = time;
  ++frames_shown_;
  preview_->sync();
}

std::int64_t VideoEditorWindow::current_tick() const {
  if (!playback_clock_) return 0;
  return playback_tick_index(*playback_clock_, tick_period(preview_frame_rate_),
                             std::chrono::steady_clock::now());
}

void VideoEditorWindow::ask_ahead() {
  if (preview_suspended_ || !session_) return;
  if (frame_request_in_flight_ || render_pending_ || held_frames_.size() >= kFramesAhead) return;
  if (!playing_) {
    prime_playback();
    return;
  }
  if (!playback_clock_) return;
  const std::int64_t tick = tick_to_compose_ahead(last_ahead_tick_, current_tick());
  const double t = playback_tick_time(*playback_clock_, tick_period(preview_frame_rate_), tick);
  // The tick at the end stops playback and asks for the last frame itself.
  if (t >= output_duration()) return;
  last_ahead_tick_ = tick;
  start_frame_job(t, PreviewMode::Fast);
  ahead_tick_ = tick;
}

void VideoEditorWindow::prime_playback() {
  // Only at rest on the playhead's frame, where play starts. A window at the back lets its decoders go
  // while it waits, and play is pressed in front.
  if (hover_time_ || scrubbing_ || edits_->gesture_in_progress() || !window_active_) return;
  if (!preview_image_ || preview_image_time_ != playhead_ || held_frames_.size() >= kFramesPrimed) return;
  // Primed frames are play's first ticks in a row: after one that came without a picture, none more.
  const auto primed = static_cast<std::int64_t>(held_frames_.size());
  if (last_ahead_tick_.value_or(0) != primed) return;
  const std::int64_t tick = primed + 1;
  const double t = playback_tick_time(PlaybackClock{.start_position = playhead_, .start_instant = {}},
                                      tick_period(preview_frame_rate_), tick);
  if (t >= output_duration()) return;
  last_ahead_tick_ = tick;
  start_frame_job(t, PreviewMode::Fast);
  ahead_tick_ = tick;
}

void VideoEditorWindow::show_tick_frame() {
  const std::int64_t now = current_tick();
  std::optional<HeldFrame> due;
  while (!held_frames_.empty() && held_frames_.front().tick <= now) {
    due = std::move(held_frames_.front());
    held_frames_.pop_front();
  }
  if (due) show_preview_image(std::move(due->image), due->time);
  ask_ahead();
}

void VideoEditorWindow::preview_painted() {
  if (frames_painted_ == frames_shown_) return;
  frames_painted_ = frames_shown_;
  if (context_.trace.enabled())
    context_.trace.line("preview-frame", fmt::format("{:.6f}", preview_image_time_));
}

void VideoEditorWindow::request_preview_render() {
  // The edit may have moved the end the silent tick sleeps to.
  if (needs_silent_clock()) restart_tick_task();
  if (!session_) return;
  if (!edits_->gesture_in_progress()) {
    abandon_frame_request();
    render_pending_ = true;
  }
  if (render_in_flight_) {
    render_again_ = true;
    return;
  }
  render_in_flight_ = true;
  QPointer<VideoEditorWindow> self(this);
  run_in_background([self, session = session_, state = state()]() mutable {
    (void)update_preview_session(*session, state);
    session.reset();
    post_to_main_thread([self] {
      if (!self) return;
      self->render_in_flight_ = false;
      if (self->render_again_) {
        self->render_again_ = false;
        self->request_preview_render();
        return;
      }
      self->render_pending_ = false;
      self->request_preview_frame();
    });
  });
}

// ---- playback ----

double VideoEditorWindow::clock_position() const {
  if (!playback_clock_) return playhead_;
  return playback_position_secs(*playback_clock_, std::chrono::steady_clock::now());
}

void VideoEditorWindow::seek(double t) {
  t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, std::max(output_duration(), 0.0));
  // A scrub keeps a young frame on its way and asks for the latest place once it is shown: cancelling it
  // at every pointer move would show nothing while the pointer moves faster than a frame is made. An
  // older one would show too late behind the pointer, so it goes.
  const bool keep = scrubbing_ && frame_request_in_flight_ &&
                    std::chrono::steady_clock::now() - frame_requested_at_ < kScrubFrameKept;
  if ((t != playhead_ && !keep) || hover_time_) abandon_frame_request();
  if (t != playhead_) playhead_moved_at_ = std::chrono::steady_clock::now();
  playhead_ = t;
  hover_time_.reset();
  if (timeline_) timeline_->follow_playhead(playhead_);
  request_preview_frame();
  if (playing_) {
    resync_audio();
    start_playback_clock();
  } else if (state().ui.scrub_audio_enabled && audio_time() >= 0) {
    // A snippet of sound at the new place, ended 120 ms after the last seek of a drag.
    preview_audio_->scrub(audio_time());
    const std::uint64_t snippet = ++scrub_generation_;
    QPointer<VideoEditorWindow> self(this);
    QTimer::singleShot(kScrubSnippet, this, [self, snippet] {
      if (self && self->scrub_generation_ == snippet) self->preview_audio_->pause_marked();
    });
  } else {
    preview_audio_->pause_marked();
  }
  sync_widgets();
}

void VideoEditorWindow::select_timeline_item(std::optional<std::string> id) {
  selected_item_id_ = std::move(id);
  sync_widgets();
}

void VideoEditorWindow::set_zoom_focus_from_pointer(const QRectF& picker, QPointF pointer) {
  const std::optional<FocusPoint> focus = zoom_focus_at(picker, pointer);
  if (!focus || !selected_item_id_) return;
  const auto& zooms = state().zoom_segments;
  const auto selected = std::ranges::find(zooms, *selected_item_id_, &ZoomSegment::id);
  if (selected == zooms.end()) return;
  const auto index = static_cast<std::size_t>(selected - zooms.begin());
  edits_->commit_edit([&](VideoEditorState& s) { s.zoom_segments[index].focus_point = focus; });
}

namespace {

// A press of the left button on the zoom focus picker, and each move over it with the button held: every
// point is its own edit. A pointer dragged off the picker stores nothing, so the last point kept is the
// last one over it.
class ZoomFocusDrag : public QObject {
 public:
  ZoomFocusDrag(VideoEditorWindow& window, QWidget& picker) : QObject(&picker), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove) return false;
    auto* picker = static_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!(mouse->buttons() & Qt::LeftButton)) return false;
    const QRectF bounds(picker->rect());
    if (bounds.contains(mouse->position())) window_.set_zoom_focus_from_pointer(bounds, mouse->position());
    return true;
  }

 private:
  VideoEditorWindow& window_;
};

}  // namespace

void VideoEditorWindow::follow_zoom_focus_drag(QWidget& picker) {
  picker.installEventFilter(new ZoomFocusDrag(*this, picker));
}

void VideoEditorWindow::stop_playback_clock() {
  playback_clock_.reset();
  tick_timer_.stop();
}

void VideoEditorWindow::toggle_playback() {
  // Play from the playhead takes the frames primed there; the request still making one goes.
  std::deque<HeldFrame> primed;
  if (!playing_ && !hover_time_) primed = std::exchange(held_frames_, {});
  abandon_frame_request();
  playing_ = !playing_;
  if (!playing_) {
    playhead_ = std::min(clock_position(), output_duration());
    stop_playback_clock();
    preview_audio_->pause();
    request_preview_frame();
  } else {
    if (hover_time_) playhead_ = *hover_time_;
    hover_time_.reset();
    if (playhead_ >= output_duration()) playhead_ = 0;
    ++scrub_generation_;
    resync_audio();
    start_playback_clock(std::move(primed));
  }
  context_.trace.line("video-editor", playing_ ? "play" : "pause");
  sync_widgets();
}

void VideoEditorWindow::start_playback_clock(std::deque<HeldFrame> primed) {
  // Frames made ahead count their ticks from the clock's start: a new start makes them wrong.
  if (ahead_tick_ || !held_frames_.empty()) abandon_frame_request();
  playback_clock_ =
      PlaybackClock{.start_position = playhead_, .start_instant = std::chrono::steady_clock::now()};
  held_frames_ = std::move(primed);
  last_ahead_tick_.reset();
  if (!held_frames_.empty()) last_ahead_tick_ = held_frames_.back().tick;
  restart_tick_task();
  ask_ahead();
}

bool VideoEditorWindow::needs_silent_clock() const {
  return playing_ && preview_suspended_ && !preview_audio_->has_players();
}

void VideoEditorWindow::restart_tick_task() {
  tick_timer_.stop();
  if (!playback_clock_) return;
  tick_silent_ = needs_silent_clock();
  tick_duration_ = output_duration();
  schedule_tick();
}

void VideoEditorWindow::schedule_tick() {
  if (!playback_clock_) return;
  const auto delay = tick_sleep(tick_period(preview_frame_rate_), tick_silent_, tick_duration_,
                                *playback_clock_, std::chrono::steady_clock::now());
  // Whole milliseconds rounded up: a tick never comes before its time.
  tick_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
}

bool VideoEditorWindow::playback_tick() {
  if (!playback_clock_) return false;
  ++playback_ticks_;
  const double position = clock_position();
  const double duration = output_duration();
  playhead_ = std::isnan(duration) ? position : std::min(position, duration);
  if (duration <= position) {
    playing_ = false;
    stop_playback_clock();
    preview_audio_->pause();
    abandon_frame_request();
    frame_request_in_flight_ = false;
    request_preview_frame();
    sync_widgets();
    return false;
  }
  resync_audio();
  if (preview_suspended_) return true;
  if (timeline_) timeline_->follow_playhead(playhead_);
  show_tick_frame();
  sync_widgets();
  return playing_;
}

}  // namespace kestrova
