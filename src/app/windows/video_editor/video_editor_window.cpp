/*
 * Opens the editor window for a recording, builds its widgets once and keeps them in step with the
 * edit state. A project is loaded either on the calling thread or in the background, and both
 * routes meet in open_loaded, which creates and registers the window. Edits are held by edits_,
 * whose notify hook runs sync_widgets, the pass that pushes state and playback fields into the
 * header, control bar, side panel, preview and timeline. The constructor must make edits_ before
 * the widgets, which read the state. The destructor stops work, saves, then settles the music
 * session file.
 */
#include "app/windows/video_editor/video_editor_window.h"

#include "app/windows/video_editor/video_editor_window_internal.h"

namespace kestrova {

// ---- opening ----

VideoEditorWindow* VideoEditorWindow::open(AppContext& context, std::optional<std::filesystem::path> path,
                                           VideoEditorOptions options) {
  KESTROVA_CHECK_UI_THREAD();
  // Checked before the load, so a second open only brings the present window forward; the path it
  // was given is not loaded.
  if (context.windows.focus_existing(WindowKind::VideoEditor)) {
    return dynamic_cast<VideoEditorWindow*>(context.windows.get(WindowKind::VideoEditor));
  }
  const bool auto_zoom = settings_snapshot(context.state.settings).recording.auto_zoom;
  // A `now_ms` of 0 means the wall clock; another value is used as the load's time instead.
  auto project =
      load_video_editor_project(path, auto_zoom, options.now_ms != 0 ? options.now_ms : wall_clock_ms());
  return open_loaded(context, std::move(project), std::move(path), std::move(options));
}

void VideoEditorWindow::open_after_load(AppContext& context, std::optional<std::filesystem::path> path) {
  KESTROVA_CHECK_UI_THREAD();
  if (context.windows.focus_existing(WindowKind::VideoEditor)) return;
  // Read on the UI thread before the job starts, so that the worker carries a plain bool and does
  // not touch the settings.
  const bool auto_zoom = settings_snapshot(context.state.settings).recording.auto_zoom;
  // `context` travels as a bare pointer and must outlive both the job and the main-thread call it
  // posts. The lambda is mutable because the path is moved on from it.
  run_in_background([context = &context, path = std::move(path), auto_zoom]() mutable {
    auto project = load_video_editor_project(path, auto_zoom, wall_clock_ms());
    // Widgets may be made only on the main thread, so the result is moved back there. open_loaded
    // looks for an existing window again, since one may have opened during the load.
    post_to_main_thread([context, project = std::move(project), path = std::move(path)]() mutable {
      (void)open_loaded(*context, std::move(project), std::move(path), {});
    });
  });
}

VideoEditorWindow* VideoEditorWindow::open_loaded(AppContext& context,
                                                  std::expected<OpenedVideoProject, std::string> project,
                                                  std::optional<std::filesystem::path> path,
                                                  VideoEditorOptions options) {
  KESTROVA_CHECK_UI_THREAD();
  // Another open got there while this one loaded: it keeps its recording, and this load lets go of the
  // music session it registered.
  if (context.windows.focus_existing(WindowKind::VideoEditor)) {
    // A failed load and a project without a music session have nothing to let go of. The error
    // code overload keeps a failed removal from throwing.
    if (project && project->music_session) {
      std::error_code ignored;
      std::filesystem::remove(project->music_session->session_file, ignored);
    }
    return dynamic_cast<VideoEditorWindow*>(context.windows.get(WindowKind::VideoEditor));
  }
  // A failed load ends here with null, before a window is made or registered; the load's error
  // text becomes the notification's body.
  if (!project) {
    if (context.notifier)
      show_notification_owned(*context.notifier, "Could not open recording", project.error());
    context.trace.line("video-editor", "open refused");
    return nullptr;
  }
  QScreen* screen = active_screen();
  // The work area and the remembered size may each be missing; video_editor_bounds is given both
  // as optionals and settles the frame and the minimum size.
  std::optional<QRectF> work;
  if (screen != nullptr) work = display_work_area(*screen);
  std::optional<WindowSize> remembered;
  if (context.window_sizes) remembered = context.window_sizes->window_size_for(kVideoEditorWindowKey);
  const VideoEditorBounds bounds = video_editor_bounds(work, remembered);

  // Made without a parent or an owning pointer: WA_DeleteOnClose, set in the constructor, deletes
  // the window when it closes. `project` and `path` are moved from here on, so the trace below
  // reads the window's own path.
  auto* window = new VideoEditorWindow(context, std::move(*project), std::move(path), std::move(options));
  window->setMinimumSize(bounds.minimum.toSize());
  context.windows.insert(WindowKind::VideoEditor, window);
  window->remembered_size_ = {static_cast<float>(bounds.frame.width()),
                              static_cast<float>(bounds.frame.height())};
  apply_window_options(*window, app_window_options(bounds.frame, screen));
  context.trace.line("video-editor",
                     fmt::format("open {}", window->project_path_ ? window->project_path_->string() : ""));
  return window;
}

VideoEditorWindow::VideoEditorWindow(AppContext& context, OpenedVideoProject project,
                                     std::optional<std::filesystem::path> path, VideoEditorOptions options)
    : QWidget(nullptr),
      context_(context),
      project_path_(std::move(path)),
      display_name_(std::move(project.display_name)),
      music_session_(std::move(project.music_session)),
      editor_lock_(std::move(project.editor_lock)),
      options_(std::move(options)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("video-editor-window");
  setWindowTitle(QString::fromStdString(display_name_ + " — Kestrova"));
  setFocusPolicy(Qt::StrongFocus);
  // Both read `project.state`, which is moved into edits_ further down, so they have to come
  // first.
  timeline_zoom_ = initial_timeline_zoom(project.state);
  timeline_height_ = initial_timeline_height(project.state);

  // The schedule hook may be called from a copy that outlives the window; the guarded pointer then
  // reads null and the hook does nothing.
  QPointer<VideoEditorWindow> self(this);
  EditHooks hooks{
      .schedule =
          [self](std::chrono::milliseconds delay, std::function<void()> fire) {
            if (!self) return;
            // The window is the timer's context object, so a call still waiting when the window is
            // destroyed is dropped instead of running on a dead object.
            QTimer::singleShot(delay, self.data(), [fire = std::move(fire)] { fire(); });
          },
      .request_preview_render = [this] { request_preview_render(); },
      .refresh_audio_mix = [this] { refresh_audio_mix(); },
      .request_preview_frame = [this] { request_preview_frame(); },
      .notify = [this] { sync_widgets(); },
      .now_text = {},
  };
  // The last use of `project.state` and the point from which state() can be relied on. The hooks
  // can reach sync_widgets before the widgets exist, which is why that method tests title_ first.
  edits_ = std::make_unique<EditCycle>(std::move(project.state), project_path_,
                                       project.camera_segments_edited, std::move(hooks));
  if (project.edited_elsewhere) {
    // Two editors saving one project would each replace the other's edits.
    edits_->set_read_only();
    if (context_.notifier)
      show_notification_owned(
          *context_.notifier, "Opened read-only",
          fmt::format("{} is open in another Kestrova window. Changes made here will not be saved.",
                      display_name_));
    context_.trace.line("video-editor", "read-only: edited elsewhere");
  }
  // A factory in the options takes the place of the default preview audio.
  preview_audio_ =
      options_.make_preview_audio ? options_.make_preview_audio() : std::make_unique<EditorPreviewAudio>();
  tick_timer_.setTimerType(Qt::PreciseTimer);
  // Single shot: each tick arms the next one only when playback_tick returns true. Playback ends
  // by returning false, and a slow tick cannot make others pile up behind it.
  tick_timer_.setSingleShot(true);
  connect(&tick_timer_, &QTimer::timeout, this, [this] {
    if (playback_tick()) schedule_tick();
  });
  // The speech-to-text program is a child of ours: it must not outlive the application.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          [this] { cancel_transcription(); });
  refresh_data_summaries();
  if (project_path_) {
    // With an error code these checks do not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ignored;
    has_camera_video_ = std::filesystem::exists(camera_video_path(*project_path_), ignored);
    has_mic_audio_ = std::filesystem::is_regular_file(mic_audio_path(*project_path_), ignored);
  }
  clip_menu_.on_change = [this] { render_positioned_menu(clip_menu_, *this); };
  // Only registers the builders. No panel can be built yet, as build_side_panel returns while
  // there is no frame; the sync_widgets call after build_widgets builds the first one.
  install_side_panels();
  build_widgets();
  sync_widgets();
  // Started last, so that whatever the load reports meets a window with its widgets in place.
  if (project_path_) start_project_load();
}

VideoEditorWindow::~VideoEditorWindow() {
  cancel_transcription();
  // The member is cleared before the close, so code that the closing triggers sees no open
  // question any more.
  if (QWidget* question = confirmation_.data()) {
    confirmation_ = nullptr;
    question->close();
  }
  // The running jobs hold the session; their late reports find no window and are dropped.
  frame_request_sender_.reset();
  // A deleted recording's folder must not come back with a last save.
  const bool saved = recording_deleted_ || edits_->save_state_if_changed();
  // Unsaved, the state on disk may not name music the edits still use: the session file stays, keeping
  // collections away until this process has ended.
  if (!music_session_ || !saved) return;
  std::error_code error;
  std::filesystem::remove(music_session_->session_file, error);
  // If the session file could not be removed, it still marks the project as in use and no
  // collection is started. A deleted recording needs none.
  if (error || recording_deleted_) return;
  // Music taken off the timeline goes once no other user of the project is left.
  if (retention_has_records(music_session_->project_folder)) {
    // The job gets its own copy of the folder, because the window and its session are gone by the
    // time it runs.
    run_in_background(
        [folder = music_session_->project_folder] { collect_unreferenced_music(folder, std::nullopt); });
  }
}

// ---- widgets ----

void VideoEditorWindow::build_widgets() {
  const ThemePalette palette = current_theme_palette();
  QPalette colors = this->palette();
  colors.setColor(QPalette::Window, palette[kBackground]);
  colors.setColor(QPalette::WindowText, palette[kText]);
  setPalette(colors);
  setAutoFillBackground(true);
  QFont base("Geist");
  base.setPixelSize(13);
  setFont(base);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  build_header(*root, base);

  // Body: the main column (preview, timeline section), the side panel, the tab strip.
  auto* body = new QWidget(this);
  auto* body_row = new QHBoxLayout(body);
  body_row->setContentsMargins(0, 0, 0, 0);
  body_row->setSpacing(0);
  // The stretch of 1 gives the body all the height the header leaves.
  root->addWidget(body, 1);

  auto* main_column = new QWidget(body);
  auto* main_layout = new QVBoxLayout(main_column);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);
  preview_ = new VideoEditorPreviewView(*this);
  preview_->setParent(main_column);
  // Only the preview stretches in this column, so a taller timeline takes its height from the
  // preview and not from the window.
  main_layout->addWidget(preview_, 1);

