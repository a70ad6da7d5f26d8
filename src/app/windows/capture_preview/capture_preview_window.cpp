/*
 * Keeps a small stack of cards for fresh screenshots and recordings in one frameless corner
 * window, from the entry points at the end down to each card's removal. An entry point finds or
 * makes the window, adds a card and starts its picture; decoding runs in background jobs that post
 * back to the main thread, where all card state is touched. Because a card or the window may go
 * meanwhile, those callbacks hold a QPointer and a card id and look both up again. Counters on
 * each card make older timers and decodes stale. Auto-dismissal starts once the window is shown
 * and the picture has settled.
 */
#include "app/windows/capture_preview/capture_preview_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>

#include <QApplication>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include "app/context/app_context.h"
#include "app/history/history_deletion.h"
#include "app/history/history_store.h"
#include "app/history/history_tasks.h"
#include "app/runtime/main_thread.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/ui/menu_host.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "app/video/project/project_folder.h"
#include "app/windows/capture_preview/capture_preview_window_internal.h"
#include "app/windows/capture_preview/preview_thumbnails.h"
#include "common/sync/thread_check.h"
#include "platform/fs/read_regular_file.h"
#include "platform/media/media_module.h"
#include "platform/x11/compositing.h"

namespace kestrova {

using capture_preview_detail::default_preset;
using capture_preview_detail::kEntrance;
using capture_preview_detail::kLeave;
using capture_preview_detail::presence;
using capture_preview_detail::preview_displays;
using capture_preview_detail::seconds;

namespace {

using namespace std::chrono_literals;

// Length of a card's move to another slot, and also how long a dismissal waits before it cuts the
// window's shape down.
constexpr auto kReslot = 120ms;
constexpr auto kBusyRecheck = 250ms;
constexpr auto kFramePeriod = 125ms;

// A recording card's frames come straight at its picture's size, its centred part cut out in the same
// pass; the codec's preview shortcuts do not show at that size.
platform::VideoDecoderOptions card_frames() {
  // The crop is worked out from the size the decoder reports, so the recording's dimensions need
  // not be known when the options are made.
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

// One thumbnail decode at a time for the whole process: a FIFO of continuations run on the main thread.
struct ThumbnailGate {
  // Stays true while the gate passes from one holder to the next. There is no lock: the gate is
  // taken and released on the main thread.
  bool busy = false;
  std::deque<std::function<void()>> waiting;
};
ThumbnailGate& thumbnail_gate() {
  static ThumbnailGate gate;
  return gate;
}
// Runs `then` at once, inside this call, when the gate is free, otherwise in a later turn. Each
// continuation must lead to exactly one `release_thumbnail_gate` on every path, or the decodes
// behind it wait for good.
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
  // Posted, not called: a row of outdated continuations that release straight away would otherwise
  // nest one inside the other. `busy` is still true here, so a request made before the post runs
  // joins the queue.
  post_to_main_thread(std::move(next));
}

// The preview made ahead of its first card. The registry counts a hidden window as gone, so until it is
// mapped it is found here; it is freed at quit, which closes only the windows on screen.
QPointer<CapturePreviewWindow>& unmapped_preview() {
  static QPointer<CapturePreviewWindow> preview;
  return preview;
}

// Finds the window a new card can join, putting an unmapped one back in the registry on the way.
// Null means the caller has to make one with `new_preview`.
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
  // The registered window is of another type, so its entry is removed to make room; the window
  // itself is not closed here.
  context.windows.take(WindowKind::CapturePreview);
  return nullptr;
}

// A registered, unmapped preview without cards.
CapturePreviewWindow* new_preview(AppContext& context) {
  // The backdrop is chosen once, from whether the screen is composited now; a translucent window
  // later adapts through its mask, not by changing backdrop.
  auto* preview = new CapturePreviewWindow(
      context, {}, platform::qt_screen_composited() ? PreviewBackdrop::Translucent : PreviewBackdrop::Shaped);
  apply_window_options(*preview,
                       popup_window_options(QRectF(0, 0, kPreviewWindowWidth, kPreviewWindowHeight), nullptr,
                                            {.focus = false, .show = false, .movable = false}));
  preview->setWindowTitle("Kestrova capture preview");
  context.windows.insert(WindowKind::CapturePreview, preview);
  QPointer<CapturePreviewWindow>& waiting = unmapped_preview();
  // Keeps at most one unmapped preview: an earlier one that is not on screen is freed before the
  // pointer moves to the new one.
  if (waiting && waiting != preview && !waiting->isVisible()) delete waiting.data();
  waiting = preview;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                   [kept = QPointer<CapturePreviewWindow>(preview)] {
                     // The QPointer is null if the window has already been freed, so a connection
                     // left from an earlier preview does nothing at quit.
                     if (kept && !kept->isVisible()) delete kept.data();
                   });
  return preview;
}

