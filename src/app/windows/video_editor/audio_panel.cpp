// The audio panel: one card per audio track (a split track is one card, acting through its first piece),
// and the keyboard click sound with its preview.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "app/theme/theme.h"
#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

constexpr std::size_t kText = 1, kBorder = 18;

// One card: the group's first piece stands for it.
struct TrackGroup {
  // Taken from group_key(); tracks with equal keys share one card, and the switch on the card acts
  // through this key.
  std::string key;
  // Valid only for the track list it was computed from; adding, removing or moving tracks can make
  // it point at another one.
  std::size_t first = 0;  // index in the music tracks
  bool any_enabled = false;
  // The index takes part in the comparison, so removing an earlier track counts as a change even
  // for a card whose name and switch stay the same.
  bool operator==(const TrackGroup&) const = default;
};

// Walks the tracks once and keeps the groups in the order of their first pieces: keys a, b, a give
// two groups, with first 0 and 1.
std::vector<TrackGroup> track_groups(const std::vector<MusicTrack>& tracks,
                                     std::optional<bool> system_audio) {
  std::vector<TrackGroup> groups;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // Comparing the optional with false matches only a definite "no". While the answer is still
    // unknown the optional is empty, and the system tracks stay listed.
    if (tracks[i].source == "system" && system_audio == false) continue;
    const std::string key(tracks[i].group_key());
    auto group = std::ranges::find(groups, key, &TrackGroup::key);
    // insert() returns an iterator to the new element. Using that result matters because growing
    // the vector may move its storage, which would invalidate the old iterator.
    if (group == groups.end()) group = groups.insert(groups.end(), TrackGroup{.key = key, .first = i});
    // One enabled piece is enough to show the whole group as on.
    group->any_enabled = group->any_enabled || tracks[i].enabled;
  }
  return groups;
}

// "2" for a whole speed, else its shortest decimal form ("0.75").
std::string speed_text(double speed) {
  // The tolerance absorbs small floating point errors: 1.9996 becomes "2" and so matches an entry
  // of the speed list, while 0.75 is 0.25 away from a whole number and keeps its decimals.
  if (std::abs(speed - std::round(speed)) < 0.001) return fmt::format("{}", std::lround(speed));
  return fmt::format("{}", speed);
}

QString percent(double fraction) {
  return QString::fromStdString(percent_label(fraction));
}

// The fixed width lets the controls of the volume and speed rows start at the same x; both rows
// pass 48.
QLabel* row_label(const QString& text, int width) {
  QLabel* label = muted_text(text);
  label->setWordWrap(false);
  label->setFixedWidth(width);
  return label;
}

// What a card shows; a change in it builds the cards again.
struct CardFacts {
  // Volume and speed are left out on purpose of the comparison: they change during normal use, and
  // a rebuild would replace the slider while it is being dragged. TrackList::sync() updates them
  // in place instead.
  TrackGroup group;
  std::string id, name, source;
  // The flag of the first piece alone, which decides whether the volume and speed rows are built.
  // The switch shows any_enabled of the group.
  bool enabled = false;
  bool operator==(const CardFacts&) const = default;
};

std::vector<CardFacts> card_facts(const PanelHost& host) {
  std::vector<CardFacts> cards;
  const auto& tracks = host.state().music_tracks;
  for (const TrackGroup& group : track_groups(tracks, host.has_system_audio())) {
    const MusicTrack& first = tracks[group.first];
    cards.push_back({.group = group,
                     .id = first.id,
                     .name = first.name,
                     .source = first.source,
                     .enabled = first.enabled});
  }
  return cards;
}

// A card's controls that follow the state in place.
struct CardControls {
  // The track is looked up again by id at each refresh, because a pointer or index into the state
  // could go stale between two refreshes.
  std::string id;
  // Null, like speed, when the card was built without these rows.
  QWidget* volume = nullptr;
  QComboBox* speed = nullptr;
};