  timeline_section_ = new QWidget(main_column);
  timeline_section_->setObjectName("video-timeline-section");
  // A plain child widget does not paint its Window colour by itself; without this the section
  // would show the window's background instead of the surface colour.
  timeline_section_->setAutoFillBackground(true);
  QPalette surface = timeline_section_->palette();
  surface.setColor(QPalette::Window, palette[kSurface]);
  timeline_section_->setPalette(surface);
  auto* section = new QVBoxLayout(timeline_section_);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(0);
  // Placed last in the section but made first, because the resize handle above it takes the strip
  // as an argument.
  timeline_ = new VideoEditorTimelineStrip(*this);
  timeline_->setParent(timeline_section_);
  section->addWidget(new TimelineResizeHandle(*this, timeline_, timeline_section_));

  section->addWidget(build_control_bar(timeline_section_, base));
  section->addWidget(timeline_);
  main_layout->addWidget(timeline_section_);
  body_row->addWidget(main_column, 1);

  // Side panel host: the resize handle and the active tab's panel in the shared frame.
  auto* host = new SidebarHost(body);
  panel_host_ = host;
  // Has no parent while it is filled; set_content hands it to the host once the handle, the border
  // and the column are in place.
  auto* sidebar = new QWidget;
  auto* sidebar_row = new QHBoxLayout(sidebar);
  sidebar_row->setContentsMargins(0, 0, 0, 0);
  sidebar_row->setSpacing(0);
  sidebar_row->addWidget(new SidebarResizeHandle(*this, sidebar));
  auto* border = new QWidget(sidebar);
  border->setFixedWidth(1);
  border->setAutoFillBackground(true);
  QPalette border_colour = border->palette();
  border_colour.setColor(QPalette::Window, palette[kBorder]);
  border->setPalette(border_colour);
  sidebar_row->addWidget(border);
  auto* column = new QWidget(sidebar);
  column->setObjectName("video-sidebar-column");
  column->setAutoFillBackground(true);
  column->setPalette(surface);
  auto* panel = new QVBoxLayout(column);
  panel->setContentsMargins(0, 0, 0, 0);
  panel_frame_ = new SidePanelFrame(column);
  panel->addWidget(panel_frame_);
  sidebar_row->addWidget(column, 1);
  host->set_content(sidebar);
  body_row->addWidget(panel_host_);
  sidebar_opacity_ = new QGraphicsOpacityEffect(panel_host_);
  // Off until place_sidebar finds an opacity below 1 and turns it on.
  sidebar_opacity_->setEnabled(false);
  panel_host_->setGraphicsEffect(sidebar_opacity_);
  sidebar_slide_ = new QVariantAnimation(this);
  sidebar_slide_->setDuration(kSidebarSlideMs);
  sidebar_slide_->setEasingCurve(QEasingCurve::Linear);
  // The value is bare progress from 0 to 1 and knows no direction. place_sidebar reads the open
  // flag and turns it round for closing, so one animation serves both ways.
  sidebar_slide_->setStartValue(0.0);
  sidebar_slide_->setEndValue(1.0);
  connect(sidebar_slide_, &QVariantAnimation::valueChanged, this, [this] { place_sidebar(); });
  // By now the animation is no longer running, so place_sidebar takes progress as 1 and the panel
  // lands exactly on its full width or on none.
  connect(sidebar_slide_, &QVariantAnimation::finished, this, [this] { place_sidebar(); });

