// The editor window: opening, construction, zoom, layout, backgrounds and overlays.
#include "app/windows/editor/editor_window.h"

#include "app/windows/editor/editor_window_internal.h"

namespace kestrova {
namespace {

// The one key under which create reads the remembered size and under which create and the resize
// timer store it. Changing the string leaves sizes stored under the old one unread.
constexpr std::string_view kWindowKey = "screenshot-editor";

}  // namespace

namespace editor_window_detail {

// Runs `work` on a background thread, redraws there the scaled copies taken from the raster
// `before`, then lands the result on the UI thread. The copies are collected while the capture
// list is built, still on the calling thread, so the job never reads the live ScaledCopies. An
// empty `area` repaints the whole canvas.
void run_canvas_job(QWidget* canvas, ScaledCopies& copies, std::uint64_t before,
                    std::move_only_function<PreviewPainter::Aside()> work, QRectF area,
                    QRect (*repaint_rect)(QWidget&, const QRectF&)) {
  // Only the UI thread reads the pointers: the canvas, and the copies it owns, may be deleted while the job
  // runs.
  run_in_background([canvas = QPointer<QWidget>(canvas), copies = &copies, shown = copies.copies_of(before),
                     before, work = std::move(work), area, repaint_rect]() mutable {
    // Nobody waits for it: the stroke shows live meanwhile, and the frames must not wait for its CPU.
    platform::lower_current_thread_priority();
    PreviewPainter::Aside made = work();
    std::vector<ScaledCopies::Copy> redrawn;
    if (made.after.image) {
      for (const ScaledCopies::Copy& c : shown)
        if (auto r = ScaledCopies::redrawn(c, made.after, made.changed)) redrawn.push_back(std::move(*r));
    }
    // Gives up the job's hold on the old copies before the landing is posted, so they are not
    // still held here while the UI thread replaces them.
    shown.clear();
    post_to_main_thread([canvas = std::move(canvas), copies, before, land = std::move(made.land),
                         redrawn = std::move(redrawn), area, repaint_rect]() mutable {
      PreviewPainter::Leftovers leftovers;
      // Landing comes before the canvas check, so what it leaves over is handed to a background
      // job even when the canvas has gone.
      const bool landed = land(leftovers);
      // The replaced raster's buffers (33 MB each at 4K) are freed off the UI thread.
      if (!leftovers.empty()) run_in_background([leftovers = std::move(leftovers)] {});
      // This check also guards `copies`, a plain pointer into the canvas: it may be followed only
      // once the canvas is known to exist.
      if (canvas == nullptr) return;
      // A result that did not land leaves the copies as they are, since the redrawn ones belong to
      // a raster that was not taken up.
      if (landed) copies->replace(before, std::move(redrawn));
      if (area.isEmpty())
        canvas->update();
      else
        canvas->update(repaint_rect(*canvas, area));
    });
  });
}

}  // namespace editor_window_detail

namespace {

void notify_unopened(AppContext& context, const render::ImageDecodeError& error) {
  if (!context.notifier) return;
  show_notification_owned(*context.notifier, "Unable to Open Screenshot",
                          fmt::format("The image could not be loaded: {}", error.message));
}

}  // namespace

// Opens a window on a picture that is already decoded. A failed decode is reported through the
// notifier and gives nullptr, so callers must check the result.
EditorWindow* EditorWindow::open(AppContext& context, std::string path,
                                 std::expected<EditorImage, render::ImageDecodeError> image,
                                 std::optional<PersistedEditorState> restore, OpenedPicture picture) {
  KESTROVA_CHECK_UI_THREAD();
  if (!image) {
    notify_unopened(context, image.error());
    return nullptr;
  }
  return create(context, std::move(path), std::move(*image), std::move(restore), picture);
}

// Opens the window before its picture is decoded, with an empty image that carries only the size.
// hand_in_picture must follow to supply the pixels or the error.
EditorWindow* EditorWindow::open_pending(AppContext& context, std::string path, std::uint32_t width,
                                         std::uint32_t height, std::optional<PersistedEditorState> restore) {
  KESTROVA_CHECK_UI_THREAD();
  // The picture's size fits and sizes the window; no pixels are read until the picture is handed in.
  EditorImage placeholder;
  placeholder.width = width, placeholder.height = height;
  placeholder.pixels = {std::make_shared<render::RgbaImage>(), render::new_display_image_id()};
  EditorWindow* window = create(context, std::move(path), std::move(placeholder), std::move(restore));
  if (window != nullptr) window->picture_pending_ = true;
  return window;
}

// Completes open_pending. The pending flag is cleared on the first call, so a second picture is
// refused with false. A decode error also returns false, but closes the window, which
// WA_DeleteOnClose then deletes.
bool EditorWindow::hand_in_picture(std::expected<EditorImage, render::ImageDecodeError> image,
                                   std::optional<ScaledCopies::Copy> copy) {
  KESTROVA_CHECK_UI_THREAD();
  if (!picture_pending_) return false;
  picture_pending_ = false;
  hear_place_ = nullptr;
  if (copy) canvas_->adopt_copy(std::move(*copy));
  if (!image) {
    notify_unopened(context_, image.error());
    // Nothing was edited without a picture: the close writes nothing back.
    hide();
    close();
    return false;
  }
  // The view must own the picture before a stage raster is scheduled from it; render comes last to
  // fit the stage and size the canvas.
  view_->hand_in_file_image(std::move(*image));
  view_->schedule_stage_raster();
  view_->refresh_canvas();
  render();
  return true;
}

// Shared by both ways of opening: picks a screen, works out the window size, builds the state and
// creates the window. Without any screen it still opens, with no work area to fit, a scale of 1
// and no centring.
EditorWindow* EditorWindow::create(AppContext& context, std::string path, EditorImage image,
                                   std::optional<PersistedEditorState> restore, OpenedPicture picture) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr && !QGuiApplication::screens().empty()) screen = QGuiApplication::screens().front();
  std::optional<QSizeF> work;
  if (screen != nullptr) work = display_work_area(*screen).size();
  std::optional<WindowSize> remembered;
  if (context.window_sizes) remembered = context.window_sizes->window_size_for(kWindowKey);
  // A cropped document shows only its crop of the file.
  std::optional<ImageCrop> crop;
  // The crop applies only when the picture is the whole file; otherwise the image's own size is
  // used. A 4000 × 3000 file with a valid 1000 × 500 crop is thus sized as 1000 × 500.
  if (restore && restore->crop && picture == OpenedPicture::WholeFile)
    crop = fit_crop(*restore->crop, image.width, image.height);
  // Has to be computed before the state is filled below, because that moves `image` and `restore`
  // away.
  const EditorWindowSize size =
      editor_window_size(static_cast<float>(crop ? crop->width : image.width),
                         static_cast<float>(crop ? crop->height : image.height), work, remembered);

  EditorOpenState state;
  state.source_path = std::move(path);
  state.image = std::move(image);
  state.document = std::move(restore).value_or(PersistedEditorState{});
  state.picture = picture;
  state.preferences = settings_snapshot(context.state.settings).editor;
  state.window_scale = screen != nullptr ? display_scale_factor(*screen) : 1.0;
  auto* window = new EditorWindow(context, std::move(state));

  QRectF bounds(0, 0, size.width, size.height);
  // Centres on the full screen geometry, although the size was worked out from the work area. On a
  // 1920 × 1080 screen at the origin, a 1200 × 800 window lands at 360, 140.
  if (screen != nullptr) bounds.moveCenter(QRectF(screen->geometry()).center());
  window->setMinimumSize(static_cast<int>(size.min_width), static_cast<int>(size.min_height));
  apply_window_options(*window, app_window_options(bounds, screen));
  if (context.window_sizes) {
    // The opening size is stored at once, so it is remembered even if the user never resizes the
    // window.
    run_in_background([sizes = context.window_sizes, size] {
      sizes->store_window_size(kWindowKey, size.width, size.height);
    });
  }
  return window;
}

