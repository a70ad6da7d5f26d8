#pragma once
// The editor document kept with each screenshot's history entry: its marks, the wallpaper that decorates
// the image and the images attached at its edges, with their JSON forms.
//
// Plain values, any thread. Reading reports the first problem as a message (the editor then opens the empty
// document and logs it); writing never fails. `write_editor_state` reads the background image file, so it
// runs off the UI thread like every other document save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/annotation/annotation.h"
#include "app/config/wallpaper_style.h"
#include "common/json/json.h"

namespace kestrova {

// Lengths in editor units; noise and shadow 0..100. The defaults decorate nothing.
struct WallpaperSettings {
  std::optional<GradientOption> gradient;
  std::optional<std::string> background_image;  // a file path or a data URL
  double background_blur = 0;
  double noise = 0;
  double padding = 0;
  double inset = 0;
  double corners = 0;
  double shadow = 0;
  double spacing = 0;
  WindowFrameSettings window_frame;
  bool balance = false;
  std::string aspect_ratio = "auto";  // "auto" or "W:H"
  friend bool operator==(const WallpaperSettings&, const WallpaperSettings&) = default;
};

enum class LayerEdge : std::uint8_t { Self, Left, Right, Top, Bottom };

struct ImageLayer {
  std::string id;
  std::string image_url;  // a data URL
  double natural_width = 0;
  double natural_height = 0;
  LayerEdge edge = LayerEdge::Self;
  friend bool operator==(const ImageLayer&, const ImageLayer&) = default;
};

// The part of the screenshot file the editor shows after a crop, in the file's pixels. The marks of a
// cropped document are placed in the crop's pixels.
struct ImageCrop {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ImageCrop&, const ImageCrop&) = default;
};

// `crop` kept within an image of `width` × `height`; none when nothing of the image is left.
[[nodiscard]] std::optional<ImageCrop> fit_crop(const ImageCrop& crop, std::uint32_t width,
                                                std::uint32_t height);

struct PersistedEditorState {
  std::vector<Annotation> annotations;  // drawing order
  WallpaperSettings wallpaper;
  std::vector<ImageLayer> layers;
  std::optional<ImageCrop> crop;  // none: the whole file; written as "crop" only when there is one
  friend bool operator==(const PersistedEditorState&, const PersistedEditorState&) = default;
};

[[nodiscard]] std::expected<PersistedEditorState, std::string> read_editor_state(const Json& value);

// The document's JSON tree, keys in field order, every wallpaper key present. A background image given as a
// file path is embedded as a data URL in the written tree (the document itself is left as it is).
[[nodiscard]] Json write_editor_state(const PersistedEditorState& state);

// The largest background image file embedded; a larger one keeps its path.
inline constexpr std::uint64_t kMaxEmbeddedImageBytes = 512ull << 20;

// The data URL of the picture at `path` ("data:image/jpeg;base64,..."), or nullopt when it is not a regular
// file of at most `kMaxEmbeddedImageBytes` that can be read (a FIFO or a device is never waited on).
[[nodiscard]] std::optional<std::string> embed_image_file(const std::filesystem::path& path);

// "image/jpeg" for "jpg" and "jpeg", "image/webp", "image/gif", "image/svg+xml"; "image/png" otherwise.
[[nodiscard]] std::string_view image_mime_type_for(const std::filesystem::path& path);

// Null when every number of the document is finite, else a message naming the first mark that is not.
// A non-finite number would be written as null and make the whole document unreadable.
[[nodiscard]] std::optional<std::string> find_non_finite(const PersistedEditorState& state);

}  // namespace kestrova
