#include "app/windows/capture_preview/capture_preview_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>

#include <QApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "app/cloud/cloud_upload.h"
#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/render/clipboard_png.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/ui/icons.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "app/video/export_rules.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/state_file.h"
#include "app/windows/capture_preview/preview_thumbnails.h"
#include "app/windows/video_editor/export_job.h"
#include "common/sync/thread_check.h"
#include "platform/fs/read_regular_file.h"
#include "platform/media/media_module.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr auto kEntrance = 150ms;
constexpr auto kLeave = 100ms;
constexpr auto kReslot = 120ms;
constexpr auto kBusyRecheck = 250ms;
constexpr auto kHoverFade = 200ms;
constexpr auto kFramePeriod = 125ms;

double seconds(PreviewClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

float presence(const PreviewCard& card, PreviewClock::time_point now) {
  if (card.shown()) {
    const double t = std::clamp(seconds(now - card.created_at) / seconds(kEntrance), 0.0, 1.0);
    return static_cast<float>(1 - (1 - t) * (1 - t));
  }
  const double t = std::clamp(seconds(now - card.leave_started) / seconds(kLeave), 0.0, 1.0);
  return static_cast<float>(card.leave_opacity * (1 - t) * (1 - t));
}

std::optional<WallpaperPreset> default_preset(const SettingsConfig& settings) {
  if (!settings.wallpaper.default_preset_id) return std::nullopt;
  for (const WallpaperPreset& p : settings.wallpaper.presets)
    if (p.id == *settings.wallpaper.default_preset_id) return p;
  return std::nullopt;
}

// One thumbnail decode at a time for the whole process: a FIFO of continuations run on the main thread.
struct ThumbnailGate {
  bool busy = false;
  std::deque<std::function<void()>> waiting;
};
ThumbnailGate& thumbnail_gate() {
  static ThumbnailGate gate;
  return gate;
}
void acquire_thumbnail_gate(std::function<void()> then) {
  ThumbnailGate& gate = thumbnail_gate();
  if (!gate.busy) {
    gate.busy = true;
    then();
  } else {
    gate.waiting.push_back(std::move(then));
  }
}
void release_thumbnail_gate() {
  ThumbnailGate& gate = thumbnail_gate();
  if (gate.waiting.empty()) {
    gate.busy = false;
    return;
  }
  auto next = std::move(gate.waiting.front());
  gate.waiting.pop_front();
  post_to_main_thread(std::move(next));
}

std::vector<PreviewDisplay> preview_displays() {
  std::vector<PreviewDisplay> out;
  for (QScreen* screen : QGuiApplication::screens())
    out.push_back({display_work_area(*screen), stable_display_id(*screen),
                   screen->geometry().topLeft() == QPoint(0, 0)});
  return out;
}

// The preview made ahead of its first card. The registry counts a hidden window as gone, so until it is
// mapped it is found here; it is freed at quit, which closes only the windows on screen.
QPointer<CapturePreviewWindow>& unmapped_preview() {
  static QPointer<CapturePreviewWindow> preview;
  return preview;
}

CapturePreviewWindow* open_preview(AppContext& context) {
  QWidget* existing = context.windows.get(WindowKind::CapturePreview);
  if (existing == nullptr) {
    QPointer<CapturePreviewWindow>& waiting = unmapped_preview();
    if (!waiting || waiting->isVisible() || !waiting->idle()) return nullptr;
    context.windows.insert(WindowKind::CapturePreview, waiting.data());
    return waiting.data();
  }
  if (auto* preview = dynamic_cast<CapturePreviewWindow*>(existing)) return preview;
  context.windows.take(WindowKind::CapturePreview);
  return nullptr;
}

// A registered, unmapped preview without cards.
CapturePreviewWindow* new_preview(AppContext& context) {
  auto* preview = new CapturePreviewWindow(context, {});
  apply_window_options(*preview,
                       popup_window_options(QRectF(0, 0, kPreviewWindowWidth, kPreviewWindowHeight), nullptr,
                                            {.focus = false, .show = false, .movable = false}));
  preview->setWindowTitle("Kestrova capture preview");
  context.windows.insert(WindowKind::CapturePreview, preview);
  QPointer<CapturePreviewWindow>& waiting = unmapped_preview();
  if (waiting && waiting != preview && !waiting->isVisible()) delete waiting.data();
  waiting = preview;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                   [kept = QPointer<CapturePreviewWindow>(preview)] {
                     if (kept && !kept->isVisible()) delete kept.data();
                   });
  return preview;
}

std::atomic<std::uint64_t> card_counter{1};

}  // namespace

std::uint64_t next_preview_card_id() {
  return card_counter.fetch_add(1);
}

double recording_frame_position(bool first, double elapsed_seconds, double duration_secs) {
  if (first || !(duration_secs > 0) || !std::isfinite(duration_secs) || !std::isfinite(elapsed_seconds))
    return 0;
  return std::fmod(std::max(elapsed_seconds, 0.0), duration_secs);
}