// Ids are not reused while the process runs, so a late callback for a removed card cannot find a
// newer one by mistake.
std::atomic<std::uint64_t> card_counter{1};

}  // namespace

std::uint64_t next_preview_card_id() {
  return card_counter.fetch_add(1);
}

// Loops the recording: 7.5 s elapsed in a 3 s recording gives 1.5. The first frame, a negative
// elapsed time, and a zero, negative, NaN or infinite duration all give 0; `!(x > 0)` is what
// catches NaN.
double recording_frame_position(bool first, double elapsed_seconds, double duration_secs) {
  if (first || !(duration_secs > 0) || !std::isfinite(duration_secs) || !std::isfinite(elapsed_seconds))
    return 0;
  return std::fmod(std::max(elapsed_seconds, 0.0), duration_secs);
}

// The list's order is fixed by the order of the pushes. A screenshot card that is neither busy nor
// saving, with one display, a preset and no copy running, gives Close, Delete, Copy, Upload,
// Polish, Edit. `any_copying` stands for a copy on whichever card: it disables Copy and leaves out
// Polish on this one too.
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

// These are the same six buttons that get a text from `card_button_label`; the others get an icon
// from `card_button_icon`. The defaults accept a new button silently, so it has to be added to the
// matching switches by hand.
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

// An empty result is given for Edit and Saving. The default hands CopyRecording, Exporting and
// CancelExport on to their labels, so CancelExport reads "Cancel".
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

// The card id keeps the menus of two cards apart: card 7 gets "preview-display-menu-7".
std::string preview_display_menu_id(std::uint64_t card_id) {
  return "preview-display-menu-" + std::to_string(card_id);
}

CapturePreviewWindow::CapturePreviewWindow(AppContext& context, std::vector<PreviewCard> cards,
                                           PreviewBackdrop backdrop)
    : context_(context),
      backdrop_(backdrop),
      composited_(backdrop == PreviewBackdrop::Translucent),
      cards_(std::move(cards)),
      tooltip_(new_native_tooltip_state(make_x11_tooltip_backend())) {
  // `close()` therefore frees the window, which is why the code below returns right after calling
  // it and why callbacks from background jobs hold a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  // Before the native window exists: Qt picks its ARGB visual then.
  if (backdrop_ == PreviewBackdrop::Translucent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // When compositing starts or stops, the mask has to change between rows with shadow margins
    // and bare card outlines.
    compositing_watch_ = std::make_unique<platform::CompositingWatch>([this] { apply_region(); });
  }
  setMouseTracking(true);
  setWindowTitle("Kestrova capture preview");
  animation_ = new QTimer(this);
  // About 60 ticks a second while the timer runs.
  animation_->setInterval(16);
  connect(animation_, &QTimer::timeout, this, [this] { tick(); });
  menu_anchor_ = new QWidget(this);
  menu_anchor_->setAttribute(Qt::WA_TransparentForMouseEvents);
  menu_anchor_->hide();
  menu_.on_change = [this] {
    render_menu();
    update();
  };
  // A display change closes the display menu (its rows name the displays there were) and re-places the
  // preview once Qt has settled the change.
  const auto displays_changed = [this] {
    menu_.close();
    update();
    QTimer::singleShot(0, this, [this] { reposition(); });
  };
  // Every display's own changes count, those connected later too.
  const auto watch = [this, displays_changed](QScreen* screen) {
    connect(screen, &QScreen::availableGeometryChanged, this, displays_changed);
    connect(screen, &QScreen::geometryChanged, this, displays_changed);
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [watch, displays_changed](QScreen* screen) {
    watch(screen);
    displays_changed();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, displays_changed);
}

CapturePreviewWindow::~CapturePreviewWindow() = default;

PreviewCorner CapturePreviewWindow::corner() const {
  return preview_corner(settings_snapshot(context_.state.settings).preview.corner);
}

// A dismissed card stays in `cards_` until its fade ends but no longer counts, so this can be less
// than `cards_.size()`.
std::size_t CapturePreviewWindow::shown_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(cards_, &PreviewCard::shown));
}

