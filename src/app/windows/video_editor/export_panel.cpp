// The export tab: the project's export options, the upload wish, and the export itself with its progress.
// The options go through `update_export_settings`: a new format resets the others to its defaults, and a
// choice that changes nothing saves nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/theme/formatters.h"
#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

// The first text of each pair is the id kept in `ExportSettings` and the second is the label;
// "gif" is the id that the two functions below and the start button compare with.
constexpr std::array<PanelOption, 2> kFormats = {{{"mp4", "MP4"}, {"gif", "GIF"}}};
// The order matters: `resolutions_for` drops the first two entries by position for a GIF, so a new
// size above 1080p has to go before "1080p" and the count there has to follow.
constexpr std::array<PanelOption, 5> kResolutions = {{{"original", "Original"},
                                                      {"4k", "4K (3840x2160)"},
                                                      {"1080p", "1080p (1920x1080)"},
                                                      {"720p", "720p (1280x720)"},
                                                      {"480p", "480p (854x480)"}}};
constexpr std::array<PanelOption, 4> kQualities = {
    {{"studio", "Studio"}, {"social", "Social Media"}, {"web", "Web"}, {"web-low", "Web (Low)"}}};
// Highest rate first, because `frame_rates_for` cuts the list from the front.
constexpr std::array<PanelOption, 7> kFrameRates = {{{"60", "60 FPS"},
                                                     {"50", "50 FPS"},
                                                     {"30", "30 FPS"},
                                                     {"25", "25 FPS"},
                                                     {"24", "24 FPS"},
                                                     {"20", "20 FPS"},
                                                     {"10", "10 FPS"}}};

// A GIF offers neither the original size, 4K nor 60 frames a second.
std::span<const PanelOption> resolutions_for(std::string_view format) {
  // Skipping two of the five entries leaves 1080p, 720p and 480p. The span points into a constant
  // with static storage, so it stays valid after the return.
  return format == "gif" ? std::span<const PanelOption>(kResolutions).subspan(2) : kResolutions;
}
std::span<const PanelOption> frame_rates_for(std::string_view format) {
  // Skipping one entry makes 50 the highest rate a GIF is offered and leaves six choices.
  return format == "gif" ? std::span<const PanelOption>(kFrameRates).subspan(1) : kFrameRates;
}

using ExportInputs = std::tuple<bool, ExportSettings, bool, bool, std::optional<std::string>, bool,
                                PanelHost::CloudUpload, std::optional<std::string>, bool>;

// Takes the snapshot whose change makes the panel build again. Progress, elapsed time and
// `dialog_open` are left out on purpose: they are refreshed in place by `content.sync`, and with
// them in the tuple a running export would rebuild the tab at each step.
ExportInputs export_inputs(const PanelHost& host) {
  return {host.project_path().has_value(),
          host.state().export_settings,
          host.exporting(),
          host.export_cancelling(),
          host.export_message(),
          host.upload_after_export(),
          host.cloud_upload_state(),
          host.cloud_link(),
          host.cloud_link_recently_copied()};
}

// The label is created without a parent; the layout or row it is put into takes it over.
QLabel* text(const QString& value, int pixel_size, QFont::Weight weight) {
  auto* label = new QLabel(value);
  QFont font = label->font();
  font.setPixelSize(pixel_size);
  font.setWeight(weight);
  label->setFont(font);
  return label;
}

// While an export runs: the heading with its percent, the bar, the times and "Cancel"; updated in place.
struct ProgressBlock {
  // Plain pointers into one widget tree: `root` is the parent of the others, so they may be used
  // only while it lives.
  QWidget* root = nullptr;
  QLabel* percent = nullptr;
  QProgressBar* bar = nullptr;
  QLabel* elapsed = nullptr;
  QLabel* remaining = nullptr;
};