std::vector<CardButtonState> card_buttons(const PreviewCard& card, bool has_preset, bool other_copying) {
  const bool busy = card.busy();
  std::vector<CardButtonState> out;
  const bool exporting = card.is_video && card.transferring;
  if (!card.is_video) {
    out.push_back({CardButton::Copy, !busy && !other_copying});
    if (has_preset) out.push_back({CardButton::Polish, !busy && !other_copying});
  } else if (exporting) {
    out.push_back({CardButton::Exporting, false});
    out.push_back({CardButton::CancelExport, true});
  } else {
    out.push_back({CardButton::CopyRecording, !busy});
  }
  if (!exporting) out.push_back({CardButton::Edit, !busy});
  out.push_back({CardButton::ShowInFolder, !card.deleting});
  if (!card.is_video) out.push_back({CardButton::Upload, !busy});
  out.push_back({CardButton::Delete, !busy});
  out.push_back({CardButton::Close, !busy || (card.saving && !card.transferring && !card.deleting &&
                                              !card.copying && !card.copied_at)});
  return out;
}

std::string card_button_label(CardButton button, const PreviewCard& card) {
  switch (button) {
    case CardButton::Copy:
      return card.copying ? "Copying…" : "Copy";
    case CardButton::Polish:
      return "Polish";
    case CardButton::Edit:
      return "Edit";
    case CardButton::ShowInFolder:
      return "Show in Folder";
    case CardButton::Upload:
      return card.transferring ? "Uploading…" : "Upload to Cloud";
    case CardButton::Delete:
      return card.deleting ? "Deleting…" : card.is_video ? "Delete recording" : "Delete screenshot";
    case CardButton::Close:
      return "Close preview";
    case CardButton::CopyRecording:
      return "Copy";
    case CardButton::Exporting:
      return "Exporting...";
    case CardButton::CancelExport:
      return "Cancel";
  }
  return {};
}

std::string card_button_tooltip(CardButton button, const PreviewCard& card, const std::string& preset_name) {
  switch (button) {
    case CardButton::Polish:
      return "Copy with \"" + preset_name + "\"";
    case CardButton::Edit:
      return {};
    case CardButton::Upload:
      return "Upload to Cloud";
    default:
      return card_button_label(button, card);
  }
}

CapturePreviewWindow::CapturePreviewWindow(AppContext& context, std::vector<PreviewCard> cards)
    : context_(context),
      cards_(std::move(cards)),
      tooltip_(new_native_tooltip_state(make_x11_tooltip_backend())) {
  setAttribute(Qt::WA_DeleteOnClose);
  setMouseTracking(true);
  setWindowTitle("Kestrova capture preview");
  animation_ = new QTimer(this);
  animation_->setInterval(16);
  connect(animation_, &QTimer::timeout, this, [this] { tick(); });
  for (QScreen* screen : QGuiApplication::screens()) {
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { reposition(); });
    connect(screen, &QScreen::geometryChanged, this, [this] { reposition(); });
  }
  connect(qApp, &QGuiApplication::screenAdded, this, [this] { reposition(); });
  connect(qApp, &QGuiApplication::screenRemoved, this,
          [this] { QTimer::singleShot(0, this, [this] { reposition(); }); });
}

CapturePreviewWindow::~CapturePreviewWindow() = default;

PreviewCorner CapturePreviewWindow::corner() const {
  return preview_corner(settings_snapshot(context_.state.settings).preview.corner);
}

std::size_t CapturePreviewWindow::shown_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(cards_, &PreviewCard::shown));
}

bool CapturePreviewWindow::has_default_preset() const {
  return default_preset(settings_snapshot(context_.state.settings)).has_value();
}

PreviewCard* CapturePreviewWindow::find_card(std::uint64_t id) {
  auto it = std::ranges::find(cards_, id, &PreviewCard::id);
  return it == cards_.end() ? nullptr : &*it;
}

void CapturePreviewWindow::reposition() {
  KESTROVA_CHECK_UI_THREAD();
  const PreviewConfig config = settings_snapshot(context_.state.settings).preview;
  const PreviewBounds bounds =
      preview_window_bounds(preview_displays(), config.display_id, preview_corner(config.corner));
  setFixedSize(kPreviewWindowWidth, kPreviewWindowHeight);
  place_window_dpi_aware(*this, QRectF(bounds.rect));
  reslot(PreviewClock::now());
  apply_region();
  update();
}

void CapturePreviewWindow::apply_region() {
  QRegion region;
  for (const PreviewRegionRow& row : preview_region_rows(shown_count(), corner(), 1.0)) {
    QPainterPath path;
    path.addRoundedRect(QRectF(row.rect), row.radius, row.radius);
    region += QRegion(path.toFillPolygon().toPolygon());
  }
  // An empty mask would make the whole window clickable; a window without cards is not mapped anyway.
  if (!region.isEmpty()) setMask(region);
}

void CapturePreviewWindow::present() {
  if (presented_ || cards_.empty()) return;
  reposition();
  show_window_uncloaked(*this, false);
  if (!isVisible()) {
    show_notification(*context_.notifier, "Preview unavailable",
                      cards_.size() == 1 ? "The screenshot was saved, but its preview could not be opened."
                                         : "The saved previews could not be opened.");
    context_.windows.take(WindowKind::CapturePreview);
    close();
    return;
  }
  presented_ = true;
  context_.trace.line("preview", "presented");
  for (const PreviewCard& card : cards_)
    if (card.shown() && !card.thumbnail_pending) schedule_auto_dismiss(card.id);
  animation_->start();
}

