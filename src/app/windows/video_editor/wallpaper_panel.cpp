// The wallpaper tab: the background behind the recording (none, the desktop's, a built-in artwork, a custom
// background of the settings or a picked image), the device frame, the canvas ratio, and the recording's
// padding, corners and shadow on it. Also the window's desktop wallpaper load behind the desktop tile.

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>

#include <fmt/format.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/render/images.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper_svg.h"
#include "app/runtime/main_thread.h"
#include "app/system/platform_capability.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/windows/video_editor/panels.h"

namespace kestrova {
namespace {

// Used both to wrap the tiles and as the index of the stretch column in tile_grid, so the two stay
// in step when it changes.
constexpr int kTileColumns = 5;
// Indexes into the ThemePalette; a reordering of the palette has to be followed here.
constexpr std::size_t kMutedTextRole = 32, kAccentRole = 9, kBorderRole = 18, kCardRole = 12;

using WallpaperInputs = std::tuple<bool, VideoWallpaperSettings, std::optional<std::string>,
                                   PanelHost::DesktopThumbnail, std::vector<CustomBackground>>;

// Gathers the host values that build_wallpaper_panel chooses its rows and tiles by, for
// rebuild_on_change. A further host value that the panel comes to depend on belongs in the tuple
// too, or a change in it would leave the old tiles standing.
WallpaperInputs wallpaper_inputs(const PanelHost& host) {
  return {host.project_path().has_value(), host.state().wallpaper, host.state().recording_type,
          host.desktop_thumbnail_state(), host.custom_backgrounds()};
}

// The gradient is kept as raw JSON, so its shape is checked step by step: {"id": "dusk"} gives
// "dusk", while {"id": 7}, a missing id or a value that is no object gives nothing, and then no
// gradient tile is marked.
std::optional<std::string> gradient_id(const VideoWallpaperSettings& wallpaper) {
  if (!wallpaper.gradient || !wallpaper.gradient->is_object()) return std::nullopt;
  const auto id = wallpaper.gradient->find("id");
  if (id == wallpaper.gradient->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The icon is looked up once, when the tile is made, but the palette is read at each paint, so the
// colours follow a theme change at the next repaint.
SwatchPaint icon_paint(std::string_view name) {
  return [icon = kestrova::icon(name, 18)](QPainter& painter, const QRectF& area) {
    const ThemePalette palette = current_theme_palette();
    painter.fillRect(area, palette[kCardRole]);
    // Half of the icon's 18 pixels is taken off the centre on both axes, which puts the icon in
    // the middle of the area.
    paint_icon(painter, QRectF(area.center() - QPointF(9, 9), QSizeF(18, 18)), icon, palette[kMutedTextRole]);
  };
}

// The picture over the whole tile, cropped to it.
void paint_covering(QPainter& painter, const QRectF& area, const QImage& image) {
  // A null picture paints nothing. The tiles whose thumbnail is still being decoded rely on this.
  if (image.isNull()) return;
  // Expanding makes the shorter side fit and the longer one overhang: a 1600x900 picture on a
  // 40x40 area becomes about 71x40.
  const QSizeF covered = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
  // Centring splits the overhang evenly, in that example about 15.5 pixels on the left and on the
  // right.
  const QRectF target(area.center() - QPointF(covered.width() / 2, covered.height() / 2), covered);
  // The clip and the render hint are undone by restore(), so they do not reach whatever the caller
  // paints next.
  painter.save();
  painter.setClipRect(area);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image);
  painter.restore();
}

// The picture moves into the returned callable, which therefore stays valid after the caller's own
// image is gone. Copies of the callable share the pixels, as QImage is implicitly shared.
SwatchPaint image_paint(QImage image) {
  return [image = std::move(image)](QPainter& painter, const QRectF& area) {
    paint_covering(painter, area, image);
  };
}

// A picture background's text (a data URL, or a path) decoded to a tile's thumbnail; null when it does not
// decode. Any thread.
QImage custom_image_thumbnail(const std::string& text) {
  const std::optional<render::DecodedImage> decoded = render::decode_image_data_url(text);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return {};
  std::vector<std::uint8_t> converted;
  // Only a picture that is not 8 bits deep is converted. For the others `converted` stays empty,
  // which is how the next line knows to use the decoded bytes directly, without a copy.
  if (decoded->depth != render::DecodedImage::Depth::U8) converted = decoded->to_rgba8();
  const std::vector<std::uint8_t>& rgba = converted.empty() ? decoded->data : converted;
  // Four bytes a pixel are needed, so 100x50 takes 20000. A shorter buffer is refused, because
  // QImage would read past its end. The product is formed in size_t, not in the narrower type of
  // the dimensions.
  if (rgba.size() < std::size_t{decoded->width} * decoded->height * 4) return {};
  const QImage whole(rgba.data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                     static_cast<qsizetype>(decoded->width) * 4, QImage::Format_RGBA8888);
  return whole.scaled(90, 90, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

// Thumbnails of picture backgrounds already decoded, so that rebuilding the panel decodes nothing again.
// Keyed by the text's hash and length; a few at most. UI thread only.
using ThumbnailKey = std::pair<std::size_t, std::size_t>;
// Hands out the one map by reference, so the lookup in custom_image_tile and the store in its
// posted job work on the same entries. The key is two numbers, so the map holds no copy of a long
// data URL.
std::map<ThumbnailKey, QImage>& custom_thumbnails() {
  static std::map<ThumbnailKey, QImage> thumbnails;
  return thumbnails;
}

// A picture background's tile paints its thumbnail once a background job has decoded it: the text can be a
// data URL of a large picture, too slow to decode while the panel is built.
SwatchTile* custom_image_tile(std::string_view element_id, const std::string& text, bool selected,
                              std::function<void()> on_click) {
  // Worked out before the job starts and captured by it, so the thumbnail is later stored under
  // the same key that a rebuild looks up.
  const ThumbnailKey key{std::hash<std::string>{}(text), text.size()};
  // On a hit the tile has its picture from the first paint and no job is started.
  if (auto found = custom_thumbnails().find(key); found != custom_thumbnails().end()) {
    return swatch_tile(element_id, kWallpaperTile, image_paint(found->second), selected, "Custom image",
                       std::move(on_click));
  }
  // Shared by the tile's painter and the job: the painter reads through the pointer at each paint,
  // and either side can go first without leaving the other with a dead image.
  auto shown = std::make_shared<QImage>();
  SwatchTile* tile = swatch_tile(
      element_id, kWallpaperTile,
      [shown](QPainter& painter, const QRectF& area) { paint_covering(painter, area, *shown); }, selected,
      "Custom image", std::move(on_click));
  // The job takes its own copy of the text, since the caller's string may be gone by the time it
  // runs. The tile is held by a QPointer, which is only passed along here and not looked at until
  // the main thread. The lambda is mutable so that this pointer can be moved on.
  run_in_background([text, key, shown, tile = QPointer<QWidget>(tile)]() mutable {
    QImage thumbnail = custom_image_thumbnail(text);
    // The cache, the shared image and the widget are touched only in this posted part, which keeps
    // them on the main thread and in need of no lock.
    post_to_main_thread([key, shown, tile = std::move(tile), thumbnail = std::move(thumbnail)] {
      auto& thumbnails = custom_thumbnails();
      // With eight entries stored, the next arrival empties the map and starts it again, so it
      // never holds more than eight. Tiles already on screen are not affected, because each keeps
      // its own image.
      if (thumbnails.size() >= 8) thumbnails.clear();
      // A null thumbnail is stored as well, so a text that does not decode is not tried again at
      // every rebuild while its entry lasts.
      thumbnails[key] = thumbnail;
      *shown = thumbnail;
      // The panel may have been rebuilt and this tile deleted in the meantime; the thumbnail is
      // then still in the cache for the next tile.
      if (tile) tile->update();
    });
  });
  return tile;
}

// Lays the tiles out row by row in the order given; adding them to the layout makes the grid
// widget their parent and owner.
QWidget* tile_grid(const std::vector<QWidget*>& tiles) {
  auto* grid = new QWidget;
  grid->setObjectName("video-wallpaper-tiles");
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // With five columns, tile 7 goes to row 1, column 2, both counted from 0.
    layout->addWidget(tiles[i], static_cast<int>(i / kTileColumns), static_cast<int>(i % kTileColumns),
                      Qt::AlignLeft);
  }
  // The empty column after the last tile takes all the spare width, so the tiles stay packed to
  // the left in a wide panel.
  layout->setColumnStretch(kTileColumns, 1);
  return grid;
}

// One button per aspect option, four to a row. A click commits the option's value as an edit;
// nothing here changes the highlight, which comes from the stored ratio when the panel is built
// again.
QWidget* aspect_buttons(PanelHostRef self, const std::optional<Json>& stored) {
  auto* box = new QWidget;
  auto* layout = new QGridLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // Empty when the stored ratio matches no option. The comparison with the index in the loop is
  // then false throughout, and no button is highlighted.
  const std::optional<std::size_t> selected = selected_aspect_ratio(stored);
  const ThemePalette palette = current_theme_palette();
  const std::span<const AspectOption> options = aspect_ratio_options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    // A string_view need not end in a NUL, so the length is passed along with the pointer.
    const QString label =
        QString::fromUtf8(options[i].label.data(), static_cast<int>(options[i].label.size()));
    auto* button = new QPushButton(label);
    button->setObjectName(QString("video-aspect-%1").arg(label));
    button->setToolTip(QString("Aspect ratio %1").arg(label));
    button->setCursor(Qt::PointingHandCursor);
    const bool on = selected == i;
    button->setProperty("styleNames", on ? QStringList{"video-aspect", "video-aspect-selected"}
                                         : QStringList{"video-aspect"});
    // The border colour is written with its alpha, which a plain name() would drop, turning a
    // translucent border solid.
    button->setStyleSheet(
        QString("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 4px 0; "
                "background: %2; color: %3; font-size: 12px; }")
            .arg(on ? palette[kAccentRole].name() : palette[kBorderRole].name(QColor::HexArgb),
                 on ? palette[kAccentRole].name() : QString("transparent"),
                 on ? QString("white") : palette[1].name()));
    // The option is copied into the handler, because the click comes long after the loop. The
    // button is the connection's context, so the handler goes away with it.
    QObject::connect(button, &QPushButton::clicked, button, [self, option = options[i]] {
      if (self)
        self->commit_edit(
            [&](VideoEditorState& s) { s.wallpaper.aspect_ratio = aspect_ratio_value(option); });
    });
    layout->addWidget(button, static_cast<int>(i / 4), static_cast<int>(i % 4));
  }
  return box;
}

// Rounds to the nearest whole number for the slider labels, halves away from zero: 12.4 reads "12"
// and 12.5 reads "13".
QString whole_number(double v) {
  return QString::number(std::lround(v));
}

// "Backgrounds" with the button that adds a picture of one's own.
QWidget* backgrounds_heading(const PanelHostRef& self) {
  auto* add = panel_icon_button("video-wallpaper-add", "plus", "Add Background");
  QObject::connect(add, &QAbstractButton::clicked, add, [self] {
    if (self) self->pick_wallpaper_image();
  });
  auto* heading = new QLabel("Backgrounds");
  QFont heading_font = heading->font();
  heading_font.setPixelSize(14);
  heading_font.setWeight(QFont::Medium);
  heading->setFont(heading_font);
  auto* heading_row = new QWidget;
  auto* heading_layout = new QHBoxLayout(heading_row);
  heading_layout->setContentsMargins(0, 0, 0, 0);
  // The stretch gives the heading all the spare width, which pushes the add button to the right
  // edge.
  heading_layout->addWidget(heading, 1);
  heading_layout->addWidget(add);
  return heading_row;
}

// A tile for each background of one's own: a picture, or a gradient painted at its angle.
void add_custom_tiles(std::vector<QWidget*>& tiles, const PanelHostRef& self,
                      const VideoWallpaperSettings& wallpaper,
                      const std::optional<std::string>& chosen_gradient,
                      const std::vector<CustomBackground>& customs) {
  // Pictures and gradients share one running index, so a picture followed by a gradient gets
  // "video-custom-image-0" and "video-custom-1".
  for (std::size_t i = 0; i < customs.size(); ++i) {
    if (const auto* image = std::get_if<ImageBackgroundData>(&customs[i].data)) {
      // A picture is recognised by its whole text, not by an id.
      const bool selected = wallpaper.enabled && wallpaper.background_image == image->image_url;
      // The handler copies the text, because the list of backgrounds belongs to the caller and
      // ends with the panel's build.
      tiles.push_back(custom_image_tile(fmt::format("video-custom-image-{}", i), image->image_url, selected,
                                        [self, text = image->image_url] {
                                          if (self) self->set_background_image(text);
                                        }));
    } else {
      const auto& gradient = std::get<GradientBackgroundData>(customs[i].data);
      // The tile shows just the first and last colours, however many there are; the click below
      // passes on the complete list. Without colours it runs from black to white.
      const QString first =
          gradient.colors.empty() ? "#000000" : QString::fromStdString(gradient.colors.front());
      const QString last =
          gradient.colors.empty() ? "#ffffff" : QString::fromStdString(gradient.colors.back());
      const SwatchPaint paint = [first, last, angle = gradient.angle](QPainter& painter, const QRectF& area) {
        // CSS angles: 0 points up, turning clockwise.
        const double radians = angle * std::numbers::pi / 180;
        // Half the way across the tile in the gradient's direction. At 90 degrees it is (width/2,
        // 0), so the fill runs from left to right; at 0 it is (0, -height/2), from bottom to top,
        // since y grows downwards.
        const QPointF half(std::sin(radians) * area.width() / 2, -std::cos(radians) * area.height() / 2);
        QLinearGradient fill(area.center() - half, area.center() + half);
        fill.setColorAt(0, QColor(first));
        fill.setColorAt(1, QColor(last));
        painter.fillRect(area, fill);
      };
      // An empty chosen_gradient equals no id, so a wallpaper without a gradient marks none of
      // these tiles.
      const bool selected = wallpaper.enabled && chosen_gradient == customs[i].id;
      tiles.push_back(swatch_tile(
          fmt::format("video-custom-{}", i), kWallpaperTile, paint, selected, customs[i].id,
          [self,
           preset = GradientPreset{.id = customs[i].id, .colors = gradient.colors, .angle = gradient.angle}] {
            if (self) self->choose_gradient(preset);
          }));
    }
  }
}

}  // namespace

// Builds the rows from the host's present state: heading, tiles, then the styling controls. The
// handlers keep copies and the host handle, not references into that state, so they stay usable
// after an edit changes it.
SidePanelContent build_wallpaper_panel(PanelHost& host, const PanelFacts&) {
  PanelHostRef self(host);
  // The thumbnail is asked for once per window, when the tab first shows.
  if (host.desktop_thumbnail_state() == PanelHost::DesktopThumbnail::NotStarted)
    host.start_desktop_wallpaper_load(false);
  SidePanelContent content;
  // Set before the early return below, so that a panel built without a recording also has its
  // sync. The presence of a project path is one of the compared inputs.
  content.sync = rebuild_on_change<WallpaperInputs>(host, SidebarTab::Wallpaper, build_wallpaper_panel,
                                                    wallpaper_inputs);
  std::vector<QWidget*>& rows = content.rows;
  rows.push_back(panel_header("Wallpaper", "Add background and styling to your video"));
  if (!host.project_path()) {
    rows.push_back(panel_message_box({"Open a recording to edit its settings."}));
    return content;
  }
  const VideoWallpaperSettings& wallpaper = host.state().wallpaper;
  const std::optional<std::string> chosen_gradient = gradient_id(wallpaper);
  const std::vector<CustomBackground> customs = host.custom_backgrounds();

  rows.push_back(backgrounds_heading(self));

  std::vector<QWidget*> tiles;
  // Marked exactly when the wallpaper is off. The other tiles need it to be on, so this one is
  // never marked together with them.
  tiles.push_back(swatch_tile("video-wallpaper-none", kWallpaperTile, icon_paint("ban"), !wallpaper.enabled,
                              "No Wallpaper", [self] {
                                if (self) self->turn_wallpaper_off();
                              }));
  if (platform_supports(Capability::DesktopWallpaper)) {
    // The settings do not say where a background image came from, so the desktop tile is marked by
    // elimination: an image is set, no gradient is chosen, and none of the custom pictures has the
    // same text.
    const bool custom_image = std::ranges::any_of(customs, [&](const CustomBackground& c) {
      const auto* image = std::get_if<ImageBackgroundData>(&c.data);
      return image != nullptr && wallpaper.background_image == image->image_url;
    });
    const bool selected =
        wallpaper.enabled && !chosen_gradient && wallpaper.background_image && !custom_image;
    // Applies the desktop's picture once its text is there, and tries the load again after a
    // failure. In the other states a click does nothing.
    const auto click = [self] {
      if (!self) return;
      if (self->desktop_wallpaper_text()) {
        self->apply_desktop_wallpaper();
      } else if (self->desktop_thumbnail_state() == PanelHost::DesktopThumbnail::Failed) {
        // The load starts before the panel is built again, because the build reads the thumbnail
        // state and would otherwise still find the failed one.
        self->start_desktop_wallpaper_load(true);
        self->set_panel_builder(SidebarTab::Wallpaper, build_wallpaper_panel);  // the spinner while it loads
      }
    };
    switch (host.desktop_thumbnail_state()) {
      // NotStarted is treated like Loading, so the tile has a defined look whichever of the two
      // the request above has left.
      case PanelHost::DesktopThumbnail::NotStarted:
      case PanelHost::DesktopThumbnail::Loading:
        tiles.push_back(swatch_tile_loading("video-wallpaper-desktop", kWallpaperTile));
        break;
      case PanelHost::DesktopThumbnail::Loaded:
        // The thumbnail is dereferenced in this case alone, where the state says that it is there.
        tiles.push_back(swatch_tile("video-wallpaper-desktop", kWallpaperTile,
                                    image_paint(*host.desktop_thumbnail()), selected, "", click));
        break;
      case PanelHost::DesktopThumbnail::Failed:
        tiles.push_back(swatch_tile("video-wallpaper-desktop", kWallpaperTile, icon_paint("monitor"),
                                    selected, "Use Desktop Wallpaper", click));
        break;
    }
  }
  render::RenderCaches& caches = host.render_caches();
  const std::span<const BuiltinWallpaperSvg> builtins = builtin_wallpaper_svgs();
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    const BuiltinWallpaperSvg& art = builtins[i];
    const std::optional<render::DisplayImage> thumbnail =
        render_wallpaper_svg_cached(caches.wallpaper_svgs, art.id, kWallpaperTile);
    // Two things can be absent, the result and the image within it; both are tested before the
    // image is dereferenced.
    const bool usable = thumbnail && thumbnail->image;
    const bool selected = wallpaper.enabled && chosen_gradient == art.id;
    // The first artwork gets the element id "2000", the fourth "2003". The title is passed only
    // when there is no thumbnail to tell the artwork by.
    tiles.push_back(swatch_tile(fmt::format("{}", 2000 + i), kWallpaperTile,
                                usable ? image_paint(*thumbnail->image) : icon_paint("image"), selected,
                                usable ? std::string() : std::string(art.title),
                                [self, id = std::string(art.id)] {
                                  // A built-in artwork is chosen by its id alone, with no colours
                                  // and a zero angle, unlike a custom gradient, which brings its
                                  // own.
                                  if (self) self->choose_gradient({.id = id, .colors = {}, .angle = 0});
                                }));
  }
  add_custom_tiles(tiles, self, wallpaper, chosen_gradient, customs);
  rows.push_back(tile_grid(tiles));
  // The rows from here on style a background, so with the wallpaper off the panel ends at the
  // tiles.
  if (!wallpaper.enabled) return content;

  // An unset recording type compares unequal, so the row is left out for it too.
  if (host.state().recording_type == "ios-device") {
    rows.push_back(panel_header(
        "Device Frame", {},
        panel_switch("wallpaper-device-frame", "Device Frame", wallpaper.device_frame, [self](bool on) {
          if (self) self->commit_edit([on](VideoEditorState& s) { s.wallpaper.device_frame = on; });
        })));
    rows.push_back(panel_divider());
  }
  rows.push_back(panel_divider());
  rows.push_back(labeled_field("Aspect Ratio", aspect_buttons(self, wallpaper.aspect_ratio)));
  rows.push_back(edit_slider(host, "wallpaper-padding", "Padding", wallpaper.padding, 0, 300, whole_number));
  // A device frame has its own corners; the value is kept for when it goes.
  if (!wallpaper.device_frame)
    rows.push_back(
        edit_slider(host, "wallpaper-corners", "Corners", wallpaper.corners, 0, 100, whole_number));
  rows.push_back(edit_slider(host, "wallpaper-shadow", "Shadow", wallpaper.shadow, 0, 300, whole_number));
  return content;
}

}  // namespace kestrova