EditorWindow::EditorWindow(AppContext& context, EditorOpenState state) : QWidget(nullptr), context_(context) {
  // The window has no parent, so closing it is what frees it. Background jobs therefore hold it
  // through a QPointer and test that on the UI thread before use.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("editor-window");
  const ThemePalette palette = current_theme_palette();
  QPalette colors = this->palette();
  colors.setColor(QPalette::Window, palette[0]);
  colors.setColor(QPalette::WindowText, palette[1]);
  setPalette(colors);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);

  // The order matters: the later steps put their widgets into canvas_area_, which build_chrome
  // creates, and the callbacks they install work on the view that bind_view makes.
  bind_view(std::move(state));
  build_chrome(palette[0]);
  build_stage(palette[0]);
  build_zoom_control();
  build_edge_targets();

  pending_keys_timer_.setSingleShot(true);
  connect(&pending_keys_timer_, &QTimer::timeout, this, [this] { expire_key_sequence(); });
  size_timer_.setSingleShot(true);
  // Each start begins the 250 ms again, so a quick run of restarts ends in a single store.
  size_timer_.setInterval(250);
  connect(&size_timer_, &QTimer::timeout, this, [this] {
    // Maximized and full-screen sizes are not stored, which keeps the last ordinary size for the
    // next opening. Width and height are read here, on the UI thread, before the job starts.
    if (isMaximized() || isFullScreen() || !context_.window_sizes) return;
    run_in_background([sizes = context_.window_sizes, w = static_cast<float>(width()),
                       h = static_cast<float>(height())] { sizes->store_window_size(kWindowKey, w, h); });
  });
  qApp->installEventFilter(this);  // Ctrl is watched wherever the focus is inside the window
  follow_tool_cursor();
}

