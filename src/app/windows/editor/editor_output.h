#pragma once
// What leaves the editor as a finished picture: a copy of the document taken on the UI thread
// (`EditorExportSnapshot`), composed and encoded on a background task, and the save that writes it over the
// user's file without ever losing the old one.
//
// The snapshot is a value the background job owns; the screenshot's pixels are shared, read only. Every
// function here runs on any thread and blocks (compose, encode, disk).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/annotation/editor_document.h"
#include "app/render/export_composite.h"
#include "platform/fs/recovery_write.h"

namespace kestrova {

struct EditorExportSnapshot {
  std::vector<Annotation> annotations;
  WallpaperSettings wallpaper;  // unscaled
  std::vector<ImageLayer> layers;
  std::shared_ptr<const render::RgbaImage> image;  // straight RGBA, shared with the window
  double scale = 1;                                // the window's preview scale
  std::uint32_t width = 0, height = 0;             // the image's size in editor units, saturated
};

// The editor's image size as the snapshot's sides: negative and NaN give 0, beyond the range the largest.
[[nodiscard]] std::uint32_t saturated_side(double value);

// The wallpaper scaled by the snapshot's scale, then `composite_export_image`.
[[nodiscard]] render::RgbaImage compose_editor_output(render::RenderCaches& caches,
                                                      const EditorExportSnapshot& snapshot);

// PNG of an untouched, fully opaque capture without composing; otherwise the composed picture in `format`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_editor_output(
    render::RenderCaches& caches, platform::WorkerPool& pool, const EditorExportSnapshot& snapshot,
    ExportFormat format);

// The format a save writes: a name the user typed ending in .png, .jpg or .jpeg (any case) decides, so the
// file never lies about its contents; any other name follows the setting.
[[nodiscard]] ExportFormat saved_image_format(const std::filesystem::path& destination, bool jpeg_setting);

struct SavedScreenshot {
  std::filesystem::path path;
  platform::RecoveryWriteOutcome outcome;  // may carry a leftover note for the user
};

// Encodes and writes through `write_file_with_recovery_backup`; the error is the encoder's or the writer's
// text.
[[nodiscard]] std::expected<SavedScreenshot, std::string> save_screenshot(
    render::RenderCaches& caches, platform::WorkerPool& pool, const EditorExportSnapshot& snapshot,
    const std::filesystem::path& destination, ExportFormat format);

}  // namespace kestrova