bool CapturePreviewWindow::has_default_preset() const {
  return default_preset(settings_snapshot(context_.state.settings)).has_value();
}

// The pointer goes into the vector, so adding or erasing a card invalidates it. Keep the id across
// such calls and across timers, and look the card up again.
PreviewCard* CapturePreviewWindow::find_card(std::uint64_t id) {
  auto it = std::ranges::find(cards_, id, &PreviewCard::id);
  return it == cards_.end() ? nullptr : &*it;
}

// Reads the settings afresh, so a changed display or corner takes effect here. The slots are
// worked out again because they depend on the corner, and the mask follows from both the corner
// and the number of cards.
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
  if (backdrop_ == PreviewBackdrop::Translucent) {
    // The last known compositing state is kept so that a repaint is asked for only when it flips,
    // though the mask is rebuilt on each call.
    if (const bool now = platform::qt_screen_composited(); now != composited_) {
      composited_ = now;
      update();
    }
  }
  QRegion region;
  // The rows' margins hold the cards' shadows; without them they would show black.
  const std::vector<PreviewRegionRow> rows = composited_
                                                 ? preview_region_rows(shown_count(), corner(), 1.0)
                                                 : preview_card_outlines(shown_count(), corner(), 1.0);
  for (const PreviewRegionRow& row : rows) {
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

// Safe to call more than once: `add_card` queues a call for each card added before the window is
// shown, the first one shows it and the rest return. It also returns if the cards have gone by
// then.
void CapturePreviewWindow::present() {
  if (presented_ || cards_.empty()) return;
  reposition();
  show_window_uncloaked(*this, false);
  // Showing failed, so the user is told in a notification instead. The registry entry goes before
  // `close()`, which frees the window; no member may be used after it.
  if (!isVisible()) {
    show_notification(*context_.notifier, "Preview unavailable", preview_unavailable_text(cards_));
    context_.windows.take(WindowKind::CapturePreview);
    close();
    return;
  }
  presented_ = true;
  context_.trace.line("preview", "presented");
  // A card still waiting for its picture is skipped; its timer is armed when the picture lands.
  // The countdown thus starts at the later of the two events, so a slow decode does not eat into
  // the time the card is seen.
  for (const PreviewCard& card : cards_)
    if (card.shown() && !card.thumbnail_pending) schedule_auto_dismiss(card.id);
  animation_->start();
}

// Gives each shown card its slot and starts a slide where the target changed. Leaving cards are
// skipped and take no slot number: when the second of three cards leaves, the third moves from
// slot 2 to slot 1.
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
      // Starting at the creation time, not at `now`, keeps the slide in step with the fade-in.
      card.slide_from = from, card.slide_to = target, card.slide_started = card.created_at;
      card.slide_duration = kEntrance;
      continue;
    }
    // A slide already heading for this target is left alone; otherwise each `reposition` during it
    // would start it over. A changed target starts a new slide from where the card is now, so it
    // does not jump.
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
    // At the limit the oldest shown card is dismissed before the new one is added, so the shown
    // cards do not exceed the slots. The old one stays in the vector while it fades.
    auto oldest = std::ranges::find_if(cards_, &PreviewCard::shown);
    if (oldest != cards_.end()) dismiss_card(oldest->id, 0);
  }
  cards_.push_back(std::move(card));
  reposition();
  if (!presented_) {
    // Waiting for the next turn of the event loop lets cards added in this turn be placed together
    // before the window is first shown.
    QTimer::singleShot(0, this, [this] { present(); });
  }
  animation_->start();
  update();
}