// Builds the widgets with empty texts and leaves the values to `show_progress`, which the caller
// runs right after and again on each sync.
ProgressBlock progress_block(PanelHostRef self) {
  ProgressBlock block;
  block.root = new QWidget;
  auto* column = new QVBoxLayout(block.root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = new QHBoxLayout;
  heading->addWidget(text("Exporting...", 14, QFont::Medium), 1);
  block.percent = text({}, 12, QFont::Normal);
  block.percent->setObjectName("video-export-panel-percent");
  heading->addWidget(block.percent);
  // `heading` had no parent widget until here; adding it to `column` is what makes its labels
  // children of `root`.
  column->addLayout(heading);
  block.bar = new QProgressBar;
  block.bar->setObjectName("video-export-panel-progress");
  // The range matches the whole percents that `show_progress` sets, and the bar's own text is off
  // because the heading already shows the number.
  block.bar->setRange(0, 100);
  block.bar->setTextVisible(false);
  block.bar->setFixedHeight(6);
  column->addWidget(block.bar);
  auto* times = new QHBoxLayout;
  block.elapsed = text({}, 12, QFont::Normal);
  block.remaining = text({}, 12, QFont::Normal);
  times->addWidget(block.elapsed, 1);
  times->addWidget(block.remaining);
  column->addLayout(times);
  auto* cancel = icon_label_button("export-cancel", "x", "Cancel");
  // The button is also the connection's context object, so the connection ends with it, while the
  // check of `self` covers a window that has already closed.
  QObject::connect(cancel, &QAbstractButton::clicked, cancel, [self] {
    if (self) self->cancel_export();
  });
  column->addWidget(cancel, 0, Qt::AlignLeft);
  return block;
}

// The upload of the last export: running (with its Cancel), its link with Copy and Open, or its failure.
// Nothing while idle, nor for an upload that ended without a link.
QWidget* cloud_status(PanelHostRef self, const PanelHost& host) {
  using CloudUpload = PanelHost::CloudUpload;
  switch (host.cloud_upload_state()) {
    case CloudUpload::Idle:
      return nullptr;
    case CloudUpload::Uploading: {
      auto* bar = new QProgressBar;
      bar->setObjectName("export-cloud-progress");
      // With minimum and maximum both 0, Qt draws a moving busy bar instead of a share done.
      bar->setRange(0, 0);  // the upload reports no fraction
      bar->setTextVisible(false);
      bar->setFixedHeight(6);
      KitButton* cancel = labeled_button("export-cloud-cancel", "Cancel");
      cancel->setProperty("styleNames", QStringList{"compact"});
      QObject::connect(cancel, &QAbstractButton::clicked, cancel, [self] {
        if (self) self->cancel_cloud_upload();
      });
      return panel_group({muted_text("Uploading to cloud..."), bar, panel_button_row({cancel})});
    }
    case CloudUpload::Uploaded: {
      // The link is dereferenced below, so this return has to come first.
      if (!host.cloud_link()) return nullptr;
      QWidget* done = panel_button_row({new IconWithPadding("check", 14, 0, std::nullopt, LabelSide::After),
                                        text("Uploaded to cloud", 14, QFont::Normal)});
      QLabel* link = muted_text(QString::fromStdString(*host.cloud_link()));
      link->setObjectName("export-cloud-link");
      link->setTextInteractionFlags(Qt::TextSelectableByMouse);
      // Read once per build. The flag is part of `ExportInputs`, so the button turns to "Copied"
      // and back through a rebuild, not through a timer here.
      const bool copied = host.cloud_link_recently_copied();
      KitButton* copy =
          icon_label_button("export-cloud-copy", copied ? "check" : "copy", copied ? "Copied" : "Copy");
      QObject::connect(copy, &QAbstractButton::clicked, copy, [self] {
        if (self) self->copy_cloud_link();
      });
      KitButton* open = icon_label_button("export-cloud-open", "external-link", "Open");
      QObject::connect(open, &QAbstractButton::clicked, open, [self] {
        if (self) self->open_cloud_link();
      });
      return panel_group({done, link, panel_button_row({copy, open})});
    }
    case CloudUpload::Failed:
      return muted_text("Cloud upload failed. Please try again.");
  }
  // Reached only by a value outside the four enumerators, since each case above returns.
  return nullptr;
}

void show_progress(const ProgressBlock& block, const PanelHost& host) {
  // Keeps a fraction outside 0 to 1 from giving a percent that the bar's range would reject. The
  // label and the bar then round the same way, so they agree: 0.426 gives "43%" and 43.
  const double fraction = std::clamp<double>(host.export_progress().fraction, 0, 1);
  block.percent->setText(QString::fromStdString(fmt::format("{}%", std::lround(fraction * 100))));
  block.bar->setValue(static_cast<int>(std::lround(fraction * 100)));
  block.elapsed->setText(
      QString::fromStdString(fmt::format("{} elapsed", format_duration_clock(host.export_elapsed()))));
  // No estimate yet shows "Calculating..."; otherwise the value is rounded before formatting, so
  // 89.6 is shown as 90 would be.
  const std::optional<double>& remaining = host.export_progress().remaining;
  block.remaining->setText(remaining ? QString::fromStdString(fmt::format(
                                           "{} remaining", format_duration_clock(std::round(*remaining))))
                                     : QString("Calculating..."));
}

}  // namespace

