#pragma once
// The capture preview: a small frameless window in a corner of a display that shows the latest captures
// as up to four stacked cards. A card fades in with its thumbnail, offers its actions on hover (copy,
// Polish, edit, show in folder, upload, delete, close), can be dragged out as a file, and leaves by itself
// after the configured delay unless it is hovered or busy.
//
// Main thread only. The window is registered as `WindowKind::CapturePreview` and deletes itself when it
// closes; background work (thumbnails, copies, uploads, deletes) holds only a `QPointer` to it and finds
// its card again by id when it comes back.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QWidget>

class QScreen;
class QTimer;

#include "app/ui/menu_state.h"
#include "app/ui/native_tooltip.h"
#include "app/windows/capture_preview/preview_layout.h"
#include "common/sync/one_slot_channel.h"

namespace kestrova {
namespace platform {
class CompositingWatch;
class VideoDecoder;
}  // namespace platform

struct AppContext;

using PreviewClock = std::chrono::steady_clock;

struct PreviewCard {
  std::filesystem::path path;
  std::uint64_t id = 0;
  std::uint32_t phase = 2;  // 2 shown; else leaving, the value being the reason (0 by time, 1 by the user)
  float leave_hover = 0;    // `hover` when it began to leave: a card closed by the user fades with it
  std::optional<float> top;
  float slide_from = 0, slide_to = 0;
  std::optional<PreviewClock::time_point> slide_started;
  std::chrono::milliseconds slide_duration{120};  // 150 for the entrance
  PreviewClock::time_point created_at;
  PreviewClock::time_point leave_started;
  float leave_opacity = 1;
  std::shared_ptr<std::uint64_t> generation = std::make_shared<std::uint64_t>(0);
  std::uint64_t thumbnail_request = 1;
  QImage thumbnail, blurred_thumbnail;
  float hover = 0;
  std::optional<PreviewClock::time_point> hover_tick;  // the hover fade's last step
  bool is_video = false;
  bool thumbnail_pending = true;
  bool pointer_inside = false;
  bool transferring = false;
  bool deleting = false;
  bool copying = false;
  bool saving = false;
  std::optional<PreviewClock::time_point> copied_at;
  // Recordings while their copy exports: set by Cancel, and the progress in thousandths (0 .. 1000).
  std::shared_ptr<std::atomic<bool>> export_cancel;
  std::shared_ptr<std::atomic<std::uint32_t>> export_progress;
  // Recordings: the playback's decoder, the loop's length and whether a frame is being decoded.
  std::optional<PreviewClock::time_point> playback_started;
  std::shared_ptr<platform::VideoDecoder> frame_source;
  double duration_secs = 0;
  bool frame_pending = false;