  body_row->addWidget(build_tab_strip(body, surface));
}

// The caption strip with the project's name and the action group.
void VideoEditorWindow::build_header(QVBoxLayout& root, const QFont& base) {
  const ThemePalette palette = current_theme_palette();
  auto* header = new TitleBar("video-title-drag", palette[kSurface], this);
  root.addWidget(header);
  // The title row depends on the title bar having a child of this name. Without it title_ is not
  // set here, and sync_widgets, which takes title_ as the sign that the widgets exist, would
  // return at once.
  if (auto* drag = header->findChild<QWidget*>("video-title-drag")) {
    auto* row = new QHBoxLayout(drag);
    row->setContentsMargins(12, 0, 0, 0);
    title_ = new QLabel(drag);
    title_->setObjectName("video-title");
    QFont title_font = base;
    title_font.setPixelSize(14);
    title_font.setWeight(QFont::Medium);
    title_->setFont(title_font);
    // Lets presses on the text pass through to the drag area beneath, so the title does not block
    // moving the window.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette muted = title_->palette();
    muted.setColor(QPalette::WindowText, palette[kMutedText]);
    title_->setPalette(muted);
    row->addWidget(title_, 1);
  }
  auto* actions = new QWidget(header);
  actions->setObjectName("video-actions");
  auto* action_row = new QHBoxLayout(actions);
  action_row->setContentsMargins(0, 0, 8, 0);
  action_row->setSpacing(4);
  undo_button_ = new IconButton("video-undo", "rotate-ccw", hint_text("Undo", "CommandOrControl+Z"), actions);
  redo_button_ =
      new IconButton("video-redo", "rotate-cw", hint_text("Redo", "CommandOrControl+Shift+Z"), actions);
  auto* reset = new IconButton("video-reset", "refresh-ccw", hint_text("Reset to Defaults", ""), actions);
  auto* remove = new IconButton("video-delete", "trash-2",
                                hint_text("Delete Video", "CommandOrControl+Backspace"), actions);
  sidebar_button_ = new IconButton("video-toggle-sidebar", "panel-right-close", "Hide Sidebar", actions);
  project_button_ = new IconButton("video-project-path", "folder-open", "Project Info", actions);
  connect(project_button_, &QAbstractButton::clicked, this, [this] { show_project_popover(); });
  action_row->addWidget(project_button_);
  export_indicator_ = new ExportIndicator(*this, actions);
  connect(export_indicator_, &QAbstractButton::clicked, this, [this] { show_export_popover(); });
  action_row->addWidget(export_indicator_);
  // The order in this array is the order on screen, after the project button and the export
  // indicator.
  for (QAbstractButton* button :
       std::array<QAbstractButton*, 5>{undo_button_, redo_button_, reset, remove, sidebar_button_}) {
    action_row->addWidget(button);
  }
  connect(undo_button_, &QAbstractButton::clicked, this, [this] { undo(); });
  connect(redo_button_, &QAbstractButton::clicked, this, [this] { redo(); });
  connect(sidebar_button_, &QAbstractButton::clicked, this, [this] { toggle_sidebar(); });
  connect(reset, &QAbstractButton::clicked, this, [this] {
    context_.trace.line("video-editor", "reset asked");
    confirm_reset();
  });
  connect(remove, &QAbstractButton::clicked, this, [this] {
    context_.trace.line("video-editor", "delete asked");
    confirm_delete();
  });
  // Index 1 puts the group right after the first item of the title bar's row. This relies on the
  // header using a QHBoxLayout; with another layout the group would not be inserted.
  if (auto* strip_row = qobject_cast<QHBoxLayout*>(header->layout())) strip_row->insertWidget(1, actions);
}

