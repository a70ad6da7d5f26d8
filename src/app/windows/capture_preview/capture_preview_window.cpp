#include "app/windows/capture_preview/capture_preview_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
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
#include "app/context/app_context.h"
#include "app/history/history_deletion.h"
#include "app/history/history_store.h"
#include "app/history/history_tasks.h"
#include "app/render/clipboard_png.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/menu_host.h"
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

// A recording card's frames come straight at its picture's size, its centred part cut out in the same
// pass; the codec's preview shortcuts do not show at that size.
platform::VideoDecoderOptions card_frames() {
  return {.pixels = platform::FramePixels::Bgra,
          .crop =
              [](std::uint32_t width, std::uint32_t height) {
                const QRect crop = thumbnail_crop(width, height);
                return platform::FrameRect{
                    static_cast<std::uint32_t>(crop.x()), static_cast<std::uint32_t>(crop.y()),
                    static_cast<std::uint32_t>(crop.width()), static_cast<std::uint32_t>(crop.height())};
              },
          .width = kPreviewCardWidth,
          .height = kPreviewCardHeight,
          .fidelity = platform::DecodeFidelity::Preview};
}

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
    // Not mapped yet (its first cards came in this same turn of the event loop): the next card joins them.
    if (!waiting || waiting->isVisible() || waiting->presented()) return nullptr;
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

std::vector<CardButtonState> card_buttons(const PreviewCard& card, bool has_preset, bool any_copying,
                                          std::size_t displays) {
  const bool busy = card.busy();
  const bool exporting = card.is_video && card.transferring;
  std::vector<CardButtonState> out;
  // Close works on a card still saving: the saving watch finds no card later and does nothing.
  out.push_back({CardButton::Close, !busy || card.saving});
  out.push_back({CardButton::Delete, !busy, card.deleting});
  if (card.is_video) {
    out.push_back({CardButton::ShowInFolder, !card.deleting});
  } else {
    out.push_back({CardButton::Copy, !busy && !any_copying, card.copying});
    out.push_back({CardButton::Upload, !busy, card.transferring});
  }
  if (displays >= 2) out.push_back({CardButton::Display, true});
  if (card.is_video && !busy) out.push_back({CardButton::CopyRecording, true});
  if (exporting) out.push_back({CardButton::Exporting, false});
  if (card.saving) out.push_back({CardButton::Saving, false});
  if (!card.is_video && !busy && !any_copying && has_preset) out.push_back({CardButton::Polish, true});
  if (!busy) out.push_back({CardButton::Edit, true});
  if (exporting) out.push_back({CardButton::CancelExport, true});
  return out;
}

bool is_centre_item(CardButton button) {
  switch (button) {
    case CardButton::CopyRecording:
    case CardButton::Exporting:
    case CardButton::Saving:
    case CardButton::Polish:
    case CardButton::Edit:
    case CardButton::CancelExport:
      return true;
    default:
      return false;
  }
}

std::string card_button_label(CardButton button, const PreviewCard& card) {
  switch (button) {
    case CardButton::CopyRecording:
      return "Copy";
    case CardButton::Exporting:
      return "Exporting...";
    case CardButton::Saving:
      return card.is_video ? "Saving recording…" : "Saving capture…";
    case CardButton::Polish:
      return "Polish";
    case CardButton::Edit:
      return "Edit";
    case CardButton::CancelExport:
      return "Cancel";
    default:
      return {};
  }
}

std::string card_button_icon(CardButton button) {
  switch (button) {
    case CardButton::Close:
      return "x";
    case CardButton::Delete:
      return "trash-2";
    case CardButton::Copy:
      return "copy";
    case CardButton::ShowInFolder:
      return "folder-open";
    case CardButton::Upload:
      return "cloud-upload";
    case CardButton::Display:
      return "monitor";
    default:
      return {};
  }
}