void CapturePreviewWindow::reslot(PreviewClock::time_point now) {
  const PreviewCorner c = corner();
  std::size_t i = 0;
  for (PreviewCard& card : cards_) {
    if (!card.shown()) continue;
    const float target = preview_slot_top(preview_card_slot(i++, c));
    const float current = card.top.value_or(target);
    card.top = current;
    if (std::abs(current - target) >= 1.1920929e-7f) {
      card.slide_from = current, card.slide_to = target, card.slide_started = now;
    }
  }
}

void CapturePreviewWindow::add_card(PreviewCard card) {
  KESTROVA_CHECK_UI_THREAD();
  if (shown_count() >= kPreviewSlots) {
    auto oldest = std::ranges::find_if(cards_, &PreviewCard::shown);
    if (oldest != cards_.end()) dismiss_card(oldest->id, 0);
  }
  cards_.push_back(std::move(card));
  reposition();
  if (!presented_) {
    QTimer::singleShot(0, this, [this] { present(); });
  }
  animation_->start();
  update();
}

void CapturePreviewWindow::dismiss_card(std::uint64_t id, std::uint32_t reason) {
  KESTROVA_CHECK_UI_THREAD();
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown()) return;
  const auto now = PreviewClock::now();
  card->thumbnail_pending = false;
  ++card->thumbnail_request;
  if (!card->top) {
    std::size_t before = 0;
    for (const PreviewCard& c : cards_) {
      if (&c == card) break;
      if (c.shown()) ++before;
    }
    card->top = preview_slot_top(preview_card_slot(before, corner()));
  }
  ++*card->generation;
  card->leave_opacity = presence(*card, now);
  card->phase = reason;
  card->leave_started = now;
  card->playback_started.reset();
  card->frame_source.reset();
  if (hovered_ == id) hovered_.reset();
  reslot(now);
  const std::uint64_t version = ++layout_version_;
  animation_->start();
  update();
  QTimer::singleShot(kLeave, this, [this, id] {
    std::erase_if(cards_, [id](const PreviewCard& c) { return c.id == id; });
    if (cards_.empty()) {
      context_.windows.take(WindowKind::CapturePreview);
      close();
      return;
    }
    update();
  });
  QTimer::singleShot(kReslot, this, [this, version] {
    if (layout_version_ == version) apply_region();
  });
}

void CapturePreviewWindow::schedule_auto_dismiss(std::uint64_t id) {
  KESTROVA_CHECK_UI_THREAD();
  const PreviewConfig config = settings_snapshot(context_.state.settings).preview;
  const auto delay = auto_dismiss_delay(config.auto_dismiss, config.auto_dismiss_seconds);
  PreviewCard* card = find_card(id);
  if (!delay || card == nullptr) return;
  const std::uint64_t g = ++*card->generation;
  const auto deadline = PreviewClock::now() + *delay;
  auto check = std::make_shared<std::function<void()>>();
  *check = [this, id, g, deadline, weak = std::weak_ptr(check)] {
    PreviewCard* c = find_card(id);
    if (c == nullptr || *c->generation != g) return;
    const auto now = PreviewClock::now();
    auto again = weak.lock();
    if (!again) return;
    if (now < deadline) {
      QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), this,
                         [again] { (*again)(); });
      return;
    }
    const bool busy = c->thumbnail_pending || c->busy() || (c->pointer_inside && underMouse());
    if (busy) {
      QTimer::singleShot(kBusyRecheck, this, [again] { (*again)(); });
      return;
    }
    dismiss_card(id, 0);
  };
  // The timer chain keeps the check alive; a newer arming makes it stale.
  QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(*delay), this, [check] { (*check)(); });
}

void CapturePreviewWindow::start_thumbnail(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr) return;
  const std::uint64_t request = card->thumbnail_request;
  const std::filesystem::path path = card->path;
  QPointer<CapturePreviewWindow> self(this);
  acquire_thumbnail_gate([self, id, request, path] {
    PreviewCard* c = self ? self->find_card(id) : nullptr;
    if (c == nullptr || !c->shown() || !c->thumbnail_pending || c->thumbnail_request != request) {
      release_thumbnail_gate();
      return;
    }
    self->context_.trace.line("preview", "thumbnail-decode");
    run_in_background([self, id, request, path] {
      auto thumbnail = std::make_shared<PreviewThumbnail>(decode_screenshot_thumbnail(path));
      post_to_main_thread([self, id, request, thumbnail] {
        release_thumbnail_gate();
        if (!self) return;
        PreviewCard* c = self->find_card(id);
        if (c == nullptr || !c->shown() || c->thumbnail_request != request) return;
        c->thumbnail = std::move(thumbnail->image);
        c->blurred_thumbnail = std::move(thumbnail->blurred);
        c->thumbnail_pending = false;
        self->context_.trace.line("preview", "thumbnail");
        self->update();
        if (self->presented_) self->schedule_auto_dismiss(id);
      });
    });
  });
}