// The control bar: play, the cut tool, the time, the clip's speed; at the right end the timeline zoom,
// audio scrubbing and help.
QWidget* VideoEditorWindow::build_control_bar(QWidget* parent, const QFont& base) {
  const ThemePalette palette = current_theme_palette();
  auto* bar = new QWidget(parent);
  bar->setObjectName("video-control-bar");
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(8, 4, 8, 4);
  bar_row->setSpacing(6);
  auto separator = [&] { bar_row->addWidget(separator_line(bar)); };
  play_button_ = new IconButton("timeline-play", "play", hint_text("Play", "Space"), bar);
  connect(play_button_, &QAbstractButton::clicked, this, [this] { toggle_playback(); });
  bar_row->addWidget(play_button_);
  separator();
  cut_button_ = new IconButton("timeline-cut", "scissors", hint_text("Cut Tool", "C"), bar);
  connect(cut_button_, &QAbstractButton::clicked, this, [this] { toggle_split_tool(); });
  bar_row->addWidget(cut_button_);
  // Shown only while a clip is selected and another would remain.
  delete_segment_group_ = new QWidget(bar);
  auto* delete_row = new QHBoxLayout(delete_segment_group_);
  delete_row->setContentsMargins(0, 0, 0, 0);
  delete_row->setSpacing(6);
  // The line belongs to the group and is hidden with it, so no two separators stand side by side
  // while the button is away.
  delete_row->addWidget(separator_line(delete_segment_group_));
  auto* delete_segment = new IconButton("timeline-delete-segment", "trash-2",
                                        hint_text("Delete Segment", "Backspace"), delete_segment_group_);
  delete_segment->set_danger();
  connect(delete_segment, &QAbstractButton::clicked, this, [this] { delete_selected_clip(); });
  delete_row->addWidget(delete_segment);
  delete_segment_group_->hide();
  bar_row->addWidget(delete_segment_group_);
  separator();
  time_label_ = new QLabel(bar);
  time_label_->setObjectName("timeline-time");
  QFont time_font = base;
  time_font.setPixelSize(13);
  time_label_->setFont(time_font);
  QPalette muted_text = time_label_->palette();
  muted_text.setColor(QPalette::WindowText, palette[kMutedText]);
  time_label_->setPalette(muted_text);
  bar_row->addWidget(time_label_);
  bar_row->addWidget(build_speed_group(bar, base));
  bar_row->addStretch(1);
  separator();
  zoom_out_button_ =
      new IconButton("timeline-zoom-out", "minus", hint_text("Zoom Out", "CommandOrControl+-"), bar);
  zoom_slider_ = new QSlider(Qt::Horizontal, bar);
  zoom_slider_->setObjectName("timeline-zoom");
  // The slider counts in whole units while timeline_zoom_ is a float; sync_widgets rounds when it
  // shows the zoom here.
  zoom_slider_->setRange(static_cast<int>(kTimelineMinScale), static_cast<int>(kTimelineMaxScale));
  zoom_slider_->setFixedWidth(96);
  zoom_in_button_ =
      new IconButton("timeline-zoom-in", "plus", hint_text("Zoom In", "CommandOrControl+="), bar);
  auto* fit = new IconButton("timeline-fit", "maximize-2", hint_text("Fit to View", "F"), bar);
  connect(zoom_out_button_, &QAbstractButton::clicked, this, [this] { timeline_zoom_out(); });
  connect(zoom_in_button_, &QAbstractButton::clicked, this, [this] { timeline_zoom_in(); });
  // Connected after setRange, which can move the slider's value to the new minimum and signal it.
  // An earlier connection would pass that value to set_timeline_zoom while the bar is still half
  // built.
  connect(zoom_slider_, &QSlider::valueChanged, this,
          [this](int value) { set_timeline_zoom(static_cast<float>(value)); });
  connect(fit, &QAbstractButton::clicked, this, [this] { fit_timeline(); });
  for (QWidget* item : std::array<QWidget*, 4>{zoom_out_button_, zoom_slider_, zoom_in_button_, fit}) {
    bar_row->addWidget(item);
  }
  separator();
  auto* scrub_label = new QLabel("Scrub Audio", bar);
  QFont small = base;
  small.setPixelSize(11);
  scrub_label->setFont(small);
  scrub_label->setPalette(muted_text);
  bar_row->addWidget(scrub_label);
  scrub_switch_ =
      panel_switch("timeline-scrub-audio", "Scrub Audio", false, [this](bool on) { set_scrub_audio(on); });
  scrub_switch_->setParent(bar);
  bar_row->addWidget(scrub_switch_);
  separator();
  help_button_ = new IconButton("timeline-help", "help-circle", "Keyboard shortcuts", bar);
  // A click here leaves the keyboard focus where it was.
  help_button_->setFocusPolicy(Qt::NoFocus);
  bar_row->addWidget(help_button_);
  return bar;
}