// Appends exactly one entry to controls and returns a frame without a parent, which the layout of
// the caller adopts. The card must come fresh from the current state, since the track with its id
// is taken as present.
QWidget* track_card(PanelHost& host, const CardFacts& card, std::vector<CardControls>& controls) {
  // The callbacks keep this reference and test it before use, because the buttons can still fire
  // after the host has gone.
  PanelHostRef self(host);
  auto* frame = new QFrame;
  frame->setObjectName("audio-track-card");
  // The rule names the object because QLabel is itself a QFrame; a rule for plain QFrame would
  // draw the border around the labels in the card too.
  frame->setStyleSheet(QString("QFrame#audio-track-card{border:1px solid %1;border-radius:6px;}")
                           .arg(current_theme_palette()[kBorder].name(QColor::HexArgb)));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  // A source other than "mic" or "music", such as "system", gets the speaker icon.
  const std::string_view icon = card.source == "mic" ? "mic" : card.source == "music" ? "music" : "volume-2";
  title->addWidget(new IconWithPadding(icon, 16, 0, std::nullopt, LabelSide::After, frame));
  auto* name = new QLabel(QString::fromStdString(card.name));
  QFont font = name->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  name->setFont(font);
  QPalette colors = name->palette();
  colors.setColor(QPalette::WindowText, current_theme_palette()[kText]);
  name->setPalette(colors);
  name->setMinimumWidth(0);
  title->addWidget(name, 1);
  const QString key = QString::fromStdString(card.group.key);
  QAbstractButton* on =
      panel_switch(fmt::format("music-enabled-{}", card.group.key), QString("Enable %1").arg(name->text()),
                   card.group.any_enabled, [self, key = card.group.key](bool enabled) {
                     if (self) self->set_music_group_enabled(key, enabled);
                   });
  title->addWidget(on);
  // Only added music can be removed. The call passes the id of the first piece, whereas the switch
  // above passes the group key.
  if (card.source == "music") {
    auto* remove = new KitButton(fmt::format("music-remove-{}", card.id), {}, "trash-2", frame);
    remove->setToolTip("Remove music track");
    remove->setAccessibleName("Remove music track");
    QObject::connect(remove, &QAbstractButton::clicked, remove, [self, id = card.id] {
      if (self) self->remove_music_track(id);
    });
    title->addWidget(remove);
  }
  column->addLayout(title);

  CardControls held{.id = card.id};
  if (card.enabled) {
    const MusicTrack& track = *std::ranges::find(host.state().music_tracks, card.id, &MusicTrack::id);
    auto* volume_row = new QHBoxLayout;
    volume_row->setSpacing(12);
    volume_row->addWidget(row_label("Volume", 48));
    held.volume =
        slider_row("music-volume", {}, percent(track.volume), track.volume, 0, 1,
                   {.pressed =
                        [self] {
                          // Pressing and releasing bracket the drag, so the host can tell the
                          // volume changes in between as one gesture.
                          if (self) self->begin_slider_gesture();
                        },
                    .changed =
                        [self, id = card.id](double v) {
                          // The step is looked up under the same name the slider was created with,
                          // so the two strings must stay equal. When no step is known, 0 is
                          // passed.
                          if (self)
                            self->set_music_track_volume(id, slider_step("music-volume").value_or(0), v);
                        },
                    .released =
                        [self] {
                          if (self) self->end_slider_gesture();
                        }});
    volume_row->addWidget(held.volume, 1);
    column->addLayout(volume_row);

    auto* speed_row = new QHBoxLayout;
    speed_row->setSpacing(12);
    speed_row->addWidget(row_label("Speed", 48));
    std::vector<SelectOption> speeds;
    // These values are compared as text with the result of speed_text(), so a new entry must use
    // the same spelling: "2", not "2.0".
    for (const char* option : {"0.5", "0.75", "1", "1.25", "1.5", "2", "3", "4"})
      speeds.push_back({option, QString("%1x").arg(option)});
    held.speed = panel_select("music-speed", std::move(speeds), speed_text(track.speed),
                              [self, id = card.id](const std::string& option) {
                                if (self) self->set_music_track_speed(id, option);
                              });
    speed_row->addWidget(held.speed);
    speed_row->addStretch(1);
    column->addLayout(speed_row);
  }
  // Added for a disabled card as well, with null controls that the refresh skips.
  controls.push_back(held);
  return frame;
}