// Builds the rows from the present state, then hands back a `sync` that refreshes what can change
// in place and asks for a new build when the rows themselves no longer fit.
SidePanelContent build_export_panel(PanelHost& host, const PanelFacts&) {
  PanelHostRef self(host);
  SidePanelContent content;
  auto rebuild = rebuild_on_change<ExportInputs>(host, SidebarTab::Export, build_export_panel, export_inputs);
  // Set before the early return below, so the "Open a recording" message also gives way once a
  // project is there. The full panel replaces it with a wider function at the end.
  content.sync = rebuild;
  std::vector<QWidget*>& rows = content.rows;
  rows.push_back(panel_header("Export Settings", "Configure video export options"));
  if (!host.project_path()) {
    rows.push_back(panel_message_box({"Open a recording to edit its settings."}));
    return content;
  }

  const ExportSettings& settings = host.state().export_settings;
  // One helper serves the four string options through a pointer to member. The outer lambda may
  // capture by reference because it runs only during this build; the handler inside outlives it
  // and so holds copies of `self` and `field`.
  const auto select = [&](std::string_view id, const char* label, std::span<const PanelOption> options,
                          const std::string& current, std::string ExportSettings::*field) {
    rows.push_back(labeled_field(label, panel_select(id, options, current, [self, field](std::string value) {
                                   if (self)
                                     self->update_export_setting(
                                         [&](ExportSettings& e) { e.*field = value; });
                                 })));
  };
  select("export-format", "Format", kFormats, settings.format, &ExportSettings::format);
  // The list depends on the format, and the settings are among the rebuild inputs, so choosing GIF
  // builds this box again with the shorter list.
  select("export-resolution", "Resolution", resolutions_for(settings.format), settings.resolution,
         &ExportSettings::resolution);
  select("export-quality", "Compression", kQualities, settings.quality_preset,
         &ExportSettings::quality_preset);
  select("export-frame-rate", "Frame Rate", frame_rates_for(settings.format), settings.frame_rate,
         &ExportSettings::frame_rate);

  rows.push_back(panel_header("Show in folder after export", {},
                              panel_switch("export-open-in-finder", "Show in folder after export",
                                           settings.open_in_finder, [self](bool on) {
                                             if (self)
                                               self->update_export_setting(
                                                   [on](ExportSettings& e) { e.open_in_finder = on; });
                                           })));

  const bool cloud_ready = host.cloud_upload_configured();
  // Without configured storage the switch shows off even when the wish is stored as on; the same
  // condition is repeated in `sync`.
  auto* upload = panel_switch("export-upload-cloud", "Upload to cloud after export",
                              cloud_ready && host.upload_after_export(), [self](bool on) {
                                if (self) self->set_upload_after_export(on);
                              });
  rows.push_back(panel_header("Upload to cloud after export", {}, upload));
  if (!cloud_ready) rows.push_back(muted_text("Configure cloud storage in Settings to enable."));
  // `cloud_status` gives null when there is nothing to tell, and a null must not get into the
  // rows.
  if (QWidget* status = cloud_status(self, host)) rows.push_back(status);

  // At most one of these two is set below. Both stay empty while an export is being cancelled,
  // which is why `sync` tests each.
  QAbstractButton* start = nullptr;
  std::optional<ProgressBlock> progress;
  // Tested before plain `exporting()`, since a cancelling export still counts as exporting and
  // would otherwise keep its bar and its Cancel button.
  if (host.exporting() && host.export_cancelling()) {
    rows.push_back(text("Canceling...", 14, QFont::Medium));
  } else if (host.exporting()) {
    progress = progress_block(self);
    show_progress(*progress, host);
    rows.push_back(progress->root);
  } else {
    start = labeled_button("export-start", settings.format == "gif" ? "Export GIF" : "Export Video");
    start->setProperty("styleNames", QStringList{"compact"});
    QObject::connect(start, &QAbstractButton::clicked, start, [self] {
      if (self) self->export_dialog();
    });
    rows.push_back(start);
  }

  if (const std::optional<std::string>& message = host.export_message()) {
    QLabel* status = muted_text(QString::fromStdString(*message), 12, TextTone::Error);
    status->setObjectName("video-export-status");
    rows.push_back(status);
  }

  // Raw widget pointers could outlive their rows, so the button and the switch are held in a
  // `QPointer` that turns null when Qt deletes them.
  content.sync = [self, rebuild, start = QPointer<QAbstractButton>(start), progress,
                  upload = QPointer<QAbstractButton>(upload), cloud_ready] {
    if (!self) return;
    // An open dialog is not among the rebuild inputs, so this line alone keeps the button's
    // enabled state current.
    if (start) start->setEnabled(!self->dialog_open());
    if (progress) show_progress(*progress, *self);
    // A refused wish puts the switch back.
    if (upload) {
      // `setChecked` would otherwise signal a toggle, and the switch's handler would take the
      // correction for the user's choice.
      const QSignalBlocker quiet(upload.data());
      upload->setChecked(cloud_ready && self->upload_after_export());
    }
    // Comes last because a rebuild may replace the widgets that the lines above touch.
    rebuild();
  };
  // The first run by hand gives the start button its enabled state before the panel is shown.
  content.sync();
  return content;
}

}  // namespace kestrova