// The selected clip's speed, shown only while a clip is selected.
QWidget* VideoEditorWindow::build_speed_group(QWidget* bar, const QFont& base) {
  speed_group_ = new QWidget(bar);
  auto* speed_row = new QHBoxLayout(speed_group_);
  speed_row->setContentsMargins(0, 0, 0, 0);
  speed_row->setSpacing(2);
  speed_row->addWidget(separator_line(speed_group_));
  speed_row->addSpacing(4);
  speed_down_button_ = new IconButton("timeline-speed-down", "minus", "Decrease speed", speed_group_);
  speed_label_ = new QLabel(speed_group_);
  speed_label_->setObjectName("timeline-speed");
  // The fixed width keeps the increase button from moving as the speed text changes length.
  speed_label_->setFixedWidth(40);
  speed_label_->setAlignment(Qt::AlignCenter);
  QFont speed_font = base;
  speed_font.setPixelSize(12);
  speed_label_->setFont(speed_font);
  speed_up_button_ = new IconButton("timeline-speed-up", "plus", "Increase speed", speed_group_);
  connect(speed_down_button_, &QAbstractButton::clicked, this, [this] { step_segment_speed(-1); });
  connect(speed_up_button_, &QAbstractButton::clicked, this, [this] { step_segment_speed(1); });
  for (QWidget* item : std::array<QWidget*, 3>{speed_down_button_, speed_label_, speed_up_button_}) {
    speed_row->addWidget(item);
  }
  speed_group_->hide();
  return speed_group_;
}