// Starts a card's exit; the removal itself follows from the timer below, after the fade. A second
// call for the same card finds it no longer shown and does nothing.
void CapturePreviewWindow::dismiss_card(std::uint64_t id, std::uint32_t reason) {
  KESTROVA_CHECK_UI_THREAD();
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown()) return;
  const auto now = PreviewClock::now();
  card->thumbnail_pending = false;
  // Makes a screenshot decode that is queued or running stale: its result is compared with this
  // number and dropped.
  ++card->thumbnail_request;
  // The card has not been through `reslot` yet, so its place is worked out from the shown cards
  // before it; the exit needs a position to be drawn at.
  if (!card->top) {
    std::size_t before = 0;
    for (const PreviewCard& c : cards_) {
      if (&c == card) break;
      if (c.shown()) ++before;
    }
    card->top = preview_slot_top(preview_card_slot(before, corner()));
  }
  // An auto-dismiss check armed earlier sees another generation and ends.
  ++*card->generation;
  if (display_menu_open(*card)) menu_.close();
  // Read before `phase` changes, so that a card dismissed halfway through its entrance fades out
  // from the opacity it had and does not flash to full first.
  card->leave_opacity = presence(*card, now);
  card->leave_hover = card->hover;
  card->phase = reason;
  card->leave_started = now;
  card->playback_started.reset();
  // Only the card's share is let go: a frame job in flight holds its own, so the decoder lives
  // until that job is done.
  card->frame_source.reset();
  if (hovered_ == id) hovered_.reset();
  reslot(now);
  const std::uint64_t version = ++layout_version_;
  animation_->start();
  update();
  // The timer belongs to the window and is dropped with it, so `this` is valid here. The card is
  // found by id because the vector may have changed during the fade.
  QTimer::singleShot(kLeave, this, [this, id] {
    std::erase_if(cards_, [id](const PreviewCard& c) { return c.id == id; });
    // The last card takes the window with it. Unregistering first means that a capture arriving
    // next gets a new window and not this closing one.
    if (cards_.empty()) {
      context_.windows.take(WindowKind::CapturePreview);
      close();
      return;
    }
    update();
  });
  // The old, larger shape is kept while the remaining cards slide, so the mask does not cut them
  // off on the way. After several quick dismissals only the newest version matches, and the shape
  // is changed once.
  QTimer::singleShot(kReslot, this, [this, version] {
    if (layout_version_ == version) apply_region();
  });
}

// Arms, or arms anew, the countdown of one card. Nothing happens when the settings give no delay
// or the card has gone.
void CapturePreviewWindow::schedule_auto_dismiss(std::uint64_t id) {
  KESTROVA_CHECK_UI_THREAD();
  const PreviewConfig config = settings_snapshot(context_.state.settings).preview;
  const auto delay = auto_dismiss_delay(config.auto_dismiss, config.auto_dismiss_seconds);
  PreviewCard* card = find_card(id);
  if (!delay || card == nullptr) return;
  const std::uint64_t g = ++*card->generation;
  const auto deadline = PreviewClock::now() + *delay;
  // The function holds itself only weakly: a strong pointer would be a cycle and never be freed.
  // Each pending timer holds the strong one, so it goes when no timer is left.
  auto check = std::make_shared<std::function<void()>>();
  *check = [this, id, g, deadline, weak = std::weak_ptr(check)] {
    PreviewCard* c = find_card(id);
    if (c == nullptr || *c->generation != g) return;
    const auto now = PreviewClock::now();
    auto again = weak.lock();
    if (!again) return;
    // Covers a timer that fires early. With 0.6 ms left it waits 1 ms; rounding down would give 0
    // and spin until the deadline.
    if (now < deadline) {
      QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), this,
                         [again] { (*again)(); });
      return;
    }
    // A card in use is not dismissed at its deadline but looked at again every 250 ms. The delay
    // does not start over, so the card leaves at the first check that finds it free, at most about
    // 250 ms after its use ends.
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

// Three steps: wait for the gate on the main thread, decode in the background, store the result on
// the main thread. The card must already be in `cards_`.
void CapturePreviewWindow::start_thumbnail(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr) return;
  const std::uint64_t request = card->thumbnail_request;
  const std::filesystem::path path = card->path;
  QPointer<CapturePreviewWindow> self(this);
  acquire_thumbnail_gate([self, id, request, path] {
    PreviewCard* c = self ? self->find_card(id) : nullptr;
    // The card may have been dismissed while it queued. The decode is then skipped, but the gate
    // must still be released for the next one.
    if (c == nullptr || !c->shown() || !c->thumbnail_pending || c->thumbnail_request != request) {
      release_thumbnail_gate();
      return;
    }
    self->context_.trace.line("preview", "thumbnail-decode");
    run_in_background([self, id, request, path] {
      auto thumbnail = std::make_shared<PreviewThumbnail>(decode_screenshot_thumbnail(path));
      post_to_main_thread([self, id, request, thumbnail] {
        // Comes before the checks, so that the gate is freed even when the window or the card has
        // gone during the decode.
        release_thumbnail_gate();
        if (!self) return;
        PreviewCard* c = self->find_card(id);
        if (c == nullptr || !c->shown() || c->thumbnail_request != request) return;
        c->thumbnail = std::move(thumbnail->image);
        c->blurred_thumbnail = std::move(thumbnail->blurred);
        c->thumbnail_pending = false;
        self->context_.trace.line("preview", "thumbnail");
        self->update();
        // If the window is not shown yet, `present` arms the timer, as the card is no longer
        // pending by then.
        if (self->presented_) self->schedule_auto_dismiss(id);
      });
    });
  });
}

