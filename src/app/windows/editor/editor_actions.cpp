/*
 * Carries out the editor's commands: the quick ones change an EditorView in place, and the slow
 * ones render, encode, save, send or print a picture in the background. export_snapshot joins the
 * two halves by copying what an export needs out of the view, so editing can go on meanwhile.
 * Whatever the background work reports is posted to the main thread, where notifications,
 * settings, the clipboard and callbacks are handled. Edits to marks build a new list and push it
 * as an undo step.
 */
#include "app/windows/editor/editor_actions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/annotation/number_label.h"
#include "app/cloud/cloud_upload.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/render/wallpaper.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/notifications.h"
#include "app/windows/editor/editor_gestures.h"
#include "platform/crypto/primitives.h"

namespace kestrova {

// Walks from the focused widget up through its parents and sets a flag for each kind it meets, so
// several can hold at once: the line edit inside an editable combo box sets both `input` and
// `select`. A chain that never reaches `editor_root` keeps those flags but leaves `editor` false.
// Qt::Popup contains the plain window bit, so the popup test compares the whole mask; a nonzero
// test would take any window.
FocusContexts focus_contexts(const QWidget* focus, const QWidget* editor_root) {
  FocusContexts out;
  if (focus == nullptr) {
    out.editor = editor_root != nullptr && editor_root->isActiveWindow();
    return out;
  }
  for (const QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
    if (w == editor_root) {
      out.editor = true;
      break;
    }
    if (qobject_cast<const QComboBox*>(w) != nullptr) out.select = true;
    if (qobject_cast<const QMenu*>(w) != nullptr) out.menu = true;
    if (qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QTextEdit*>(w) != nullptr ||
        qobject_cast<const QPlainTextEdit*>(w) != nullptr ||
        qobject_cast<const QAbstractSpinBox*>(w) != nullptr)
      out.input = true;
    if (qobject_cast<const QAbstractItemView*>(w) != nullptr) out.list_box = true;
    if (qobject_cast<const QAbstractButton*>(w) != nullptr) out.button = true;
    // A popover is a popup window of its own inside the editor's chain.
    if (w->isWindow() && (w->windowFlags() & Qt::Popup) == Qt::Popup) out.popover = true;
  }
  return out;
}

// Relies on the tool actions being the first values of EditorAction, ending at ToolWallpaper.
// Choosing Wallpaper while it is active returns Select, so the same action switches it off.
std::optional<EditorTool> tool_for_action(EditorAction action, EditorTool current) {
  const auto index = static_cast<int>(action);
  if (index > static_cast<int>(EditorAction::ToolWallpaper)) return std::nullopt;
  const auto tool = static_cast<EditorTool>(index);  // the tool actions follow the tools' order
  if (tool == EditorTool::Wallpaper && current == EditorTool::Wallpaper) return EditorTool::Select;
  return tool;
}

// An empty result means the action is not handled here, and None that it was but changed nothing.
// The flush has run in either case.
std::optional<ViewChange> apply_view_action(EditorView& view, EditorAction action) {
  // A drag in progress ends as its own step first, so an undo reverts it whole.
  flush_pending_edits(view);
  if (auto tool = tool_for_action(action, view.tool())) {
    view.set_tool(*tool);
    if (*tool != EditorTool::Crop) view.pending_crop.reset();
    return ViewChange::Canvas;
  }
  constexpr float kZoomStep = 0.1f;
  switch (action) {
    case EditorAction::Undo: {
      // Taken before the undo, which may use up the crop step. Undoing a crop changes the picture
      // itself, so it reports Image.
      const bool uncrop = view.crop_undo.has_value();
      if (!view.undo()) return ViewChange::None;
      return uncrop ? ViewChange::Image : ViewChange::Canvas;
    }
    case EditorAction::Redo:
      return view.redo() ? ViewChange::Canvas : ViewChange::None;
    case EditorAction::ZoomIn:
      return view.set_editor_zoom(view.zoom() + kZoomStep) ? ViewChange::Zoom : ViewChange::None;
    case EditorAction::ZoomOut:
      return view.set_editor_zoom(view.zoom() - kZoomStep) ? ViewChange::Zoom : ViewChange::None;
    case EditorAction::ZoomReset:
      return view.set_editor_zoom(1.0f) ? ViewChange::Zoom : ViewChange::None;
    case EditorAction::ApplyCrop:
      return apply_crop(view) ? ViewChange::Image : ViewChange::None;
    case EditorAction::SelectAllAnnotations: {
      view.selection.clear();
      for (const auto& mark : view.current_annotations()) view.selection.emplace_back(mark->id());
      return ViewChange::Canvas;
    }
    default:
      return std::nullopt;
  }
}

namespace {
bool selected(const EditorView& view, const std::string& id) {
  return std::find(view.selection.begin(), view.selection.end(), id) != view.selection.end();
}
}  // namespace

// Copies go in list order, not in the order of selection, and are whole values that later edits to
// the view cannot reach. With nothing selected the clipboard keeps its earlier contents.
bool copy_selection(const EditorView& view, std::vector<Annotation>& clipboard) {
  std::vector<Annotation> copies;
  for (const auto& mark : view.current_annotations()) {
    if (selected(view, std::string(mark->id()))) copies.push_back(*mark);
  }
  if (copies.empty()) return false;
  clipboard = std::move(copies);
  return true;
}

bool paste_annotations(EditorView& view, const std::vector<Annotation>& clipboard) {
  if (clipboard.empty()) return false;
  AnnotationList list = view.current_annotations();
  std::vector<std::string> pasted;
  // Each copy gets a fresh id, as the original may still be in the view and the selection goes by
  // id. The clipboard's own marks do not move, so one copied at (100, 50) lands at (112, 62) on
  // each paste.
  for (Annotation copy : clipboard) {
    std::visit([&](auto& kind) { kind.id = view.next_annotation_id(); }, copy.value);
    copy.translate(12, 12);
    pasted.emplace_back(copy.id());
    list.push_back(std::make_shared<const Annotation>(std::move(copy)));
  }
  push_undo_step(view, std::move(list));
  view.selection = std::move(pasted);
  return true;
}

// Rebuilds the list without the selected marks and renumbers the remaining badges in list order
// from `number_start`, one apart. With a start of 1 and badges 1, 2, 3, deleting 2 keeps the first
// and turns 3 into 2. A badge whose value does not fit the sequence is overwritten in the same
// way.
bool delete_selected_annotations(EditorView& view, double number_start, std::string_view number_style) {
  if (view.selection.empty()) return false;
  AnnotationList list;
  double next = number_start;
  for (const auto& mark : view.current_annotations()) {
    if (selected(view, std::string(mark->id()))) continue;
    const auto* badge = mark->as<Annotation::Number>();
    if (badge == nullptr) {
      list.push_back(mark);
      continue;
    }
    std::string label = format_number_label(next, number_style);
    if (badge->value == next && badge->display_value == label) {
      list.push_back(mark);  // unchanged marks stay shared with the other undo entries
    } else {
      // Changed on a copy: the mark in the list is shared with other undo entries, and editing it
      // in place would alter those too.
      Annotation renumbered = *mark;
      auto* b = renumbered.as<Annotation::Number>();
      b->value = next;
      b->display_value = std::move(label);
      list.push_back(std::make_shared<const Annotation>(std::move(renumbered)));
    }
    next += 1;
  }
  view.selection.clear();
  push_undo_step(view, std::move(list));
  return true;
}

// Backs out one layer for each call: the pending crop, then inline text, then a mark being drawn,
// then the selection. Inline text must be tested before the mark in progress, because it clears
// both; the other way round the text would stay behind.
void cancel_editing(EditorView& view) {
  if (view.pending_crop) {
    view.pending_crop.reset();
    view.gesture.crop_drag.reset();
    view.gesture.drawing = false;
    return;
  }
  if (view.inline_text) {
    view.inline_text.reset();
    view.in_progress.reset();
    return;
  }
  if (view.in_progress) {
    view.in_progress.reset();
    return;
  }
  flush_pending_edits(view);
  view.selection.clear();
  view.moving = false;
  view.handle_drag = false;
}

EditorExportSnapshot export_snapshot(const EditorView& view) {
  EditorExportSnapshot s;
  for (const auto& mark : view.current_annotations()) s.annotations.push_back(*mark);
  s.wallpaper = view.wallpaper();
  s.layers = view.layers();
  s.image = view.image().pixels.image;
  s.scale = view.preview_scale();
  s.width = view.image().width;
  s.height = view.image().height;
  return s;
}

// `stage` may be null: the composition then reuses nothing and is not told of `superseded`. A
// failed composition or a null image gives an empty result. If `superseded` is already set when
// composing ends, the bytes keep the order they were made in, as work on display order would be
// wasted.
StageRasterResult render_stage_raster(render::RenderCaches& caches, StageRasterCaches* stage,
                                      const StageRasterRequest& request,
                                      const std::atomic<bool>* superseded) {
  CompositionReuse reuse;
  if (stage != nullptr) {
    reuse.base = stage->decoded(request.image);
    reuse.backgrounds = &stage->backgrounds;
    reuse.buffers = stage->buffers.get();
    reuse.overtaken = superseded;
  }
  auto composed = composite_export_pixmap(
      caches, reuse, request.image.get(), request.width, request.height, {},
      render::scale_wallpaper_settings(request.wallpaper, request.scale), request.layers, request.scale);
  if (!composed) return {};
  // Into the display format in one parallel pass, in its own bytes, which go back to the stage's spare
  // buffers once the window no longer shows it.
  const RasterOrder order =
      superseded != nullptr && superseded->load() ? RasterOrder::AsMade : RasterOrder::Display;
  render::DisplayImage whole =
      display_image_in_place(std::move(*composed), stage != nullptr ? stage->buffers : nullptr, order);
  if (!whole.image || whole.image->isNull()) return {};
  // Past 16384 pixels a side the canvas paints the composition in pieces.
  std::vector<render::DisplayTile> tiles = render::split_image_tiles(whole);
  return {std::move(whole), std::move(tiles), std::nullopt};
}

// Draws only the wallpaper, and only when it has a gradient or a picture. The longer side is
// capped at 1024 and nothing is enlarged: 4096 × 2048 gives a factor of 0.25 and a canvas of 1024
// × 512, while 800 × 600 keeps its size.
std::optional<render::DisplayImage> render_stage_background(render::RenderCaches& caches,
                                                            const StageRasterRequest& request,
                                                            std::uint32_t width, std::uint32_t height) {
  if (!request.wallpaper.gradient && !request.wallpaper.background_image) return std::nullopt;
  // It shows only until the raster lands: a small one, enlarged, serves as well.
  const double k = std::min(1.0, 1024.0 / std::max({width, height, 1u}));
  // Each side keeps at least one pixel: 10000 × 3 would otherwise round to a height of 0.
  const auto w = static_cast<std::uint32_t>(std::max(1L, std::lround(width * k)));
  const auto h = static_cast<std::uint32_t>(std::max(1L, std::lround(height * k)));
  auto canvas = render::Canvas::create(w, h);
  if (!canvas) return std::nullopt;
  const WallpaperSettings s = render::scale_wallpaper_settings(request.wallpaper, request.scale * k);
  const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
  render::draw_wallpaper_blurred(caches, *canvas, s, fw, fh, std::nullopt);
  render::apply_noise(*canvas, fw, fh, s.noise);
  render::DisplayImage image = display_image_in_place(std::move(*canvas).into_pixmap());
  if (!image.image || image.image->isNull()) return std::nullopt;
  return image;
}

namespace {
// Process-wide: the editor's copies, apart from the capture delivery's own clipboard sequence.
std::atomic<std::uint64_t> editor_copy_generation{0};
}  // namespace

void start_editor_copy(AppContext& context, EditorExportSnapshot snapshot,
                       std::function<void(bool copied)> finished) {
  // Numbered when the copy is asked for, so the order of requests counts and not the order in
  // which encoding ends. If copy 7 finishes after copy 8 was asked for, it finds 8 in the counter
  // and leaves the clipboard alone.
  const std::uint64_t generation = ++editor_copy_generation;
  std::shared_ptr<render::RenderCaches> caches = context.state.render_caches;
  std::shared_ptr<Notifier> notifier = context.notifier;
  run_in_background([caches, notifier, generation, snapshot = std::move(snapshot),
                     finished = std::move(finished)]() mutable {
    platform::WorkerPool pool(platform::WorkerPool::default_size());
    auto png = encode_editor_output(*caches, pool, snapshot, ExportFormat::Png);
    post_to_main_thread(
        [notifier, generation, png = std::move(png), finished = std::move(finished)]() mutable {
          const auto done = [&](bool copied) {
            if (finished) finished(copied);
          };
          // Failure is tested before the generation, so an overtaken copy that failed is still
          // announced; one that succeeded ends quietly with false.
          if (!png) {
            if (notifier) show_notification_with_detail(*notifier, "Copy failed", png.error());
            return done(false);
          }
          // A newer copy was asked for: that one fills the clipboard.
          if (generation != editor_copy_generation.load()) return done(false);
          write_clipboard_png(std::string(png->begin(), png->end()));
          done(true);
        });
  });
}

std::filesystem::path save_dialog_folder(const std::string& configured,
                                         const std::filesystem::path& pictures) {
  // The error_code overload makes a missing or unreachable folder count as no directory instead of
  // throwing.
  std::error_code ec;
  if (!configured.empty() && std::filesystem::is_directory(configured, ec)) return configured;
  if (!pictures.empty() && std::filesystem::is_directory(pictures, ec)) return pictures;
  return ".";
}

// `context` is captured by reference here and in the upload and print below, so it must outlive
// both the background work and the posted result.
void start_editor_save(AppContext& context, EditorExportSnapshot snapshot, std::filesystem::path destination,
                       bool jpeg_setting, std::function<void(bool saved)> finished) {
  run_in_background([&context, caches = context.state.render_caches, snapshot = std::move(snapshot),
                     destination = std::move(destination), jpeg_setting,
                     finished = std::move(finished)]() mutable {
    platform::WorkerPool pool(platform::WorkerPool::default_size());
    auto saved =
        save_screenshot(*caches, pool, snapshot, destination, saved_image_format(destination, jpeg_setting));
    post_to_main_thread([&context, destination = std::move(destination), saved = std::move(saved),
                         finished = std::move(finished)]() mutable {
      if (!saved) {
        const std::string message = fmt::format("{}: {}", destination.string(), saved.error());
        fmt::print(stderr, "[editor] screenshot save failed: {}\n", message);
        if (context.notifier)
          show_notification_with_detail(*context.notifier, "Screenshot Save Failed", message);
        if (finished) finished(false);
        return;
      }
      // Remembers the folder of the path the save reports. A bare file name has no parent and
      // leaves the setting as it was.
      if (const auto folder = saved->path.parent_path(); !folder.empty()) {
        update_settings(context.state.settings,
                        [&](SettingsConfig& config) { config.save_locations.screenshot = folder.string(); });
      }
      context.trace.line("editor", "saved " + saved->path.string());
      if (finished) finished(true);
      if (saved->outcome.leftover_note && context.notifier) {
        show_notification_with_detail(*context.notifier, "Screenshot saved", *saved->outcome.leftover_note);
      }
    });
  });
}

void start_editor_upload(AppContext& context, EditorExportSnapshot snapshot, CloudConfig cloud,
                         std::string name, std::function<void(bool uploaded)> finished) {
  run_in_background([&context, caches = context.state.render_caches, snapshot = std::move(snapshot),
                     cloud = std::move(cloud), name = std::move(name),
                     finished = std::move(finished)]() mutable {
    platform::WorkerPool pool(platform::WorkerPool::default_size());
    std::expected<std::string, std::string> link = std::unexpected(std::string());
    auto png = encode_editor_output(*caches, pool, snapshot, ExportFormat::Png);
    if (!png) {
      link = std::unexpected(png.error());
    } else {
      // Streamed from memory: no temporary file holds the picture.
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
      // Shared, so any copies of the reader advance one common position.
      auto offset = std::make_shared<std::size_t>(0);
      UploadBody body{
          .length = bytes->size(),
          .read = [bytes, offset](std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
            // Gives 0 at the end. A 10-byte picture read in 4-byte pieces returns 4, 4, 2 and then
            // 0; the position never goes back, so a body serves one pass.
            const std::size_t n = std::min(out.size(), bytes->size() - *offset);
            std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(*offset), n, out.begin());
            *offset += n;
            return n;
          }};
      link = upload_to_cloud(cloud, name, std::move(body));
    }
    post_to_main_thread([&context, link = std::move(link), finished = std::move(finished)] {
      if (link) {
        write_clipboard_text(*link);
        if (context.notifier) notify_link_copied(*context.notifier);
        context.trace.line("editor", "uploaded");
      } else if (context.notifier) {
        show_notification_with_detail(*context.notifier, "Upload failed", link.error());
      }
      if (finished) finished(link.has_value());
    });
  });
}