// The tab strip: a button for each side panel.
QWidget* VideoEditorWindow::build_tab_strip(QWidget* body, const QPalette& surface) {
  // Read once, so the hints below show the accelerators as they stand when the strip is built.
  const ShortcutsConfig shortcuts = settings_snapshot(context_.state.settings).shortcuts;
  auto* tabs = new QWidget(body);
  tabs->setObjectName("video-tabs");
  tabs->setFixedWidth(40);
  tabs->setAutoFillBackground(true);
  tabs->setPalette(surface);
  auto* tab_column = new QVBoxLayout(tabs);
  tab_column->setContentsMargins(6, 8, 6, 8);
  tab_column->setSpacing(4);
  for (std::size_t i = 0; i < kSidebarTabs.size(); ++i) {
    const SidebarTabInfo& tab = kSidebarTabs[i];
    auto* button =
        new IconButton(fmt::format("video-tab-{}", tab.name), tab.icon,
                       hint_text(tab.label, sidebar_accelerator(shortcuts.video_editor_sidebar, i)), tabs);
    // The index serves as the tab's number everywhere: in kSidebarTabs, tab_buttons_,
    // panel_builders_ and as the SidebarTab value. A tab added or moved in one of them must match
    // in the others.
    connect(button, &QAbstractButton::clicked, this,
            [this, i] { select_sidebar_tab(static_cast<SidebarTab>(i)); });
    tab_column->addWidget(button, 0, Qt::AlignHCenter);
    tab_buttons_.push_back(button);
  }
  tab_column->addStretch(1);
  return tabs;
}

void VideoEditorWindow::repaint_preview() {
  // The preview does not exist until build_widgets has run, and a render may be asked for before
  // that.
  if (preview_ != nullptr) preview_->update();
}

std::size_t VideoEditorWindow::sidebar_index() const {
  return sidebar_tab_index(state().ui.sidebar_tab);
}

void VideoEditorWindow::sync_widgets() {
  // edits_ can notify before build_widgets has made the header; there is nothing to update then.
  if (title_ == nullptr) return;
  const VideoEditorState& s = state();
  title_->setText(QString::fromStdString(display_name_));
  undo_button_->setEnabled(edits_->undo_size() > 0);
  redo_button_->setEnabled(edits_->redo_size() > 0);
  // The cast is unchecked and holds because build_header makes this button an IconButton. The same
  // goes for the play, cut and tab buttons below.
  auto* sidebar = static_cast<IconButton*>(sidebar_button_);
  sidebar->set_icon(s.ui.sidebar_open ? "panel-right-close" : "panel-right-open");
  sidebar->setToolTip(s.ui.sidebar_open ? "Hide Sidebar" : "Show Sidebar");
  static_cast<IconButton*>(play_button_)->set_icon(playing_ ? "pause" : "play");
  play_button_->setToolTip(hint_text(playing_ ? "Pause" : "Play", "Space"));
  time_label_->setText(
      QString::fromStdString(control_bar_time(playhead_, output_duration(), s.segments.size())));
  {
    // Without the blocker, setValue would signal and send the rounded number back through
    // set_timeline_zoom: a zoom of 12.4 shown as 12 would itself become 12.
    const QSignalBlocker quiet(zoom_slider_);
    zoom_slider_->setValue(static_cast<int>(std::lround(timeline_zoom_)));
  }
  zoom_out_button_->setEnabled(timeline_zoom_ > kTimelineMinScale);
  zoom_in_button_->setEnabled(timeline_zoom_ < kTimelineMaxScale);
  static_cast<IconButton*>(cut_button_)->set_selected(split_tool_);
  const Segment* selected = nullptr;
  if (selected_item_id_) {
    // An id that matches no segment leaves `selected` null, and both clip groups are hidden just
    // as with no selection.
    const auto found = std::ranges::find(s.segments, *selected_item_id_, &Segment::id);
    if (found != s.segments.end()) selected = &*found;
  }
  speed_group_->setVisible(selected != nullptr);
  // With a single segment the button stays hidden, so the last clip cannot be deleted from the
  // bar.
  delete_segment_group_->setVisible(selected != nullptr && s.segments.size() >= 2);
  if (selected != nullptr) {
    // A segment with no speed of its own plays as 1.0, which leaves both step buttons enabled.
    const double speed = selected->speed.value_or(1.0);
    speed_label_->setText(QString::fromStdString(format_zoom_factor(speed)));
    // 0.5 and 4.0 are the ends of kClipSpeeds; if that table changes, these two limits must change
    // with it.
    speed_down_button_->setEnabled(speed > 0.5);
    speed_up_button_->setEnabled(speed < 4.0);
  }
  {
    // As with the slider, showing the state must not look like a click and call set_scrub_audio.
    const QSignalBlocker quiet(scrub_switch_);
    scrub_switch_->setChecked(s.ui.scrub_audio_enabled);
  }
  scrub_switch_->setEnabled(scrub_audio_available());
  help_button_->setToolTip(split_tool_
                               ? "Click a track to cut all tracks at that position | Shift+Click to cut a "
                                 "single track"
                               : "Drag edges to trim | Hover to scrub | Click to select | Backspace to "
                                 "delete | ←/→ seek 1s (Shift 5s) | , . step frame | Home/End jump | F "
                                 "fit to view");
  const std::size_t tab = sidebar_index();
  for (std::size_t i = 0; i < tab_buttons_.size(); ++i) {
    // No tab is marked while the side panel is closed, even though the state still remembers one.
    static_cast<IconButton*>(tab_buttons_[i])->set_selected(s.ui.sidebar_open && i == tab);
  }
  place_sidebar();
  // The panel is kept while it slides out, then the column stays empty.
  panel_frame_->setVisible(s.ui.sidebar_open || sidebar_closing_);
  // Another tab is built from nothing and starts at the top. The same tab only runs its sync
  // function, which avoids rebuilding the rows on each pass.
  if (!shown_panel_ || *shown_panel_ != tab) {
    // Set before the build, because build_side_panel picks the tab from it, and a sync that the
    // build itself sets off then does not build the panel a second time.
    shown_panel_ = tab;
    build_side_panel(ScrollPanel::ToTop);
  } else if (panel_sync_) {
    // A copy: the panel may build itself again from inside, replacing `panel_sync_`.
    const std::function<void()> sync = panel_sync_;
    sync();
  }
  export_indicator_->setVisible(exporting_ || export_finished_);
  export_indicator_->update();
  // A popover that is gone gives null and is skipped. The unchecked cast needs this pointer to
  // hold nothing but an ExportPopover.
  if (auto* popover = static_cast<ExportPopover*>(export_popover_.data())) popover->sync();
  project_button_->setVisible(project_path_.has_value());
  if (auto* popover = static_cast<ProjectPopover*>(project_popover_.data())) popover->sync();
  preview_->sync();
  timeline_->sync();
}