// Gives the view its outside world: the delayed save of the document, the background loader and
// the stage raster jobs. The view itself decides when to use them; the threads, the timer and the
// window's lifetime are handled here.
void EditorWindow::bind_view(EditorOpenState state) {
  std::shared_ptr<HistoryStore> history = history_store_for(config_dir());
  persist_timer_.setSingleShot(true);
  EditorPersistSteps steps{
      .schedule =
          [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            // Drops the callback of the previous schedule. Without this each schedule would add a
            // connection, and one timeout would fire all the earlier callbacks too.
            persist_timer_.disconnect();
            QObject::connect(&persist_timer_, &QTimer::timeout, this, [fire = std::move(fire)] { fire(); });
            persist_timer_.start(delay);
          },
      .cancel = [this] { persist_timer_.stop(); },
      .write =
          [this, history](std::string source_path, PersistedEditorState doc, std::uint64_t generation,
                          std::shared_ptr<const std::atomic<bool>> cancelled,
                          std::function<void(EditorPersistResult)> done) {
            // Fetched on the UI thread and carried into the job, which compares its own generation
            // with it and must not reach into view_.
            auto latest = view_->persistence().persist_generation;
            // Counted until the job is over (or dropped), so that quitting waits for a document closed
            // just before.
            pending_editor_writes().begin();
            // A shared_ptr built from nullptr with a deleter still runs that deleter when its last
            // owner goes. The end() therefore matches the begin() whether the job writes, returns
            // early or is destroyed without running.
            std::shared_ptr<void> counted(nullptr, [](void*) { pending_editor_writes().end(); });
            // The close's write outlives the window: its answer goes nowhere then.
            QPointer<EditorWindow> self(this);
            run_in_background([self, history, latest, cancelled, generation, counted = std::move(counted),
                               source_path = std::move(source_path), doc = std::move(doc),
                               done = std::move(done)]() mutable {
              // A cancelled write leaves without calling `done`; the count is released when the
              // closure is destroyed.
              if (cancelled->load()) return;
              const EditorPersistResult result =
                  persist_editor_state(*history, source_path, doc, generation, *latest);
              // Ends the count as soon as the write is finished, so that waiting for pending
              // writes does not depend on the UI thread having delivered the answer.
              counted.reset();
              post_to_main_thread([self, done = std::move(done), result] {
                if (self) done(result);
              });
            });
          },
  };
  view_ = std::make_unique<EditorView>(std::move(state), std::move(steps));
  // The direct form of the same save: it writes on the calling thread and returns the result, with
  // no timer, pending count or cancel flag. It is set after the view is made because it needs the
  // view's generation counter.
  view_->persistence().persist_editor_state = [history, latest = view_->persistence().persist_generation](
                                                  const std::string& path, const PersistedEditorState& doc,
                                                  std::uint64_t generation) {
    return persist_editor_state(*history, path, doc, generation, *latest);
  };
  view_->set_background_loader([this](BackgroundSource source) { load_background(std::move(source)); });
  view_->on_stage_raster = [this] {
    // The view can report a raster before build_stage has created the canvas, hence the null test.
    if (canvas_ != nullptr) canvas_->update();
  };
  // The first argument runs a job in the background and brings its result back; the other two do
  // the drawing. Those capture the caches and not the window, so a job still running after the
  // close touches none of its members.
  view_->bind_stage_raster(
      [this](std::function<StageRasterResult()> job, std::function<void(StageRasterResult)> done) {
        // The window may close while the job runs: the result goes back only to a window that still exists.
        run_in_background(
            [self = QPointer<EditorWindow>(this), job = std::move(job), done = std::move(done)]() mutable {
              StageRasterResult result = job();
              post_to_main_thread([self, done = std::move(done), result = std::move(result)]() mutable {
                if (self) done(std::move(result));
              });
            });
      },
      [caches = context_.state.render_caches, stage = view_->stage_caches()](
          const StageRasterRequest& r, const std::atomic<bool>& superseded) {
        return render_stage_raster(*caches, stage.get(), r, &superseded);
      },
      [caches = context_.state.render_caches](const StageRasterRequest& r, std::uint32_t w, std::uint32_t h) {
        return render_stage_background(*caches, r, w, h);
      });
}