void CapturePreviewWindow::start_playback(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->is_video) return;
  card->playback_started = PreviewClock::now();
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, video = screen_video_path(card->path)] {
    std::shared_ptr<platform::VideoDecoder> source;
    if (auto media = platform::media_functions()) source = (*media)->open_video_decoder(video);
    post_to_main_thread([self, id, source] {
      if (!self) return;
      PreviewCard* c = self->find_card(id);
      if (c == nullptr || !c->shown()) return;
      if (!source) {
        // Nothing to play: the card keeps its glyph and leaves on its timer like any other.
        c->thumbnail_pending = false;
        self->update();
        if (self->presented_) self->schedule_auto_dismiss(id);
        return;
      }
      c->frame_source = source;
      c->duration_secs = source->info().duration;
      self->request_frame(id);
    });
  });
}

void CapturePreviewWindow::request_frame(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown() || !card->playback_started || !card->frame_source ||
      card->frame_pending)
    return;
  card->frame_pending = true;
  const double elapsed = seconds(PreviewClock::now() - *card->playback_started);
  const double at = recording_frame_position(card->thumbnail.isNull(), elapsed, card->duration_secs);
  // The blurred copy, the costly part of a frame, only shows behind the buttons of an active card.
  const bool active = card->pointer_inside || card->deleting || card->transferring || card->copying;
  const ThumbnailBlur blur = active ? ThumbnailBlur::Make : ThumbnailBlur::Skip;
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, at, blur, source = card->frame_source] {
    auto frame = source->request_frame(at);
    auto thumbnail =
        std::make_shared<PreviewThumbnail>(frame ? thumbnail_of_frame(*frame, blur) : PreviewThumbnail{});
    post_to_main_thread([self, id, thumbnail] {
      if (!self) return;
      PreviewCard* c = self->find_card(id);
      if (c == nullptr) return;
      c->frame_pending = false;
      if (!c->shown() || !c->playback_started) return;
      const bool first = c->thumbnail_pending;
      if (!thumbnail->image.isNull()) {
        c->thumbnail = std::move(thumbnail->image);
        c->blurred_thumbnail = std::move(thumbnail->blurred);
      }
      c->thumbnail_pending = false;
      self->update();
      if (first && self->presented_) self->schedule_auto_dismiss(id);
      // Up to 8 frames a second, one request in flight.
      QTimer::singleShot(kFramePeriod, self.data(), [self, id] {
        if (self) self->request_frame(id);
      });
    });
  });
}

void CapturePreviewWindow::clear_saving(std::uint64_t id) {
  if (PreviewCard* card = find_card(id)) {
    card->saving = false;
    update();
  }
}

void CapturePreviewWindow::copy_card(std::uint64_t id, bool polish) {
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  std::optional<WallpaperPreset> preset;
  if (polish) {
    preset = default_preset(settings);
    if (!preset) return;
  }
  if (std::ranges::any_of(cards_, &PreviewCard::copying)) return;
  PreviewCard* card = find_card(id);
  if (card == nullptr || card->is_video || !card->shown() || card->busy()) return;
  card->copying = true;
  update();
  QPointer<CapturePreviewWindow> self(this);
  const double scale = devicePixelRatioF();
  run_in_background([self, id, path = card->path, preset, scale, caches = context_.state.render_caches] {
    auto png = std::make_shared<std::expected<std::string, std::string>>(
        prepare_clipboard_image(path, preset, scale, *caches));
    post_to_main_thread([self, id, png] {
      if (!self) return;
      PreviewCard* c = self->find_card(id);
      if (c == nullptr) return;
      c->copying = false;
      // A card pushed out meanwhile leaves the clipboard alone.
      if (!c->shown()) return;
      if (!*png) {
        show_notification_owned(*self->context_.notifier, "Copy failed", png->error());
        self->update();
        return;
      }
      write_clipboard_png(std::move(**png));
      self->context_.trace.line("preview", "copied");
      self->dismiss_card(id, 1);
    });
  });
}

void CapturePreviewWindow::open_card_in_editor(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown() || card->busy()) return;
  const bool video = card->is_video;
  const std::string path = card->path.string();
  dismiss_card(id, 1);
  if (video) {
    if (context_.services.open_video_editor) context_.services.open_video_editor(context_, path);
  } else if (context_.services.open_image_editor) {
    context_.services.open_image_editor(context_, path, true);
  }
}

void CapturePreviewWindow::reveal_card(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card != nullptr && !card->deleting) reveal_in_folder(card->path.string());
}

void CapturePreviewWindow::begin_delete(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown() || card->busy()) return;
  card->deleting = true;
  update();
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, path = card->path, video = card->is_video] {
    const HistoryDeleteOutcome outcome =
        history_store_for(config_dir())
            ->delete_history_path(path, video ? HistoryItemKind::Video : HistoryItemKind::Screenshot);
    post_to_main_thread([self, id, outcome, video] {
      if (!self) return;
      using Kind = HistoryDeleteOutcome::Kind;
      Notifier& notifier = *self->context_.notifier;
      bool deleted = true;
      switch (outcome.kind) {
        case Kind::Deleted:
          break;
        case Kind::DeletedWithLeftover:
          show_notification_owned(notifier, "History recovery copy remains",
                                  "Could not remove the saved recovery copy at " + outcome.text);
          break;
        case Kind::IndexNotSaved:
          show_notification_owned(
              notifier, "History update failed",
              "The capture was deleted, but its history entry may return after restart: " + outcome.text);
          break;
        default:
          deleted = false;
          show_notification(notifier, "Delete failed",
                            video ? "Could not delete the recording." : "Could not delete the screenshot.");
      }
      PreviewCard* c = self->find_card(id);
      if (c == nullptr) return;
      c->deleting = false;
      if (deleted) {
        self->dismiss_card(id, 1);
      } else {
        self->update();
      }
    });
  });
}