// Success is silent: only an error is posted to the main thread. The PNG is tested before the
// helper, so an encoding error is the one reported when both are missing.
void start_editor_print(AppContext& context, EditorExportSnapshot snapshot) {
  run_in_background([&context, caches = context.state.render_caches, daemon = context.state.daemon,
                     snapshot = std::move(snapshot)]() mutable {
    platform::WorkerPool pool(platform::WorkerPool::default_size());
    std::optional<std::string> error;
    auto png = encode_editor_output(*caches, pool, snapshot, ExportFormat::Png);
    if (!png) {
      error = png.error();
    } else if (!daemon) {
      error = "the helper process is not available";
    } else if (auto printed = daemon->print_image(
                   {.image_base64 = platform::base64_encode(std::span<const std::uint8_t>(*png))});
               !printed) {
      error = printed.error().display();
    }
    if (!error) return;
    post_to_main_thread([&context, error = std::move(*error)]() mutable {
      if (context.notifier)
        show_notification_with_detail(*context.notifier, "Printing failed", std::move(error));
    });
  });
}

// `done` is called without a test, so it must not be empty. It runs on the main thread and gets a
// null image when the composed picture is empty or its byte count does not match its size.
void start_editor_pin(AppContext& context, EditorExportSnapshot snapshot, std::function<void(QImage)> done) {
  run_in_background([caches = context.state.render_caches, snapshot = std::move(snapshot),
                     done = std::move(done)]() mutable {
    const render::RgbaImage picture = compose_editor_output(*caches, snapshot);
    QImage image;
    if (picture.width > 0 && picture.height > 0 &&
        picture.pixels.size() == static_cast<std::size_t>(picture.width) * picture.height * 4) {
      // The first QImage only wraps `picture`, which ends with this background task; copy() makes
      // pixels that survive the hand-over.
      image = QImage(picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                     static_cast<qsizetype>(picture.width) * 4, QImage::Format_RGBA8888)
                  .copy();
    }
    post_to_main_thread(
        [done = std::move(done), image = std::move(image)]() mutable { done(std::move(image)); });
  });
}

}  // namespace kestrova
