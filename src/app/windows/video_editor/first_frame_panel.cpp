// The first-frame tab: a still image shown as the export's very first frame, and how it fits the frame.
// The card lasts one frame period, so adding or removing it changes the output's length.

#include <array>
#include <tuple>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/theme/theme.h"
#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

// The first text is the id compared with the stored `fit`, the second the label.
constexpr std::array<PanelOption, 2> kFits = {{{"cover", "Cover"}, {"stretch", "Stretch"}}};
// Index into the theme palette of the colour painted behind the picture.
constexpr std::size_t kCardRole = 12;

using FirstFrameInputs = std::tuple<bool, FirstFrameSettings>;

// A new image or fit changes this snapshot and so rebuilds the panel, which is how a replaced
// image gets a fresh `FramePreview`.
FirstFrameInputs first_frame_inputs(const PanelHost& host) {
  return {host.project_path().has_value(), host.state().first_frame};
}

// A 16:9 box the image fills (cropped to it), read from its path off the UI thread once the panel is built.
class FramePreview : public QWidget {
 public:
  explicit FramePreview(const std::string& path) {
    setObjectName("first-frame-preview");
    // `image_` stays null until this callback runs; `update()` then asks for the repaint that
    // shows the picture.
    read_preview_picture(this, path, QSize(640, 640), PreviewFit::ShrinkOnly, [this](QImage image) {
      image_ = std::move(image);
      update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  // Integer division rounds down: a width of 256 gives 144, and 300 gives 168.
  [[nodiscard]] int heightForWidth(int width) const override { return width * 9 / 16; }
  [[nodiscard]] QSize sizeHint() const override { return {256, 144}; }

 protected:
  // Keeps the ratio even in a layout that does not ask for `heightForWidth`. The height depends on
  // the width alone, so the resize this causes sets the same height again and ends there.
  void resizeEvent(QResizeEvent*) override { setFixedHeight(heightForWidth(width())); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    // Painted before the null check, so the box is visible while the image loads or when none
    // arrives.
    painter.fillRect(rect(), current_theme_palette()[kCardRole]);
    if (image_.isNull()) return;
    // Scales until both sides are covered, so the overhang is cut. A 400x400 image in a 320x180
    // box becomes 320x320 and is drawn from y = -70, losing 70 pixels at the top and at the
    // bottom.
    const QSizeF covered = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(QPointF(width() - covered.width(), height() - covered.height()) / 2, covered),
                      image_);
  }

 private:
  QImage image_;
};

}  // namespace

SidePanelContent build_first_frame_panel(PanelHost& host, const PanelFacts&) {
  PanelHostRef self(host);
  SidePanelContent content;
  // Set before the early returns, so each form of the panel follows a later change. Nothing here
  // is updated in place.
  content.sync = rebuild_on_change<FirstFrameInputs>(host, SidebarTab::FirstFrame, build_first_frame_panel,
                                                     first_frame_inputs);
  std::vector<QWidget*>& rows = content.rows;
  rows.push_back(panel_header("First Frame", "Add a thumbnail image shown as the first frame of your video"));
  if (!host.project_path()) {
    rows.push_back(panel_message_box({"Open a recording to edit its settings."}));
    return content;
  }
  const FirstFrameSettings& first = host.state().first_frame;
  // Shared by "Upload Image" and "Replace"; each connection keeps its own copy.
  const auto pick = [self] {
    if (self) self->pick_first_frame_image();
  };
  // Past this return `image_data` holds a value, which the preview dereferences as its path.
  if (!first.image_data) {
    auto* upload = icon_label_button("first-frame-upload", "frame", "Upload Image");
    QObject::connect(upload, &QAbstractButton::clicked, upload, pick);
    rows.push_back(panel_button_row({upload}));
    return content;
  }
  rows.push_back(new FramePreview(*first.image_data));
  auto* replace = icon_label_button("first-frame-replace", "frame", "Replace");
  QObject::connect(replace, &QAbstractButton::clicked, replace, pick);
  auto* remove = panel_icon_button("first-frame-remove", "trash-2", "Remove first frame");
  QObject::connect(remove, &QAbstractButton::clicked, remove, [self] {
    if (self) self->remove_first_frame();
  });
  rows.push_back(panel_button_row({replace, remove}));
  // The control's id and the edit both come from `PanelSelect::FirstFrameFit`, so the two cannot
  // drift apart.
  rows.push_back(labeled_field("Fit Mode", panel_select(panel_select_id(PanelSelect::FirstFrameFit), kFits,
                                                        first.fit, [self](std::string value) {
                                                          if (self)
                                                            self->set_panel_select(PanelSelect::FirstFrameFit,
                                                                                   value);
                                                        })));
  return content;
}

}  // namespace kestrova