void CapturePreviewWindow::begin_upload(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || card->transferring || card->deleting || card->copying || card->copied_at) return;
  card->transferring = true;
  ++*card->generation;
  update();
  QPointer<CapturePreviewWindow> self(this);
  const CloudConfig cloud = settings_snapshot(context_.state.settings).cloud;
  std::shared_ptr<Notifier> notifier = context_.notifier;
  run_in_background([self, id, path = card->path, cloud, notifier] {
    auto link = std::make_shared<std::expected<std::string, std::string>>(upload_file_to_cloud(cloud, path));
    post_to_main_thread([self, id, link, notifier] {
      if (!*link) {
        show_notification_owned(*notifier, "Upload failed", link->error());
        if (!self) return;
        if (PreviewCard* c = self->find_card(id)) {
          c->transferring = false;
          self->update();
          self->schedule_auto_dismiss(id);
        }
        return;
      }
      // The picture is public now: the link goes to the clipboard whether its card is still here or not.
      write_clipboard_text(**link);
      notify_link_copied(*notifier);
      if (!self) return;
      PreviewCard* c = self->find_card(id);
      if (c == nullptr) return;
      c->transferring = false;
      c->copied_at = PreviewClock::now();
      self->update();
      QTimer::singleShot(800ms, self.data(), [self, id] { self->dismiss_card(id, 1); });
    });
  });
}

std::expected<std::filesystem::path, std::string> export_recording_copy(const std::filesystem::path& project,
                                                                        const RecordingCopyProgress& report) {
  LoadedEditorState loaded = load_editor_state(project);
  std::filesystem::path output = default_export_path(project, loaded.state.export_settings.format);
  ExportJob job{.state = std::move(loaded.state), .project_path = project, .output_path = std::move(output)};
  return export_video(std::move(job), loaded.camera_segments_stored,
                      {.progress = report.progress, .should_cancel = report.cancelled});
}

void CapturePreviewWindow::begin_video_copy(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->is_video || !card->shown() || card->busy()) return;
  card->transferring = true;
  ++*card->generation;  // the auto-dismiss waits for the copy's end
  card->export_cancel = std::make_shared<std::atomic<bool>>(false);
  card->export_progress = std::make_shared<std::atomic<std::uint32_t>>(0);
  context_.trace.line("preview", "export-copy");
  animation_->start();
  update();
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, exporter = exporter_, project = card->path, cancel = card->export_cancel,
                     counter = card->export_progress] {
    const RecordingCopyProgress report{
        .progress = [counter](float f) { counter->store(export_progress_count(f)); },
        .cancelled = [cancel] { return cancel->load(); },
    };
    auto outcome = exporter(project, report);
    const bool cancelled = cancel->load();
    // A cancel that came as the export finished still wins: nothing reaches the clipboard.
    if (cancelled && outcome) {
      std::error_code ignored;
      std::filesystem::remove(*outcome, ignored);
    }
    post_to_main_thread([self, id, outcome = std::move(outcome), cancelled]() mutable {
      if (self) self->finish_video_copy(id, std::move(outcome), cancelled);
    });
  });
}

void CapturePreviewWindow::finish_video_copy(std::uint64_t id,
                                             std::expected<std::filesystem::path, std::string> outcome,
                                             bool cancelled) {
  PreviewCard* card = find_card(id);
  // A card that left meanwhile leaves the clipboard alone.
  if (card == nullptr) return;
  card->transferring = false;
  card->export_cancel.reset();
  card->export_progress.reset();
  update();
  if (!card->shown()) return;
  if (!outcome) {
    if (!cancelled) show_notification_owned(*context_.notifier, "Export failed", outcome.error());
    context_.trace.line("preview", cancelled ? "export-cancelled" : "export-failed");
  } else if (!write_clipboard_file(*outcome)) {
    show_notification(*context_.notifier, "Copy failed", "could not put the recording on the clipboard");
  } else {
    context_.trace.line("preview", "recording-copied");
    card->copied_at = PreviewClock::now();
    animation_->start();
    QTimer::singleShot(800ms, this, [this, id] { dismiss_card(id, 0); });
  }
  schedule_auto_dismiss(id);
}

void CapturePreviewWindow::cancel_export(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->export_cancel) return;
  card->export_cancel->store(true);
  context_.trace.line("preview", "export-cancel");
}