// Stacks the title bar over a body row that holds the wallpaper sheet and then the canvas area.
// The canvas area has the row's only stretch, so it takes the width the sheet leaves.
void EditorWindow::build_chrome(const QColor& background) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title_bar = new TitleBar("editor-title-drag", background, this);
  title_bar->setObjectName("editor-title-bar");
  toolbar_ = new EditorToolbar(title_bar);
  toolbar_->on_event = [this](const EditorOptionEvent& event) { handle_option_event(event); };
  toolbar_->on_action = [this](ToolbarAction action) { run_toolbar_command(static_cast<int>(action)); };
  title_bar->add_leading(toolbar_);
  column->addWidget(title_bar);
  auto* body = new QWidget(this);
  body->setObjectName("editor-body");
  column->addWidget(body, 1);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sheet_ = new WallpaperSheet(
      context_.state.render_caches, [this](const EditorOptionEvent& event) { handle_option_event(event); },
      body);
  sheet_->preset_name_typed = [this](std::string typed) {
    // Typing counts only while the sheet state holds a preset name; a late signal must not bring a
    // dismissed one back.
    if (!sheet_state_.preset_name) return;
    sheet_state_.preset_name = std::move(typed);
    refresh_sheet();
  };
  row->addWidget(sheet_);
  canvas_area_ = new QWidget(body);
  canvas_area_->setObjectName("canvas-area");
  canvas_area_->setCursor(Qt::ArrowCursor);
  row->addWidget(canvas_area_, 1);
}