// The track cards, built again when the tracks or their switches change.
class TrackList : public QWidget {
 public:
  explicit TrackList(PanelHost& host) : host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    sync();
  }
  // Takes one of two paths: when the facts are unchanged it only updates values in the existing
  // cards, otherwise it throws all cards away and builds new ones. Does nothing once the host has
  // gone.
  void sync() {
    if (!host_) return;
    std::vector<CardFacts> now = card_facts(*host_);
    // built_ is needed for a project without tracks: the first list would equal the empty shown_,
    // and the "No audio tracks." text would not be added.
    if (built_ && now == shown_) {
      for (const CardControls& card : controls_) {
        const auto track = std::ranges::find(host_->state().music_tracks, card.id, &MusicTrack::id);
        if (track == host_->state().music_tracks.end()) continue;
        if (card.volume) {
          // The slider row's value text sits in its head row.
          update_slider_row(card.volume, percent(track->volume), track->volume);
        }
        if (card.speed) set_panel_select_value(card.speed, speed_text(track->speed));
      }
      return;
    }
    built_ = true;
    shown_ = std::move(now);
    // Cleared together with the cards, because the entries point at widgets that are about to be
    // deleted.
    controls_.clear();
    // takeAt() hands over the layout item but not the widget in it, so both are disposed of
    // separately. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout()->takeAt(0)) {
      if (QWidget* old = item->widget()) {
        old->hide();
        // Deletion waits for the event loop because this can run inside a signal from a button on
        // the very card being replaced. Hiding it first keeps the old card from showing until
        // then.
        old->deleteLater();
      }
      delete item;
    }
    if (shown_.empty()) layout()->addWidget(muted_text("No audio tracks."));
    for (const CardFacts& card : shown_) layout()->addWidget(track_card(*host_, card, controls_));
  }

 private:
  PanelHostRef host_;
  bool built_ = false;
  std::vector<CardFacts> shown_;
  std::vector<CardControls> controls_;
};

// The preview button: "Play demo", or "Stop demo" while the clicks play; it looks again until they end.
class DemoButton : public QWidget {
 public:
  explicit DemoButton(PanelHost& host) : host_(host) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Looks ten times a second, so the button returns to "Play demo" at most about 100 ms after
    // the clicks have ended. The timer stays off until a preview starts.
    poll_.setInterval(100);
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { sync(); });
    sync();
  }
  // Runs from the timer, from a click and from the panel's own sync. A host that has gone counts
  // as not running, which also stops the timer.
  void sync() {
    const bool running = host_ && host_->keyboard_preview_running();
    if (!running) poll_.stop();
    // A null button means the first call, which must build one even though running_ already holds
    // false.
    if (button_ != nullptr && running == running_) return;
    running_ = running;
    if (button_ != nullptr) {
      button_->hide();
      // The click handler below ends in sync(), so the button may be replaced while its own signal
      // is still being delivered; deleting it at once would pull it away from under that call.
      button_->deleteLater();
    }
    button_ = icon_label_button("audio-keyboard-demo", running ? "square" : "play",
                                running ? "Stop demo" : "Play demo", this);
    layout()->addWidget(button_);
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
      if (!host_) return;
      host_->toggle_keyboard_sound_preview();
      // Asks the host again instead of assuming success: the toggle may have stopped the preview
      // or failed to start it, and then there is nothing to poll for.
      if (host_->keyboard_preview_running()) poll_.start();
      sync();
    });
  }

 private:
  PanelHostRef host_;
  QAbstractButton* button_ = nullptr;
  bool running_ = false;
  QTimer poll_;
};

}  // namespace