  [[nodiscard]] bool shown() const { return phase == 2; }
  [[nodiscard]] bool busy() const { return saving || transferring || deleting || copying || copied_at; }
};

// What a card draws over its picture while its actions show, in drawing order: the icon buttons of the
// corners (close top-left, delete top-right, copy or Show in Folder bottom-left, upload bottom-right), the
// display button above the bottom-right corner, then the centre column. `enabled`: a click may start it;
// `running`: its own operation runs (a spinner and the not-allowed cursor). `Exporting` and `Saving` are
// labels, never enabled.
enum class CardButton : std::uint8_t {
  Close,
  Delete,
  Copy,
  ShowInFolder,
  Upload,
  Display,
  CopyRecording,
  Exporting,
  Saving,
  Polish,
  Edit,
  CancelExport,
};
struct CardButtonState {
  CardButton button;
  bool enabled = true;
  bool running = false;
};
// `has_preset`: a default wallpaper preset exists; `any_copying`: some card of the preview copies;
// `displays`: how many displays there are (the display button needs two).
[[nodiscard]] std::vector<CardButtonState> card_buttons(const PreviewCard& card, bool has_preset,
                                                        bool any_copying, std::size_t displays);
// A text in the centre column (a pill or the saving label), not an icon button in a corner.
[[nodiscard]] bool is_centre_item(CardButton button);
// The text a centre item shows; "" for the icon buttons.
[[nodiscard]] std::string card_button_label(CardButton button, const PreviewCard& card);
// The icon an icon button shows when its operation is not running; "" for the centre items.
[[nodiscard]] std::string card_button_icon(CardButton button);
// What hovering a button says ("" for none: Edit and the saving label): the Polish pill names the preset
// it copies with.
[[nodiscard]] std::string card_button_tooltip(CardButton button, const PreviewCard& card,
                                              const std::string& preset_name);
// The element id of a card's display menu, "preview-display-menu-{id}".
[[nodiscard]] std::string preview_display_menu_id(std::uint64_t card_id);

// What a recording's copy reports as it exports.
struct RecordingCopyProgress {
  std::function<void(float)> progress;  // 0..1
  std::function<bool()> cancelled;      // asked between steps
};
// The exported file of a recording project, or the error's text. Runs on a background thread.
using RecordingCopyExporter = std::function<std::expected<std::filesystem::path, std::string>(
    const std::filesystem::path& project, const RecordingCopyProgress& report)>;
// The recording as edited, exported beside its project as "{name}-exported" in its export format.
[[nodiscard]] std::expected<std::filesystem::path, std::string> export_recording_copy(
    const std::filesystem::path& project, const RecordingCopyProgress& report);

// How the window stands on the desktop. `Translucent`: an ARGB window whose cards cast their shadows on
// what lies below, for a compositing manager to blend; `Shaped`: without one, an opaque window shaped to
// the cards themselves, shadowless (its transparent pixels would show black).
enum class PreviewBackdrop : std::uint8_t { Shaped, Translucent };

class CapturePreviewWindow : public QWidget {
 public:
  CapturePreviewWindow(AppContext& context, std::vector<PreviewCard> cards,
                       PreviewBackdrop backdrop = PreviewBackdrop::Shaped);
  ~CapturePreviewWindow() override;