void EditorWindow::build_stage(const QColor& background) {
  stage_ = new QScrollArea(canvas_area_);
  stage_->setObjectName("editor-stage");
  stage_->setFrameShape(QFrame::NoFrame);
  stage_->setAlignment(Qt::AlignCenter);
  // The canvas keeps the fixed size that layout_canvas gives it: when smaller than the viewport it
  // is centred, when larger it scrolls.
  stage_->setWidgetResizable(false);
  QPalette stage_colors = stage_->palette();
  stage_colors.setColor(QPalette::Window, background);
  stage_->setPalette(stage_colors);
  stage_->viewport()->setPalette(stage_colors);
  stage_->viewport()->setAutoFillBackground(true);
  scrollbar("editor-stage", *stage_, ScrollAxes::Both);
  canvas_ = new EditorCanvas(*this, nullptr);
  // The scroll area takes ownership of the canvas, which is why it was created without a parent.
  stage_->setWidget(canvas_);
  text_box_ = new InlineTextInput(canvas_);
  text_box_->hide();
  text_box_->on_change = [this](const std::string& typed) {
    // Typed text goes straight into the annotation in progress, so the canvas shows it live; if
    // that is missing or not a text, only the repaint happens.
    if (auto* text = view_->in_progress ? view_->in_progress->as<Annotation::Text>() : nullptr)
      text->text = typed;
    view_->refresh_canvas();
    canvas_->update();
  };
  text_box_->on_submit = [this] {
    commit_text_edit(*view_);
    sync_text_box();
    // Focus returns to the window, so that the next keys reach it and not the hidden text box.
    setFocus(Qt::OtherFocusReason);
    canvas_->update();
  };
  text_box_->on_cancel = [this] {
    // Tested before inline_text is reset, so that a cancel discards the annotation only when it
    // belongs to an open text edit.
    if (view_->inline_text) view_->in_progress.reset();
    view_->inline_text.reset();
    view_->refresh_canvas();
    sync_text_box();
    setFocus(Qt::OtherFocusReason);
    canvas_->update();
  };
  stage_->viewport()->installEventFilter(this);
  canvas_->installEventFilter(this);
  // Hover moves too: the crop overlay's cursors follow the pointer.
  stage_->viewport()->setMouseTracking(true);
  canvas_->setMouseTracking(true);
}

void EditorWindow::build_zoom_control() {
  zoom_control_ = new QWidget(canvas_area_);
  zoom_control_->setObjectName("zoom-control");
  auto* zoom_row = new QHBoxLayout(zoom_control_);
  zoom_row->setContentsMargins(4, 4, 4, 4);
  zoom_row->setSpacing(2);
  auto* out = new EditorButton("zoom-out", "minus", QSize(28, 28), zoom_control_);
  out->setToolTip("Zoom Out");
  auto* reset = new EditorButton("zoom-reset", "", QSize(56, 28), zoom_control_);
  reset->setToolTip("Reset Zoom");
  auto* in = new EditorButton("zoom-in", "plus", QSize(28, 28), zoom_control_);
  in->setToolTip("Zoom In");
  zoom_row->addWidget(out);
  zoom_row->addWidget(reset);
  zoom_row->addWidget(in);
  zoom_out_ = out, zoom_reset_ = reset, zoom_in_ = in;
  connect(out, &QAbstractButton::clicked, this, [this] { set_zoom(view_->zoom() - 0.1F); });
  connect(reset, &QAbstractButton::clicked, this, [this] { set_zoom(1.0F); });
  connect(in, &QAbstractButton::clicked, this, [this] { set_zoom(view_->zoom() + 0.1F); });
  zoom_control_->installEventFilter(this);
  canvas_area_->installEventFilter(this);
  canvas_area_->setAcceptDrops(true);
  drop_highlight_ = new QWidget(canvas_area_);
  drop_highlight_->setObjectName("drop-highlight");
  // Mouse events pass through the highlight to the widgets under it.
  drop_highlight_->setAttribute(Qt::WA_TransparentForMouseEvents);
  drop_highlight_->hide();
  drop_highlight_->installEventFilter(this);
}