// ---- side panel ----

void VideoEditorWindow::place_sidebar() {
  const bool open = state().ui.sidebar_open;
  const bool sliding = sidebar_slide_->state() == QAbstractAnimation::Running;
  // Outside a slide progress counts as 1, which means the full width when open and none when
  // closed.
  const float progress = sliding ? sidebar_slide_->currentValue().toFloat() : 1.0f;
  const float shown = sidebar_slide_width(sidebar_width_, open, sidebar_slides_, progress);
  // The host gets both the full and the shown width: at a width of 320, a quarter into opening, it
  // is given 320 and 80.
  static_cast<SidebarHost*>(panel_host_)
      ->set_widths(static_cast<int>(std::lround(sidebar_width_)), static_cast<int>(std::lround(shown)));
  // Follows the same rule as the width. Before the first slide the panel is fully there or not at
  // all; after that it fades with the slide, so closing at progress 0.25 gives 0.75.
  const float opacity = sidebar_slides_ == 0 ? (open ? 1.0f : 0.0f) : (open ? progress : 1 - progress);
  // The effect costs a paint through an image; it is on only while the panel fades.
  sidebar_opacity_->setEnabled(opacity < 1);
  sidebar_opacity_->setOpacity(opacity);
}

void VideoEditorWindow::slide_sidebar() {
  // The open flag must already hold its new value here, as it sets the direction. The count goes
  // up before the start because place_sidebar takes 0 to mean that no slide has run and would skip
  // the first one.
  ++sidebar_slides_;
  // start() does nothing on a running animation, so a toggle in the middle of a slide has to stop
  // it first to begin again from 0.
  sidebar_slide_->stop();
  sidebar_slide_->start();
  // Tells this slide's timer from earlier ones. Close, open and close again quickly gives
  // generations 1, 2 and 3: the timer of 1 finds 3 and leaves, and only the last one ends the
  // closing.
  const std::uint64_t generation = ++sidebar_generation_;
  sidebar_closing_ = !state().ui.sidebar_open;
  if (!sidebar_closing_) return;
  // sidebar_closing_ keeps the panel visible in sync_widgets for as long as the slide lasts;
  // clearing it and syncing once more hides the frame.
  QTimer::singleShot(kSidebarSlideMs, this, [this, generation] {
    if (generation != sidebar_generation_ || state().ui.sidebar_open) return;
    sidebar_closing_ = false;
    sync_widgets();
  });
}

void VideoEditorWindow::set_sidebar_width(float width) {
  sidebar_width_ = std::clamp(width, kSidebarWidthMin, kSidebarWidthMax);
  // Places only the side panel and leaves the full sync out, which keeps a resize drag cheap.
  place_sidebar();
}

void VideoEditorWindow::set_panel_builder(SidebarTab tab, PanelBuilder builder) {
  panel_builders_[static_cast<std::size_t>(tab)] = std::move(builder);
  // An empty shown_panel_ equals no tab, so nothing is built before the first sync. A builder
  // replaced for the tab on show takes effect at once and keeps the scroll position.
  if (shown_panel_ == static_cast<std::size_t>(tab)) build_side_panel(ScrollPanel::Keep);
}