  // Adds a card, pushing the oldest shown card out when four are shown.
  void add_card(PreviewCard card);
  void dismiss_card(std::uint64_t id, std::uint32_t reason);
  void schedule_auto_dismiss(std::uint64_t id);
  void copy_card(std::uint64_t id, bool polish);
  void open_card_in_editor(std::uint64_t id);
  void begin_delete(std::uint64_t id);
  void begin_upload(std::uint64_t id);
  // A recording's Copy: exports it, then puts the exported file on the clipboard.
  void begin_video_copy(std::uint64_t id);
  void cancel_export(std::uint64_t id);
  void set_recording_exporter(RecordingCopyExporter exporter) { exporter_ = std::move(exporter); }
  void reveal_card(std::uint64_t id);
  void clear_saving(std::uint64_t id);
  // Re-places the window at the configured corner of the configured display.
  void reposition();
  // Never shown and holding no card.
  [[nodiscard]] bool idle() const { return !presented_ && cards_.empty(); }
  // Shown on screen once: an unmapped preview that is not is still to be shown, cards and all.
  [[nodiscard]] bool presented() const { return presented_; }
  [[nodiscard]] const std::vector<PreviewCard>& cards() const { return cards_; }
  [[nodiscard]] PreviewCard* find_card(std::uint64_t id);
  void start_thumbnail(std::uint64_t id);
  // Recordings: opens the decoder and plays the clip muted, looping, at up to 8 frames a second.
  void start_playback(std::uint64_t id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Hit {
    std::uint64_t card = 0;
    std::optional<CardButton> button;
  };
  struct Element {
    CardButtonState state;
    QRectF rect;
  };
  [[nodiscard]] std::optional<Hit> hit_at(QPoint point);
  [[nodiscard]] QRectF card_rect(const PreviewCard& card) const;
  // What the card draws over its picture now, with where: all of it, or only the display button while
  // the card's display menu is open.
  [[nodiscard]] std::vector<Element> card_elements(const PreviewCard& card);
  // The buttons show: hovered (or its display menu open) or working, and not done; or closed by the user
  // and fading.
  [[nodiscard]] bool actions_shown(const PreviewCard& card);
  [[nodiscard]] bool display_menu_open(const PreviewCard& card);
  void toggle_display_menu(std::uint64_t id);
  // Places the open display menu over its card, and the window's shape around it.
  void render_menu();
  [[nodiscard]] PreviewCorner corner() const;
  [[nodiscard]] std::size_t shown_count() const;
  [[nodiscard]] bool has_default_preset() const;
  void reslot(PreviewClock::time_point now);
  void apply_region();
  void present();
  void press_button(std::uint64_t id, CardButton button);
  void set_pointer_inside(std::optional<std::uint64_t> id);
  // Shows the hovered button's tooltip beside it, or hides the tooltip.
  void update_tooltip(const std::optional<Hit>& hit);
  void start_drag(const PreviewCard& card);
  void request_frame(std::uint64_t id);
  void tick();
  void finish_video_copy(std::uint64_t id, std::expected<std::filesystem::path, std::string> outcome,
                         bool cancelled);

  AppContext& context_;
  const PreviewBackdrop backdrop_;
  // Translucent only: a compositing manager is there (checked whenever the shape is set, and whenever one
  // comes or goes); while none is, the window takes the shaped form's outline, as its transparent pixels
  // show black.
  bool composited_ = false;
  std::unique_ptr<platform::CompositingWatch> compositing_watch_;
  QImage card_shadow_;  // at the window's device pixel ratio, made at the first paint that needs it
  std::vector<PreviewCard> cards_;  // oldest first; leaving cards stay until removed
  bool presented_ = false;
  std::uint64_t layout_version_ = 0;
  std::uint64_t last_painted_card_ = 0;  // the newest card painted so far, for the trace
  std::optional<std::uint64_t> hovered_;
  std::optional<CardButton> hovered_button_;  // of the hovered card
  std::optional<Hit> pressed_;
  QPoint press_point_;
  QTimer* animation_ = nullptr;
  // The display menu of one card at a time, drawn inside the window over that card; the anchor is a
  // hidden child at the card's display button, named by the menu's id.
  MenuState menu_;
  QWidget* menu_anchor_ = nullptr;
  // The tooltip window of the card buttons; it hides with the window and goes with it.
  std::shared_ptr<NativeTooltipState> tooltip_;
  RecordingCopyExporter exporter_ = export_recording_copy;
};

// The next card id, from 1, shared by screenshot and recording cards.
[[nodiscard]] std::uint64_t next_preview_card_id();
// What a preview that could not be put on screen tells of `cards`: one capture by its kind, else all.
[[nodiscard]] std::string_view preview_unavailable_text(const std::vector<PreviewCard>& cards);

// A delivered screenshot's card: into the open preview or a new one. `saving` closes once the capture's
// history and clipboard steps are done; until then the card counts as busy.
void show_capture(AppContext& context, std::filesystem::path path,
                  std::optional<OneSlotChannel<bool>::Receiver> saving);
// The position a recording card asks for after `elapsed_seconds` of playback: 0 for the first frame and
// for a clip of no known length, else wrapped at its duration.
[[nodiscard]] double recording_frame_position(bool first, double elapsed_seconds, double duration_secs);

// A finished recording's card, playing its screen video. `saving` closes once the recording's state and
// history entry are written; until then the card counts as busy.
void show_recording_preview(AppContext& context, std::filesystem::path project_folder,
                            std::optional<OneSlotChannel<bool>::Receiver> saving = std::nullopt);
// An empty preview opened ahead of a capture, kept unmapped until its first card; none when one is open.
void open_capture_preview(AppContext& context);
// Closes a preview that was never shown and holds no card.
void close_idle_capture_preview(AppContext& context);
void reposition_capture_preview(AppContext& context);
// A display menu's choice: the display's stable id becomes the preview's display, saved, and the open
// preview moves there. Nothing when the display is gone or has no stable id.
void choose_preview_display(AppContext& context, QScreen* screen);

}  // namespace kestrova