void CapturePreviewWindow::press_button(std::uint64_t id, CardButton button) {
  PreviewCard* card = find_card(id);
  if (card == nullptr) return;
  const bool other_copying =
      std::ranges::any_of(cards_, [id](const PreviewCard& c) { return c.copying && c.id != id; });
  for (const CardButtonState& b : card_buttons(*card, has_default_preset(), other_copying)) {
    if (b.button != button) continue;
    if (!b.enabled) return;
    context_.trace.line("preview", "button " + card_button_label(button, *card));
    switch (button) {
      case CardButton::Copy:
        copy_card(id, false);
        break;
      case CardButton::Polish:
        copy_card(id, true);
        break;
      case CardButton::Edit:
        open_card_in_editor(id);
        break;
      case CardButton::ShowInFolder:
        reveal_card(id);
        break;
      case CardButton::Upload:
        begin_upload(id);
        break;
      case CardButton::Delete:
        begin_delete(id);
        break;
      case CardButton::Close:
        dismiss_card(id, 1);
        break;
      case CardButton::CopyRecording:
        begin_video_copy(id);
        break;
      case CardButton::Exporting:
        break;
      case CardButton::CancelExport:
        cancel_export(id);
        break;
    }
    return;
  }
}

// ---- Geometry of the drawn card

QRectF CapturePreviewWindow::card_rect(const PreviewCard& card) const {
  return QRectF(4, card.top.value_or(4), kPreviewCardWidth, kPreviewCardHeight);
}

std::vector<std::pair<CardButton, QRectF>> CapturePreviewWindow::button_rects(const PreviewCard& card) const {
  const QRectF r = card_rect(card);
  std::vector<std::pair<CardButton, QRectF>> out;
  // Round icon buttons in the corners, the text pills stacked in the middle.
  out.emplace_back(CardButton::Delete, QRectF(r.left() + 6, r.top() + 6, 26, 26));
  out.emplace_back(CardButton::Close, QRectF(r.right() - 32, r.top() + 6, 26, 26));
  out.emplace_back(CardButton::ShowInFolder, QRectF(r.left() + 6, r.bottom() - 32, 26, 26));
  if (!card.is_video) out.emplace_back(CardButton::Upload, QRectF(r.right() - 32, r.bottom() - 32, 26, 26));
  std::vector<CardButton> pills;
  for (const CardButtonState& b : card_buttons(card, has_default_preset(), false))
    if (b.button == CardButton::Copy || b.button == CardButton::Polish || b.button == CardButton::Edit ||
        b.button == CardButton::CopyRecording || b.button == CardButton::Exporting ||
        b.button == CardButton::CancelExport)
      pills.push_back(b.button);
  const double pill_h = 24, gap = 6;
  // The export's progress bar takes the room below the pills.
  const double middle = r.center().y() - (card.export_progress ? 8 : 0);
  double y = middle - (pills.size() * pill_h + (pills.size() - 1) * gap) / 2;
  for (CardButton b : pills) {
    out.emplace_back(b, QRectF(r.center().x() - 44, y, 88, pill_h));
    y += pill_h + gap;
  }
  return out;
}

std::optional<CapturePreviewWindow::Hit> CapturePreviewWindow::hit_at(QPoint point) const {
  for (auto it = cards_.rbegin(); it != cards_.rend(); ++it) {
    if (!it->shown() || !card_rect(*it).contains(point)) continue;
    Hit hit{it->id, std::nullopt};
    if (hovered_ == it->id || it->busy())
      for (const auto& [button, rect] : button_rects(*it))
        if (rect.contains(point)) hit.button = button;
    return hit;
  }
  return std::nullopt;
}

// ---- Painting and animation

void CapturePreviewWindow::tick() {
  const auto now = PreviewClock::now();
  bool running = false;
  for (PreviewCard& card : cards_) {
    if (card.slide_started) {
      const double t = std::clamp(seconds(now - *card.slide_started) / seconds(kReslot), 0.0, 1.0);
      const double eased = 1 - (1 - t) * (1 - t);
      card.top = static_cast<float>(card.slide_from + (card.slide_to - card.slide_from) * eased);
      if (t >= 1) card.slide_started.reset();
      running = true;
    }
    const bool active = card.shown() && (hovered_ == card.id || card.busy()) && !card.copied_at;
    const float goal = active ? 1.0f : 0.0f;
    if (std::abs(card.hover - goal) >= 1.1920929e-7f) {
      const float step =
          static_cast<float>(16.0 / std::chrono::duration<double, std::milli>(kHoverFade).count());
      card.hover = goal > card.hover ? std::min(goal, card.hover + step) : std::max(goal, card.hover - step);
      running = true;
    }
    if ((card.shown() && now - card.created_at < kEntrance) ||
        (!card.shown() && now - card.leave_started < kLeave) || card.thumbnail_pending || card.copied_at ||
        card.export_progress)
      running = true;
  }
  update();
  if (!running) animation_->stop();
}

void CapturePreviewWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const auto now = PreviewClock::now();
  const QColor surface(0x27, 0x27, 0x2a), border(0x3f, 0x3f, 0x46), muted(0xa1, 0xa1, 0xaa);
  const QColor accent(0x3b, 0x82, 0xf6);
  for (const PreviewCard& card : cards_) {
    const QRectF r = card_rect(card);
    // Ids only grow: the first paint of each card is traced once.
    if (card.shown() && card.id > last_painted_card_ && presented_) {
      last_painted_card_ = card.id;
      context_.trace.line("preview", "card-painted");
    }
    p.save();
    p.setOpacity(presence(card, now));
    QPainterPath body;
    body.addRoundedRect(r, 8, 8);
    p.fillPath(body, surface);
    p.setClipPath(body);
    const bool actions = card.shown() && (hovered_ == card.id || card.busy()) && !card.copied_at;
    const QImage& picture =
        actions && !card.blurred_thumbnail.isNull() ? card.blurred_thumbnail : card.thumbnail;
    if (!picture.isNull()) {
      const double s = 1 + 0.05 * card.hover;
      const QRectF target(r.center().x() - r.width() * s / 2, r.center().y() - r.height() * s / 2,
                          r.width() * s, r.height() * s);
      p.drawImage(target, picture);
    } else {
      const float size = card.thumbnail_pending ? 20 : 48;
      const QRectF box(r.center().x() - size / 2, r.center().y() - size / 2, size, size);
      // A recording's glyph gives way to the buttons.
      if (card.is_video && !card.thumbnail_pending) p.setOpacity(presence(card, now) * (1 - card.hover));
      paint_icon(p, box,
                 icon(card.thumbnail_pending ? "loader2"
                      : card.is_video        ? "film"
                                             : "image",
                      size),
                 muted);
      p.setOpacity(presence(card, now));
    }
    if (card.hover > 0 && !card.copied_at) {
      p.fillRect(r, QColor(0, 0, 0, static_cast<int>(110 * card.hover)));
      p.setOpacity(presence(card, now) * card.hover);
      const bool other_copying =
          std::ranges::any_of(cards_, [&card](const PreviewCard& c) { return c.copying && c.id != card.id; });
      const auto states = card_buttons(card, has_default_preset(), other_copying);
      for (const auto& [button, rect] : button_rects(card)) {
        auto state = std::ranges::find(states, button, &CardButtonState::button);
        if (state == states.end()) continue;
        // "Exporting..." is a label, drawn as clearly as the pills that work.
        const bool enabled = state->enabled || button == CardButton::Exporting;
        QPainterPath shape;
        const bool pill = rect.width() > rect.height();
        shape.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
        p.fillPath(shape, pill ? QColor(255, 255, 255, enabled ? 235 : 120)
                               : QColor(24, 24, 27, enabled ? 210 : 110));
        p.setPen(pill ? QColor(24, 24, 27, enabled ? 255 : 140) : QColor(255, 255, 255, enabled ? 255 : 120));
        QFont f = font();
        f.setPixelSize(pill ? 12 : 14);
        f.setWeight(pill ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        const QColor ink = p.pen().color();
        const char* glyph = nullptr;
        switch (button) {
          case CardButton::Delete:
            glyph = card.deleting ? "loader2" : "trash2";
            break;
          case CardButton::Close:
            glyph = "x";
            break;
          case CardButton::ShowInFolder:
            glyph = "search";
            break;
          case CardButton::Upload:
            glyph = card.transferring ? "loader2" : "upload";
            break;
          default:
            break;
        }
        if (glyph != nullptr) {
          paint_icon(p, rect.adjusted(6, 6, -6, -6), icon(glyph, 14), ink);
        } else {
          p.drawText(rect, Qt::AlignCenter, QString::fromStdString(card_button_label(button, card)));
        }
      }
      p.setOpacity(presence(card, now));
    }
    if (card.export_progress) {
      const double fraction = std::min(card.export_progress->load() / 1000.0, 1.0);
      const QRectF track(r.left() + 8, r.bottom() - 40 - 6, r.width() - 16, 6);
      QPainterPath groove, fill;
      groove.addRoundedRect(track, 3, 3);
      p.fillPath(groove, QColor(255, 255, 255, 77));
      fill.addRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction, track.height())), 3, 3);
      p.fillPath(fill, accent);
    }
    if (card.copied_at) {
      p.fillRect(r, QColor(0, 0, 0, 140));
      const double t = std::clamp(seconds(now - *card.copied_at) / 0.3, 0.0, 1.0);
      const double d = 20 + 20 * t;
      const QRectF circle(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
      p.setBrush(accent);
      p.setPen(Qt::NoPen);
      p.drawEllipse(circle);
      QPen tick(Qt::white, 2.5);
      tick.setCapStyle(Qt::RoundCap);
      p.setPen(tick);
      const double k = d / 40;
      const QPointF c = circle.center();
      p.drawPolyline(
          QPolygonF({c + QPointF(-8 * k, 0), c + QPointF(-2 * k, 6 * k), c + QPointF(9 * k, -6 * k)}));
    }
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.restore();
  }
}

// ---- Pointer

void CapturePreviewWindow::set_pointer_inside(std::optional<std::uint64_t> id) {
  if (hovered_ == id) return;
  const std::optional<std::uint64_t> before = std::exchange(hovered_, id);
  for (const auto& changed : {before, id}) {
    if (!changed) continue;
    if (PreviewCard* card = find_card(*changed)) {
      card->pointer_inside = changed == id;
      // Entering and leaving each give the card the full delay again.
      if (card->shown() && presented_ && !card->thumbnail_pending) schedule_auto_dismiss(card->id);
    }
  }
  animation_->start();
  update();
}

void CapturePreviewWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (pressed_ && (event->buttons() & Qt::LeftButton) && !pressed_->button &&
      (at - press_point_).manhattanLength() >= QApplication::startDragDistance()) {
    const std::uint64_t id = pressed_->card;
    pressed_.reset();
    if (PreviewCard* card = find_card(id); card != nullptr && !card->is_video) start_drag(*card);
    return;
  }
  const auto hit = hit_at(at);
  set_pointer_inside(hit ? std::optional(hit->card) : std::nullopt);
  setCursor(hit && hit->button ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update_tooltip(hit);
}