// Builds one hidden strip with a capture button for each side. The order top, bottom, left, right
// is shared by kSides, kEdges and the rectangles in place_overlays, which are matched by index;
// change one and the others must follow.
void EditorWindow::build_edge_targets() {
  constexpr std::array<const char*, 4> kSides{"top", "bottom", "left", "right"};
  constexpr std::array<LayerEdge, 4> kEdges{LayerEdge::Top, LayerEdge::Bottom, LayerEdge::Left,
                                            LayerEdge::Right};
  for (std::size_t i = 0; i < kSides.size(); ++i) {
    auto* strip = new QWidget(canvas_area_);
    strip->setObjectName(QString("capture-edge-strip-%1").arg(kSides[i]));
    auto* button =
        new EditorButton(fmt::format("capture-edge-{}", kSides[i]).c_str(), "camera", QSize(24, 24), strip);
    button->round = true;
    button->rest_opacity = 0.4F;
    button->setToolTip(QString("Capture and attach at the %1 edge").arg(kSides[i]));
    connect(button, &QAbstractButton::clicked, this,
            [this, edge = kEdges[i]] { start_capture_and_attach(edge); });
    auto* center = new QHBoxLayout(strip);
    center->setContentsMargins(0, 0, 0, 0);
    center->addWidget(button, 0, Qt::AlignCenter);
    strip->hide();
    edge_targets_[i] = strip;
  }
}

EditorWindow::~EditorWindow() {
  // Done in the destructor's body, before the members are destroyed, so that events sent through
  // the application during teardown no longer reach this window's filter.
  qApp->removeEventFilter(this);
}

// Changes the zoom without fitting the stage again, unlike render. When the view reports no
// change, the layout and repaint are skipped.
void EditorWindow::set_zoom(float zoom) {
  if (!view_->set_editor_zoom(zoom)) return;
  view_->refresh_canvas();
  layout_canvas();
}

void EditorWindow::render() {
  // The fit's width is the whole body, sheet and canvas: the fit takes the sheet off itself, whether or not
  // the sheet has been laid out or slid in yet.
  const QSize viewport(canvas_area_->parentWidget()->width(), canvas_area_->height());
  view_->update_for_render(static_cast<float>(viewport.width()), static_cast<float>(viewport.height()),
                           devicePixelRatioF());
  layout_canvas();
}

void EditorWindow::layout_canvas() {
  const EditorCanvas::Layout l = canvas_->layout();
  // Rounded up so that a fractional content size is not cut off, and at least 1 pixel: 812.2 wide
  // gives 813, and empty content gives 1.
  canvas_->setFixedSize(std::max(1, static_cast<int>(std::ceil(l.content.width()))),
                        std::max(1, static_cast<int>(std::ceil(l.content.height()))));
  const float z = view_->zoom();
  zoom_out_->setEnabled(z > kMinZoom);
  zoom_in_->setEnabled(z < kMaxZoom);
  // Rounding hides the inexact 0.1F steps: a zoom of 1.1F reads 110%.
  zoom_reset_->setText(QString("%1%").arg(std::lround(z * 100)));
  render_toolbar();
  canvas_->update();
  zoom_control_->update();
  sync_text_box();  // the box follows the zoom and the layout
}

// Resolves the source to loadable text on the UI thread, decodes it in the background and hands
// the image to the view. `source` itself goes back unchanged, with the id it came with, and not
// the resolved text.
void EditorWindow::load_background(BackgroundSource source) {
  std::string text = source.text;
  if (source.kind == BackgroundSource::Kind::Picture) {
    // A custom background's id names its picture; any other text is a data URL or a path itself.
    for (const CustomBackground& b :
         settings_snapshot(context_.state.settings).wallpaper.custom_backgrounds) {
      const auto* picture = std::get_if<ImageBackgroundData>(&b.data);
      if (picture != nullptr && b.id == text) {
        text = picture->image_url;
        break;
      }
    }
  }
  run_in_background([self = QPointer<EditorWindow>(this), caches = context_.state.render_caches,
                     source = std::move(source), text = std::move(text)]() mutable {
    std::optional<render::DisplayImage> image;
    if (source.kind == BackgroundSource::Kind::Artwork) {
      // Artworks are drawn on an 800 × 600 sheet and cover the composition like pictures.
      image = render_wallpaper_svg_cached(caches->wallpaper_svgs, text, 300);
    } else if (auto pixmap = render::decode_image_cached(caches->images, text)) {
      render::DisplayImage shown = render::demultiply_rgba_to_bgra_parallel(*pixmap);
      if (shown.image) image = std::move(shown);
    }
    // Cut to 80 characters because the text may be a whole data URL.
    if (!image) fmt::print(stderr, "[editor] could not load the background {}\n", source.text.substr(0, 80));
    post_to_main_thread([self, source = std::move(source), image = std::move(image)]() mutable {
      if (!self) return;
      // Called after a failure too, with an empty image, so the view learns that the load has
      // ended.
      self->view_->background_loaded(source, std::move(image));
      self->canvas_->update();
    });
  });
}