// Returns the rows and a sync function that brings them in line with the state. That function
// holds raw pointers to the widgets, so it must not be called after the rows have been deleted.
SidePanelContent build_audio_panel(PanelHost& host, const PanelFacts& facts) {
  const QString title = "Audio Tracks", description = "Manage audio tracks in your project";
  if (!host.project_path()) return no_recording_panel(title, description);
  PanelHostRef self(host);
  auto* tracks = new TrackList(host);
  KitButton* add = icon_label_button("audio-add-music", "plus", "Add music");
  QObject::connect(add, &QAbstractButton::clicked, add, [self] {
    if (self) self->pick_music();
  });
  SidePanelContent content{.rows = {panel_header(title, description, add), tracks}, .sync = {}};
  // Nothing to press while a dialog is open or a file is still being added.
  const auto sync_add = [self, add = QPointer<KitButton>(add)] {
    // The button is held through a QPointer and tested together with the host, so this step does
    // nothing once either has gone.
    if (self && add) add->setEnabled(!self->dialog_open());
  };
  sync_add();
  // Without recorded key data there is nothing to click along to, so the keyboard section is left
  // out and sync covers just the cards and the add button.
  if (!facts.keyboard_data) {
    content.sync = [tracks, sync_add] {
      tracks->sync();
      sync_add();
    };
    return content;
  }

  // Used only for the starting values; sync reads the style from the host again instead of keeping
  // this reference.
  const AudioStyle& style = host.state().audio_style;
  QWidget* enabled = panel_switch_row(
      "audio-keyboard-enabled", "Keyboard Sound", style.keyboard_sound_enabled, [self](bool on) {
        if (self) {
          self->commit_edit([on](VideoEditorState& s) { s.audio_style.keyboard_sound_enabled = on; });
        }
      });
  if (auto* row = qobject_cast<QHBoxLayout*>(enabled->layout()))
    row->insertWidget(0, new IconWithPadding("keyboard", 16, 0, std::nullopt, LabelSide::After, enabled));
  QComboBox* type = panel_select("audio-keyboard-type",
                                 {{"cherry-blue", "Cherry MX Blue"},
                                  {"cherry-brown", "Cherry MX Brown"},
                                  {"cherry-red", "Cherry MX Red"}},
                                 style.keyboard_sound_type, [self](const std::string& value) {
                                   if (self) self->set_panel_select(PanelSelect::KeyboardSoundType, value);
                                 });
  auto* demo = new DemoButton(host);
  auto* type_row = new QWidget;
  auto* type_layout = new QHBoxLayout(type_row);
  type_layout->setContentsMargins(0, 0, 0, 0);
  type_layout->setSpacing(8);
  type_layout->addWidget(labeled_field("Keyboard sound", type), 1);
  // Aligned to the bottom so that the button sits level with the list and not with the label above
  // it.
  type_layout->addWidget(demo, 0, Qt::AlignBottom);
  QWidget* volume =
      state_slider_row(host, "audio-keyboard-volume", "Volume", {}, style.keyboard_sound_volume, 0, 1);
  QWidget* details = panel_group({type_row, volume});
  content.rows.insert(content.rows.end(), {panel_divider(), panel_group({enabled, details})});
  content.sync = [self, tracks, enabled, details, type, demo, volume, sync_add] {
    tracks->sync();
    sync_add();
    // The two calls above test the host themselves; from here on it is used directly.
    if (!self) return;
    const AudioStyle& now = self->state().audio_style;
    // The row is a container, so the actual switch is fetched by its object name, which must
    // remain the id passed to panel_switch_row above.
    auto* on = enabled->findChild<QAbstractButton*>("audio-keyboard-enabled");
    // Keeps setChecked() from emitting signals, so showing a state that came from the host does
    // not go back to it as a new edit.
    const QSignalBlocker quiet(on);
    on->setChecked(now.keyboard_sound_enabled);
    details->setVisible(now.keyboard_sound_enabled);
    set_panel_select_value(type, now.keyboard_sound_type);
    demo->sync();
    update_slider_row(volume, percent(now.keyboard_sound_volume), now.keyboard_sound_volume);
  };
  // Run once before returning, so that the details are already hidden when the sound is off.
  content.sync();
  return content;
}

}  // namespace kestrova