std::string card_button_tooltip(CardButton button, const PreviewCard& card, const std::string& preset_name) {
  switch (button) {
    case CardButton::Close:
      return "Close preview";
    case CardButton::Delete:
      return card.deleting ? "Deleting…" : card.is_video ? "Delete recording" : "Delete screenshot";
    case CardButton::Copy:
      return card.copying ? "Copying…" : "Copy";
    case CardButton::ShowInFolder:
      return "Show in Folder";
    case CardButton::Upload:
      return "Upload to Cloud";
    case CardButton::Display:
      return "Move previews to another display";
    case CardButton::Polish:
      return "Copy with \"" + preset_name + "\"";
    case CardButton::Edit:
    case CardButton::Saving:
      return {};
    default:
      return card_button_label(button, card);
  }
}

std::string preview_display_menu_id(std::uint64_t card_id) {
  return "preview-display-menu-" + std::to_string(card_id);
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
  menu_anchor_ = new QWidget(this);
  menu_anchor_->setAttribute(Qt::WA_TransparentForMouseEvents);
  menu_anchor_->hide();
  menu_.on_change = [this] {
    render_menu();
    update();
  };
  // A display change closes the display menu: its rows name the displays there were.
  const auto displays_changed = [this] {
    menu_.close();
    reposition();
  };
  for (QScreen* screen : QGuiApplication::screens()) {
    connect(screen, &QScreen::availableGeometryChanged, this, displays_changed);
    connect(screen, &QScreen::geometryChanged, this, displays_changed);
  }
  connect(qApp, &QGuiApplication::screenAdded, this, displays_changed);
  connect(qApp, &QGuiApplication::screenRemoved, this,
          [this, displays_changed] { QTimer::singleShot(0, this, displays_changed); });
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
  // The menu sits over its card, inside the card's row; the shape takes it in all the same.
  for (const MenuView* view : findChildren<MenuView*>())
    if (view->isVisible()) region += QRegion(view->geometry());
  // An empty mask would make the whole window clickable; a window without cards is not mapped anyway.
  if (!region.isEmpty()) setMask(region);
}