PanelFacts VideoEditorWindow::panel_facts() const {
  PanelFacts facts;
  // Without a project the facts keep their defaults.
  if (!project_path_) return facts;
  std::error_code ignored;
  // The cursor, camera and keyboard files are looked up again on each call, so a rebuilt panel
  // sees files that have come or gone since. The microphone fact comes from the field the window
  // holds. A failed check counts as absent.
  facts.cursor_data = std::filesystem::is_regular_file(cursor_data_path(*project_path_), ignored);
  facts.camera_video = std::filesystem::is_regular_file(camera_video_path(*project_path_), ignored);
  facts.keyboard_data =
      std::filesystem::is_regular_file(project_sidecar_path(*project_path_, "keys.json"), ignored);
  facts.mic_audio = has_mic_audio_;
  return facts;
}

void VideoEditorWindow::build_side_panel(ScrollPanel scroll) {
  if (panel_frame_ == nullptr) return;
  // The tab recorded as shown decides; the state's tab is used only while none has been recorded.
  const std::size_t tab = shown_panel_.value_or(sidebar_index());
  // Dropped before the builder runs, so that a sync arriving during the build cannot call the old
  // panel's function, which may refer to widgets about to be replaced.
  panel_sync_ = {};
  SidePanelContent content;
  // An empty builder tests false, so a tab for which none was registered gets the message rows
  // below.
  if (const PanelBuilder& builder = panel_builders_[tab]) {
    content = builder(*this, panel_facts());
  } else {
    // A tab whose panel is not built into this window: its name and where its settings are.
    const SidebarTabInfo& info = kSidebarTabs[tab];
    content.rows = {
        panel_header(QString::fromUtf8(info.label.data(), static_cast<int>(info.label.size())), {}),
        panel_message_box({project_path_ ? QString("These settings are not available in this version.")
                                         : QString("Open a recording to edit its settings.")})};
  }
  panel_sync_ = std::move(content.sync);
  panel_frame_->set_rows(content.rows, scroll == ScrollPanel::ToTop);
}

void VideoEditorWindow::install_side_panels() {
  // The order of these calls does not matter, as each builder goes into the slot of its own tab.
  set_panel_builder(SidebarTab::Drawing, build_drawing_panel);
  set_panel_builder(SidebarTab::Cursor, build_cursor_panel);
  set_panel_builder(SidebarTab::Zoom, build_zoom_panel);
  set_panel_builder(SidebarTab::Camera, build_camera_panel);
  set_panel_builder(SidebarTab::Audio, build_audio_panel);
  set_panel_builder(SidebarTab::Keyboard, build_keyboard_panel);
  set_panel_builder(SidebarTab::Subtitle, build_subtitle_panel);
  set_panel_builder(SidebarTab::Wallpaper, build_wallpaper_panel);
  set_panel_builder(SidebarTab::FirstFrame, build_first_frame_panel);
  set_panel_builder(SidebarTab::Export, build_export_panel);
}

void VideoEditorWindow::begin_slider_gesture() {
  // Needs a matching end_slider_gesture. edits_ holds the gesture; the window keeps no flag of its
  // own.
  edits_->begin_gesture();
}

void VideoEditorWindow::end_slider_gesture() {
  edits_->end_gesture();
}

void VideoEditorWindow::toggle_keyboard_sound_preview() {
  // Made on first use, so a window that never previews a sound has no player;
  // keyboard_preview_running reads the missing one as not running.
  if (!keyboard_preview_) keyboard_preview_ = std::make_unique<KeyboardSoundPreview>();
  keyboard_preview_->toggle(state().audio_style.keyboard_sound_type);
  // Lets the shown panel pick up the new running state through its sync function.
  sync_widgets();
}

bool VideoEditorWindow::keyboard_preview_running() const {
  return keyboard_preview_ && keyboard_preview_->running();
}

std::vector<CustomBackground> VideoEditorWindow::custom_backgrounds() const {
  // Returned by value, so the caller's list stays as it is when the settings change later.
  return settings_snapshot(context_.state.settings).wallpaper.custom_backgrounds;
}

render::RenderCaches& VideoEditorWindow::render_caches() const {
  // The caches belong to the application state and not to the window. They must exist when this is
  // called, as the pointer is not tested.
  return *context_.state.render_caches;
}

void VideoEditorWindow::finish_clip_drag() {
  // Ends the gesture in edits_ with the same call the sliders use.
  edits_->end_gesture();
}

void VideoEditorWindow::set_music_group_enabled(std::string_view group_key, bool enabled) {
  // All tracks of the group change within one commit_edit call. The lambda refers to this method's
  // arguments, so it must have run by the time the method returns. A key that matches no track
  // changes nothing, yet the commit is still made.
  edits_->commit_edit([&](VideoEditorState& s) {
    for (MusicTrack& track : s.music_tracks) {
      if (track.group_key() == group_key) track.enabled = enabled;
    }
  });
}

}  // namespace kestrova