void EditorWindow::refresh_zoom_backdrop() {
  // The control lives inside the canvas area, so its rectangle is mapped to window coordinates
  // first. It is repainted only when the view reports a changed backdrop.
  const QRectF control(QPointF(zoom_control_->mapTo(this, QPoint(0, 0))), QSizeF(zoom_control_->size()));
  if (view_->update_zoom_backdrop(control, image_bounds_)) zoom_control_->update();
}

// Hides the editor, asks for a capture and leaves the rest to the two callbacks, which bring the
// window back and add the captured image at the chosen edge. Both test `self`, since the window
// may be gone by the time they run.
void EditorWindow::start_capture_and_attach(LayerEdge edge) {
  if (!context_.services.request_editor_attach) return;
  view_->capture_mode = false;
  QPointer<EditorWindow> self(this);
  EditorAttachTarget target{
      .show_again =
          [self] {
            if (!self) return;
            set_native_window_visible(self->windowHandle(), WindowVisibility::Shown);
            self->activateWindow();
            note_front_window(*self);
          },
      .add_image_layer =
          [self](const std::string& url, double width, double height, std::uint8_t code) {
            // The edge travels through the request as a plain number, so it is checked to be 1 to
            // 4 before it is cast back. False tells the caller that no layer was added.
            if (!self || code < 1 || code > 4) return false;
            self->view_->add_image_layer(url, width, height, static_cast<LayerEdge>(code));
            self->render();
            return true;
          },
  };
  // Off the screen before the capture grabs it: X11 cannot leave a window out of a grab.
  set_native_window_visible(windowHandle(), WindowVisibility::Hidden);
  const auto code = static_cast<std::uint8_t>(edge);
  if (!context_.services.request_editor_attach(context_, code, std::move(target))) {
    // Another editor's request is pending: this click does nothing.
    set_native_window_visible(windowHandle(), WindowVisibility::Shown);
  }
  // capture_mode was cleared above, so the strips' visibility is asked for again.
  place_overlays();
}

// Places the canvas area's children by hand, as no layout holds them. Raising the zoom control and
// then the strips keeps both above the stage.
void EditorWindow::place_overlays() {
  const QRect area = canvas_area_->rect();
  stage_->setGeometry(area);
  zoom_control_->adjustSize();
  // The size must be settled by adjustSize first, as the position is counted back from the bottom
  // right corner. In a 1000 × 700 area a 140 × 36 control goes to 844, 648.
  zoom_control_->move(area.width() - 16 - zoom_control_->width(),
                      area.height() - 16 - zoom_control_->height());
  zoom_control_->raise();
  // The strips overlap in 32 × 32 corners, where left and right win because the loop raises them
  // last.
  const std::array<QRect, 4> strips{
      QRect(0, 0, area.width(), 32), QRect(0, area.height() - 32, area.width(), 32),
      QRect(0, 0, 32, area.height()), QRect(area.width() - 32, 0, 32, area.height())};
  for (std::size_t i = 0; i < strips.size(); ++i) {
    edge_targets_[i]->setGeometry(strips[i]);
    edge_targets_[i]->setVisible(view_->edge_targets_shown());
    edge_targets_[i]->raise();
  }
}

}  // namespace kestrova