void CapturePreviewWindow::update_tooltip(const std::optional<Hit>& hit) {
  const PreviewCard* card = hit && hit->button ? find_card(hit->card) : nullptr;
  std::string text;
  QRectF rect;
  if (card != nullptr) {
    const std::optional<WallpaperPreset> preset = default_preset(settings_snapshot(context_.state.settings));
    text = card_button_tooltip(*hit->button, *card, preset ? preset->name : std::string());
    for (const auto& [button, r] : button_rects(*card))
      if (button == *hit->button) rect = r;
  }
  if (text.empty()) {
    hide_native_tooltip(*tooltip_);
    return;
  }
  NativeTooltipRequest request;
  request.bounds = TooltipBounds{static_cast<float>(rect.x()), static_cast<float>(rect.y()),
                                 static_cast<float>(rect.width()), static_cast<float>(rect.height())};
  request.element_id =
      "preview-" + std::to_string(static_cast<int>(*hit->button)) + ":" + std::to_string(card->id);
  request.text = std::move(text);
  request.scale = static_cast<float>(devicePixelRatioF());
  request.placement = TooltipPlacement::Left;  // the preview sits at a screen edge: beside the card
  const bool again = tooltip_->last_request == request;
  show_native_tooltip(*tooltip_, request, winId());
  if (!again && tooltip_->window.state == TooltipWindowState::Shown)
    context_.trace.line("preview", "tooltip " + request.text);
}

void CapturePreviewWindow::mousePressEvent(QMouseEvent* event) {
  hide_native_tooltip(*tooltip_);  // as the kit's tooltips do: a press hides it
  if (event->button() != Qt::LeftButton) return;
  press_point_ = event->position().toPoint();
  pressed_ = hit_at(press_point_);
}

void CapturePreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  const Hit pressed = *pressed_;
  pressed_.reset();
  const auto hit = hit_at(event->position().toPoint());
  if (hit && pressed.button && hit->card == pressed.card && hit->button == pressed.button)
    press_button(pressed.card, *pressed.button);
}

void CapturePreviewWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  const auto hit = hit_at(event->position().toPoint());
  if (hit && !hit->button) open_card_in_editor(hit->card);
}

void CapturePreviewWindow::leaveEvent(QEvent*) {
  set_pointer_inside(std::nullopt);
  hide_native_tooltip(*tooltip_);
}

void CapturePreviewWindow::start_drag(const PreviewCard& card) {
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(card.path.string()))});
  if (auto bytes = platform::read_regular_file(card.path, std::uint64_t{256} << 20))
    mime->setData("image/png", QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  if (!card.thumbnail.isNull()) {
    QImage ghost = card.thumbnail.copy();
    drag->setPixmap(QPixmap::fromImage(ghost));
    drag->setHotSpot(QPoint(ghost.width() / 2, ghost.height() / 2));
  }
  context_.trace.line("preview", "drag-out");
  drag->exec(Qt::CopyAction);
}

// ---- Entry points

void show_capture(AppContext& context, std::filesystem::path path,
                  std::optional<OneSlotChannel<bool>::Receiver> saving) {
  KESTROVA_CHECK_UI_THREAD();
  PreviewCard card;
  card.path = std::move(path);
  card.id = next_preview_card_id();
  card.created_at = PreviewClock::now();
  card.saving = saving.has_value();
  const std::uint64_t id = card.id;
  CapturePreviewWindow* preview = open_preview(context);
  if (preview == nullptr) preview = new_preview(context);
  preview->add_card(std::move(card));
  preview->start_thumbnail(id);
  if (saving) {
    QPointer<CapturePreviewWindow> target(preview);
    run_in_background(
        [receiver = std::make_shared<OneSlotChannel<bool>::Receiver>(std::move(*saving)), target, id] {
          (void)receiver->receive_until(std::nullopt);
          post_to_main_thread([target, id] {
            if (target) target->clear_saving(id);
          });
        });
  }
}

void show_recording_preview(AppContext& context, std::filesystem::path project_folder) {
  KESTROVA_CHECK_UI_THREAD();
  PreviewCard card;
  card.path = std::move(project_folder);
  card.id = next_preview_card_id();
  card.created_at = PreviewClock::now();
  card.is_video = true;
  card.thumbnail_request = 0;
  const std::uint64_t id = card.id;
  CapturePreviewWindow* preview = open_preview(context);
  if (preview == nullptr) preview = new_preview(context);
  preview->add_card(std::move(card));
  preview->start_playback(id);
}

void open_capture_preview(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (open_preview(context) != nullptr) return;
  // Made now, mapped with its first card: an empty preview is never on screen.
  (void)new_preview(context);
}

void close_idle_capture_preview(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (!context.windows.is_open(WindowKind::CapturePreview)) return;
  CapturePreviewWindow* preview = open_preview(context);
  if (preview != nullptr && !preview->idle()) return;
  context.windows.close(WindowKind::CapturePreview);
}

void reposition_capture_preview(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (CapturePreviewWindow* preview = open_preview(context)) preview->reposition();
}

}  // namespace kestrova