void CapturePreviewWindow::present() {
  if (presented_ || cards_.empty()) return;
  reposition();
  show_window_uncloaked(*this, false);
  if (!isVisible()) {
    show_notification(*context_.notifier, "Preview unavailable", preview_unavailable_text(cards_));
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
    constexpr float kEpsilon = 1.1920929e-7f;
    if (!card.top) {
      // A new card slides in from 4 px off its slot, away from the screen's edge, as it fades in.
      const float from = target + (is_bottom_corner(c) ? -4.0f : 4.0f);
      card.top = from;
      card.slide_from = from, card.slide_to = target, card.slide_started = card.created_at;
      card.slide_duration = kEntrance;
      continue;
    }
    const bool moving = card.slide_started && std::abs(card.slide_to - target) < kEpsilon;
    if (!moving && std::abs(*card.top - target) >= kEpsilon) {
      card.slide_from = *card.top, card.slide_to = target, card.slide_started = now;
      card.slide_duration = kReslot;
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
  if (display_menu_open(*card)) menu_.close();
  card->leave_opacity = presence(*card, now);
  card->leave_hover = card->hover;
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
    const bool busy =
        c->thumbnail_pending || c->busy() || display_menu_open(*c) || (c->pointer_inside && underMouse());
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
    if (auto media = platform::media_functions())
      source = (*media)->open_video_decoder_with(video, card_frames());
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
  const auto asked = PreviewClock::now();
  const double elapsed = seconds(asked - *card->playback_started);
  const double at = recording_frame_position(card->thumbnail.isNull(), elapsed, card->duration_secs);
  // The blurred copy, the costly part of a frame, only shows behind the buttons of an active card.
  const bool active = card->pointer_inside || display_menu_open(*card) || card->deleting ||
                      card->transferring || card->copying;
  const ThumbnailBlur blur = active ? ThumbnailBlur::Make : ThumbnailBlur::Skip;
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, at, blur, asked, source = card->frame_source] {
    auto frame = source->request_frame(at);
    auto thumbnail =
        std::make_shared<PreviewThumbnail>(frame ? thumbnail_of_frame(*frame, blur) : PreviewThumbnail{});
    post_to_main_thread([self, id, thumbnail, asked] {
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
      // Up to 8 frames a second, one request in flight: the next one a period after this one was asked
      // for, so the time a frame takes does not lower the rate while it is shorter than the period. A
      // coarse timer's lateness (up to 5 %) would lower it all the same.
      const auto wait = std::clamp(
          std::chrono::ceil<std::chrono::milliseconds>(kFramePeriod - (PreviewClock::now() - asked)), 0ms,
          std::chrono::milliseconds(kFramePeriod));
      QTimer::singleShot(wait, Qt::PreciseTimer, self.data(), [self, id] {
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
  const HistoryItemKind kind = card->is_video ? HistoryItemKind::Video : HistoryItemKind::Screenshot;
  const DeletionSource source =
      card->is_video ? DeletionSource::PreviewRecording : DeletionSource::PreviewScreenshot;
  run_history_task(
      app_history_store(context_), this,
      [path = card->path, kind](HistoryStore& store) { return store.delete_history_path(path, kind); },
      [self, id, source](HistoryDeleteOutcome outcome) {
        if (!self) return;
        const DeletionNotices result = history_delete_notices(outcome, source, false);
        for (const Notice& notice : result.notices)
          show_notification_owned(*self->context_.notifier, notice.title, notice.message);
        PreviewCard* c = self->find_card(id);
        if (c == nullptr) return;
        c->deleting = false;
        if (result.deleted) {
          self->dismiss_card(id, 1);
        } else {
          self->update();
        }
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
  if (loaded.refused) return std::unexpected(*loaded.refused);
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
  for (const Element& e : card_elements(*card)) {
    if (e.state.button != button) continue;
    if (!e.state.enabled) return;
    const std::string label = card_button_label(button, *card);
    context_.trace.line("preview",
                        "button " + (label.empty() ? card_button_tooltip(button, *card, "") : label));
    switch (button) {
      case CardButton::Close:
        dismiss_card(id, 1);
        break;
      case CardButton::Delete:
        begin_delete(id);
        break;
      case CardButton::Copy:
        copy_card(id, false);
        break;
      case CardButton::ShowInFolder:
        reveal_card(id);
        break;
      case CardButton::Upload:
        begin_upload(id);
        break;
      case CardButton::Display:
        toggle_display_menu(id);
        break;
      case CardButton::CopyRecording:
        begin_video_copy(id);
        break;
      case CardButton::Polish:
        copy_card(id, true);
        break;
      case CardButton::Edit:
        open_card_in_editor(id);
        break;
      case CardButton::CancelExport:
        cancel_export(id);
        break;
      case CardButton::Exporting:
      case CardButton::Saving:
        break;
    }
    return;
  }
}

// ---- The display menu

bool CapturePreviewWindow::display_menu_open(const PreviewCard& card) {
  return menu_.is_open_with_id(preview_display_menu_id(card.id));
}

void CapturePreviewWindow::toggle_display_menu(std::uint64_t id) {
  const PreviewConfig config = settings_snapshot(context_.state.settings).preview;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const std::vector<PreviewDisplayRow> rows = preview_display_rows(preview_displays(), config.display_id);
  std::vector<MenuItem> items;
  for (qsizetype i = 0; i < screens.size() && static_cast<std::size_t>(i) < rows.size(); ++i) {
    MenuItem item = MenuItem::item(rows[static_cast<std::size_t>(i)].label,
                                   [this, screen = QPointer<QScreen>(screens[i])] {
                                     menu_.close();
                                     choose_preview_display(context_, screen.data());
                                   });
    item.checked = rows[static_cast<std::size_t>(i)].checked;
    items.push_back(std::move(item));
  }
  MenuOptions options;
  options.id = preview_display_menu_id(id);
  options.min_width = 184;
  options.max_width = 184;
  options.max_height = 120;
  options.offset = QPointF(24, -96);
  hide_native_tooltip(*tooltip_);
  menu_.toggle(std::move(options), std::move(items));
  // The card counts as hovered while its menu is open.
  animation_->start();
}

void CapturePreviewWindow::render_menu() {
  const MenuState::OpenMenu* open = menu_.current();
  if (open != nullptr && open->options.id) {
    menu_anchor_->setObjectName(QString::fromStdString(*open->options.id));
    for (const PreviewCard& card : cards_)
      if (preview_display_menu_id(card.id) == *open->options.id) {
        const QRectF r = card_rect(card);
        menu_anchor_->setGeometry(QRectF(r.right() - 32, r.bottom() - 60, 24, 24).toRect());
      }
  }
  (void)render_menu_for(menu_, *this,
                        open != nullptr && open->options.id ? *open->options.id : std::string());
  apply_region();
}

void choose_preview_display(AppContext& context, QScreen* screen) {
  KESTROVA_CHECK_UI_THREAD();
  if (screen == nullptr || !QGuiApplication::screens().contains(screen)) return;
  const std::optional<std::uint32_t> id = stable_display_id(*screen);
  if (!id) return;
  update_settings(context.state.settings,
                  [id](SettingsConfig& config) { config.preview.display_id = std::int64_t{*id}; });
  QTimer::singleShot(0, qApp, [&context] { reposition_capture_preview(context); });
}

// ---- Geometry of the drawn card

QRectF CapturePreviewWindow::card_rect(const PreviewCard& card) const {
  return QRectF(4, card.top.value_or(4), kPreviewCardWidth, kPreviewCardHeight);
}

namespace {

constexpr double kIconButton = 24, kPillHeight = 24, kColumnGap = 4;

QFont pill_font(const QFont& base) {
  QFont f = base;
  f.setFamily("Geist");
  f.setPixelSize(12);
  f.setWeight(QFont::Medium);
  return f;
}

// 0.875 rem.
QFont saving_font(const QFont& base) {
  QFont f = base;
  f.setFamily("Geist");
  f.setPixelSize(14);
  return f;
}

}  // namespace

std::vector<CapturePreviewWindow::Element> CapturePreviewWindow::card_elements(const PreviewCard& card) {
  const QRectF r = card_rect(card);
  const bool any_copying = std::ranges::any_of(cards_, &PreviewCard::copying);
  const bool menu_open = display_menu_open(card);
  std::vector<Element> out;
  std::vector<Element> column;
  for (const CardButtonState& state :
       card_buttons(card, has_default_preset(), any_copying,
                    static_cast<std::size_t>(QGuiApplication::screens().size()))) {
    // Only the display button stays while its menu is open.
    if (menu_open && state.button != CardButton::Display) continue;
    const double s = kIconButton;
    switch (state.button) {
      case CardButton::Close:
        out.push_back({state, QRectF(r.left() + 8, r.top() + 8, s, s)});
        break;
      case CardButton::Delete:
        out.push_back({state, QRectF(r.right() - 8 - s, r.top() + 8, s, s)});
        break;
      case CardButton::Copy:
      case CardButton::ShowInFolder:
        out.push_back({state, QRectF(r.left() + 8, r.bottom() - 8 - s, s, s)});
        break;
      case CardButton::Upload:
        out.push_back({state, QRectF(r.right() - 8 - s, r.bottom() - 8 - s, s, s)});
        break;
      case CardButton::Display:
        out.push_back({state, QRectF(r.right() - 8 - s, r.bottom() - 36 - s, s, s)});
        break;
      default: {
        const bool label = state.button == CardButton::Saving;
        const QFontMetricsF metrics(label ? saving_font(font()) : pill_font(font()));
        const QString text = QString::fromStdString(card_button_label(state.button, card));
        const double w = std::ceil(metrics.horizontalAdvance(text)) + 20;
        const double h = label ? std::ceil(metrics.height()) + 8 : kPillHeight;
        column.push_back({state, QRectF(0, 0, w, h)});
      }
    }
  }
  // The centre column: the items stacked 4 apart, the whole centred on the card.
  double height = 0;
  for (const Element& e : column) height += e.rect.height();
  height += kColumnGap * static_cast<double>(column.size() > 0 ? column.size() - 1 : 0);
  // The export's bar runs 40 px above the card's bottom: the column moves up clear of it.
  double y = r.center().y() - height / 2 - (card.export_progress ? 8 : 0);
  for (Element& e : column) {
    e.rect.moveTo(std::round(r.center().x() - e.rect.width() / 2), std::round(y));
    y += e.rect.height() + kColumnGap;
    out.push_back(e);
  }
  return out;
}

std::optional<CapturePreviewWindow::Hit> CapturePreviewWindow::hit_at(QPoint point) {
  for (auto it = cards_.rbegin(); it != cards_.rend(); ++it) {
    if (!it->shown() || !card_rect(*it).contains(point)) continue;
    Hit hit{it->id, std::nullopt};
    // The buttons answer once they show; a card that is not hovered yet shows them only while it works.
    if (hovered_ == it->id || actions_shown(*it))
      for (const Element& e : card_elements(*it))
        if (e.rect.contains(point) && e.state.button != CardButton::Saving) hit.button = e.state.button;
    return hit;
  }
  return std::nullopt;
}

bool CapturePreviewWindow::actions_shown(const PreviewCard& card) {
  if (card.phase == 1) return true;
  if (!card.shown() || card.copied_at) return false;
  const bool hover_target = display_menu_open(card) || (card.pointer_inside && hovered_ == card.id);
  return hover_target || card.copying || card.transferring || card.deleting;
}

// ---- Painting and animation

void CapturePreviewWindow::tick() {
  const auto now = PreviewClock::now();
  bool running = false;
  for (PreviewCard& card : cards_) {
    if (card.slide_started) {
      const double t =
          std::clamp(seconds(now - *card.slide_started) / seconds(card.slide_duration), 0.0, 1.0);
      const double eased = 1 - (1 - t) * (1 - t);
      card.top = static_cast<float>(card.slide_from + (card.slide_to - card.slide_from) * eased);
      if (t >= 1) card.slide_started.reset();
      running = true;
    }
    if (card.phase == 1) {
      // Closed by the user: the buttons fade with the card at the level they had.
      card.hover = card.leave_hover;
      card.hover_tick.reset();
    } else {
      const float goal = card.shown() && actions_shown(card) ? 1.0f : 0.0f;
      if (std::abs(card.hover - goal) < 1.1920929e-7f) {
        card.hover_tick.reset();
      } else {
        // Time, not frames: a late frame catches up; a full fade takes 200 ms.
        const double dt = card.hover_tick ? seconds(now - *card.hover_tick) : 0.0;
        card.hover_tick = now;
        const auto step = static_cast<float>(dt / seconds(kHoverFade));
        card.hover =
            goal > card.hover ? std::min(goal, card.hover + step) : std::max(goal, card.hover - step);
        running = true;
      }
    }
    if ((card.shown() && now - card.created_at < kEntrance) ||
        (!card.shown() && now - card.leave_started < kLeave) || card.thumbnail_pending || card.copied_at ||
        card.export_progress || card.copying || card.deleting || card.transferring)
      running = true;
  }
  // An open display menu follows its card as it slides.
  const bool sliding =
      std::ranges::any_of(cards_, [](const PreviewCard& c) { return c.slide_started.has_value(); });
  if (sliding && menu_.is_visible()) render_menu();
  update();
  if (!running) animation_->stop();
}

void CapturePreviewWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const auto now = PreviewClock::now();
  const ThemePalette palette = current_theme_palette();
  auto with_alpha = [](QColor c, double factor) {
    c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * factor, 0.0, 1.0)));
    return c;
  };
  // The spinner turns once a second.
  const float spin = static_cast<float>(std::fmod(seconds(now.time_since_epoch()), 1.0));
  for (const PreviewCard& card : cards_) {
    const QRectF r = card_rect(card);
    // Ids only grow: the first paint of each card is traced once.
    if (card.shown() && card.id > last_painted_card_ && presented_) {
      last_painted_card_ = card.id;
      context_.trace.line("preview", "card-painted");
    }
    const float opacity = presence(card, now);
    p.save();
    p.setOpacity(opacity);
    QPainterPath body;
    body.addRoundedRect(r, 8, 8);
    p.fillPath(body, palette[31]);
    p.setClipPath(body);
    const bool actions = actions_shown(card);
    const QImage& picture =
        actions && !card.blurred_thumbnail.isNull() ? card.blurred_thumbnail : card.thumbnail;
    if (!picture.isNull()) {
      // Cover: the thumbnail is already the card's 10 : 7, zoomed 5 % at full hover.
      const double s = 1 + 0.05 * card.hover;
      const QRectF target(r.center().x() - r.width() * s / 2, r.center().y() - r.height() * s / 2,
                          r.width() * s, r.height() * s);
      p.drawImage(target, picture);
    } else {
      const float size = card.thumbnail_pending ? 20 : 48;
      const QRectF box(r.center().x() - size / 2, r.center().y() - size / 2, size, size);
      // A recording's glyph gives way to the buttons.
      if (card.is_video && !card.thumbnail_pending && actions) p.setOpacity(opacity * (1 - card.hover));
      Icon glyph = icon(card.thumbnail_pending ? "loader2" : card.is_video ? "film" : "image", size);
      if (card.thumbnail_pending) glyph.rotation = spin;
      paint_icon(p, box, glyph, palette[32]);
      p.setOpacity(opacity);
    }
    if (actions) {
      p.fillRect(r, black_with_alpha(std::clamp(0.25f * card.hover, 0.0f, 1.0f)));
      p.setOpacity(opacity * card.hover);
      for (const Element& e : card_elements(card)) {
        QPainterPath shape;
        shape.addRoundedRect(e.rect, e.rect.height() / 2, e.rect.height() / 2);
        const std::string glyph = card_button_icon(e.state.button);
        // The button under the pointer lights up when a click would act.
        const bool lit = hovered_ == card.id && hovered_button_ == e.state.button && e.state.enabled;
        const QColor fill = lit ? with_alpha(palette[30], 0.9) : with_alpha(palette[0], 0.8);
        if (!glyph.empty()) {
          QPainterPath square;
          square.addRoundedRect(e.rect, 8, 8);
          p.fillPath(square, fill);
          Icon mark = icon(e.state.running ? "loader2" : glyph, 14);
          if (e.state.running) mark.rotation = spin;
          paint_icon(p, e.rect.adjusted(5, 5, -5, -5), mark, palette[1]);
          continue;
        }
        const bool label = e.state.button == CardButton::Saving;
        p.fillPath(shape, label ? palette[26] : fill);
        p.setPen(label ? palette[27] : palette[1]);
        p.setFont(label ? saving_font(font()) : pill_font(font()));
        p.drawText(e.rect, Qt::AlignCenter, QString::fromStdString(card_button_label(e.state.button, card)));
      }
      p.setOpacity(opacity);
    }
    if (card.export_progress) {
      const double fraction = std::min(card.export_progress->load() / 1000.0, 1.0);
      const QRectF track(r.left() + 8, r.bottom() - 40 - 6, r.width() - 16, 6);
      QPainterPath groove, fill;
      groove.addRoundedRect(track, 3, 3);
      p.fillPath(groove, with_alpha(palette[0], 0.3));
      fill.addRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction, track.height())), 3, 3);
      p.fillPath(fill, palette[28]);
    }
    if (card.copied_at) {
      p.fillRect(r, black_with_alpha(0.5f));
      const double c = std::min(1.0, seconds(now - *card.copied_at) / 0.3);
      const double grow = 0.5 + 0.5 * c;
      const double d = 40 * grow;
      const QRectF circle(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
      p.setBrush(palette[1]);
      p.setPen(Qt::NoPen);
      p.drawEllipse(circle);
      Icon check = icon("check", static_cast<float>(20 * grow));
      check.stroke_width = 3;
      const double k = 20 * grow;
      paint_icon(p, QRectF(circle.center().x() - k / 2, circle.center().y() - k / 2, k, k), check,
                 palette[0]);
    }
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette[18], 1));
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
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (PreviewCard* card = hit && hit->button ? find_card(hit->card) : nullptr) {
    for (const Element& e : card_elements(*card))
      if (e.state.button == *hit->button)
        shape = e.state.running   ? Qt::ForbiddenCursor
                : e.state.enabled ? Qt::PointingHandCursor
                                  : Qt::ArrowCursor;
  }
  setCursor(shape);
  const std::optional<CardButton> button = hit ? hit->button : std::nullopt;
  if (std::exchange(hovered_button_, button) != button) update();
  update_tooltip(hit);
}

void CapturePreviewWindow::update_tooltip(const std::optional<Hit>& hit) {
  PreviewCard* card = hit && hit->button ? find_card(hit->card) : nullptr;
  std::string text;
  QRectF rect;
  // An open display menu hides the tooltip.
  if (card != nullptr && !menu_.is_open()) {
    const std::optional<WallpaperPreset> preset = default_preset(settings_snapshot(context_.state.settings));
    text = card_button_tooltip(*hit->button, *card, preset ? preset->name : std::string());
    for (const Element& e : card_elements(*card))
      if (e.state.button == *hit->button) rect = e.rect;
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
  // The menu's rows act on release; their press comes up here unhandled and must leave the menu open.
  for (const MenuView* view : findChildren<MenuView*>())
    if (view->isVisible() && view->geometry().contains(press_point_)) {
      pressed_.reset();
      return;
    }
  pressed_ = hit_at(press_point_);
  // A press beside an open menu closes it; its own button toggles it on release.
  if (menu_.is_open() && !(pressed_ && pressed_->button == CardButton::Display)) menu_.close();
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
  hovered_button_.reset();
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
  // The target's answer: a release before it reaches us cancels the drop.
  connect(drag, &QDrag::actionChanged, this, [this](Qt::DropAction action) {
    if (action != Qt::IgnoreAction) context_.trace.line("preview", "drag-accepted");
  });
  drag->exec(Qt::CopyAction);
}

std::string_view preview_unavailable_text(const std::vector<PreviewCard>& cards) {
  if (cards.size() != 1) return "The saved previews could not be opened.";
  return cards.front().is_video ? "The recording was saved, but its preview could not be opened."
                                : "The screenshot was saved, but its preview could not be opened.";
}

// ---- Entry points

namespace {

// Clears the card's `saving` once every sender of `saving` is gone or one has sent; nothing when the card
// or its window went first.
void watch_saving(CapturePreviewWindow* preview, std::uint64_t id,
                  std::optional<OneSlotChannel<bool>::Receiver> saving) {
  if (!saving) return;
  QPointer<CapturePreviewWindow> target(preview);
  run_in_background(
      [receiver = std::make_shared<OneSlotChannel<bool>::Receiver>(std::move(*saving)), target, id] {
        (void)receiver->receive_until(std::nullopt);
        post_to_main_thread([target, id] {
          if (target) target->clear_saving(id);
        });
      });
}

}  // namespace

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
  watch_saving(preview, id, std::move(saving));
}

void show_recording_preview(AppContext& context, std::filesystem::path project_folder,
                            std::optional<OneSlotChannel<bool>::Receiver> saving) {
  KESTROVA_CHECK_UI_THREAD();
  PreviewCard card;
  card.path = std::move(project_folder);
  card.id = next_preview_card_id();
  card.created_at = PreviewClock::now();
  card.is_video = true;
  card.thumbnail_request = 0;
  card.saving = saving.has_value();
  const std::uint64_t id = card.id;
  CapturePreviewWindow* preview = open_preview(context);
  if (preview == nullptr) preview = new_preview(context);
  preview->add_card(std::move(card));
  preview->start_playback(id);
  watch_saving(preview, id, std::move(saving));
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