// Opens the decoder off the main thread, then starts the chain of `request_frame` calls. The clock
// starts here, so the second frame's position includes the time opening took; the first is taken
// at 0 regardless.
void CapturePreviewWindow::start_playback(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->is_video) return;
  card->playback_started = PreviewClock::now();
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, video = screen_video_path(card->path)] {
    std::shared_ptr<platform::VideoDecoder> source;
    // Without a media module `source` stays null and is treated like a recording that cannot be
    // opened.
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

// One link of the playback loop: each answer schedules the next request. The loop ends when the
// card goes or is dismissed, since dismissal clears both the start time and the decoder.
void CapturePreviewWindow::request_frame(std::uint64_t id) {
  PreviewCard* card = find_card(id);
  if (card == nullptr || !card->shown() || !card->playback_started || !card->frame_source ||
      card->frame_pending)
    return;
  card->frame_pending = true;
  const auto asked = PreviewClock::now();
  const double elapsed = seconds(asked - *card->playback_started);
  // An empty thumbnail means no frame has arrived yet, so position 0 is asked for.
  const double at = recording_frame_position(card->thumbnail.isNull(), elapsed, card->duration_secs);
  // The blurred copy, the costly part of a frame, only shows behind the buttons of an active card.
  const bool active = card->pointer_inside || display_menu_open(*card) || card->deleting ||
                      card->transferring || card->copying;
  const ThumbnailBlur blur = active ? ThumbnailBlur::Make : ThumbnailBlur::Skip;
  QPointer<CapturePreviewWindow> self(this);
  run_in_background([self, id, at, blur, asked, source = card->frame_source] {
    auto frame = source->request_frame(at);
    // With no frame the thumbnail is empty; the card then keeps the picture it had, and the loop
    // goes on.
    auto thumbnail =
        std::make_shared<PreviewThumbnail>(frame ? thumbnail_of_frame(*frame, blur) : PreviewThumbnail{});
    post_to_main_thread([self, id, thumbnail, asked] {
      if (!self) return;
      PreviewCard* c = self->find_card(id);
      if (c == nullptr) return;
      // Cleared ahead of the next check, so that a finished request does not leave the card marked
      // as waiting.
      c->frame_pending = false;
      if (!c->shown() || !c->playback_started) return;
      // True for the first answer alone, which arms the dismissal timer; arming it at each frame
      // would push the deadline back for as long as the recording plays.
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
      // A frame that took 40 ms is followed by a wait of 85 ms, one that took 200 ms by none; the
      // clamp keeps the wait from going negative.
      QTimer::singleShot(wait, Qt::PreciseTimer, self.data(), [self, id] {
        if (self) self->request_frame(id);
      });
    });
  });
}

// Does not dismiss the card: a countdown held up by the saving goes on at its next recheck.
void CapturePreviewWindow::clear_saving(std::uint64_t id) {
  if (PreviewCard* card = find_card(id)) {
    card->saving = false;
    update();
  }
}

// Names the kind only for exactly one card; several cards, possibly of both kinds, share the
// general text.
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
  // Without a receiver the card was never marked as saving, so there is nothing to clear.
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

// The card is added before its thumbnail is started, since `start_thumbnail` looks it up by id and
// does nothing for an unknown one. The id is copied first because the card is moved away.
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
  // Recordings take no turn at the thumbnail gate; their first decoded frame serves as the
  // thumbnail.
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
  // A preview made ahead but not yet shown counts as not open, so it is left waiting for its first
  // card.
  if (!context.windows.is_open(WindowKind::CapturePreview)) return;
  CapturePreviewWindow* preview = open_preview(context);
  if (preview != nullptr && !preview->idle()) return;
  context.windows.close(WindowKind::CapturePreview);
}

void reposition_capture_preview(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  // Reaches a preview that is still unmapped as well; without one, nothing happens.
  if (CapturePreviewWindow* preview = open_preview(context)) preview->reposition();
}

}  // namespace kestrova
