#pragma once
// The PNG a copied capture puts on the clipboard: the file's picture as it is, or composed on a saved
// wallpaper preset by the editor's `composite_export_image` (background, padding, rounded corners, shadow,
// window frame) at the output scale of the display the copy was asked from. Shared by every window that
// copies a capture file.
//
// Any thread; meant for background work: it reads and decodes the file, composes and encodes on the
// caller's thread. Background pictures and artworks go through the caller's render caches.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/annotation/editor_document.h"
#include "app/config/settings_config.h"

namespace kestrova {

namespace render {
struct RenderCaches;
}

// PNG bytes of the file's picture (8-bit RGBA, colour profile applied), or with `preset` the picture
// composed on the default wallpaper settings with the preset applied, at `fit_tile_scale` of the picture
// and `scale_factor` (the settings scaled by it, as the editor's output scales them). Errors: "could not
// read {path}", "could not decode the capture", "could not prepare the clipboard image: {encoder's text}".
[[nodiscard]] std::expected<std::string, std::string> prepare_clipboard_image(
    const std::filesystem::path& path, const std::optional<WallpaperPreset>& preset, double scale_factor,
    render::RenderCaches& caches);

}  // namespace kestrova
