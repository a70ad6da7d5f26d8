/*
 * Converts the saved editor state between JSON and its record: annotations, wallpaper, layers and
 * an optional crop. The tables cover the first three, while the crop is read and written by hand
 * beside them. Writing also replaces a background image given as a path with the image's own data,
 * so the document no longer depends on that file. `write_editor_state` does not look for
 * non-finite numbers itself; `find_non_finite` is the separate check for that.
 */
#include "app/annotation/editor_document.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "app/annotation/annotation_json.h"
#include "app/config/wallpaper_style_json.h"
#include "platform/crypto/primitives.h"
#include "platform/fs/read_regular_file.h"

namespace kestrova {

namespace json_record {

namespace {

// Position is the numeric value of `LayerEdge`: "left" reads as value 1, and writing indexes with
// the same value. Both orders must change together.
constexpr std::array<std::string_view, 5> kEdgeNames = {"self", "left", "right", "top", "bottom"};

// One of `names`, compared exactly, as its index.
template <class E, std::size_t N>
Read<E> read_name(const Json& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return std::unexpected(fail(json_read::invalid_type(v, "variant identifier")));
  const auto& text = v.get_ref<const std::string&>();
  auto it = std::find(names.begin(), names.end(), text);
  if (it == names.end()) {
    std::string expected = "one of ";
    for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return std::unexpected(fail(fmt::format("unknown variant `{}`, expected {}", text, expected)));
  }
  return static_cast<E>(it - names.begin());
}

}  // namespace

template <>
struct Codec<LayerEdge> {
  static Read<LayerEdge> read(const Json& v) { return read_name<LayerEdge>(v, kEdgeNames); }
  static Json write(LayerEdge e) { return std::string(kEdgeNames[static_cast<std::size_t>(e)]); }
};

template <>
struct Table<WallpaperSettings> {
  using W = WallpaperSettings;
  static constexpr std::string_view expecting = "struct WallpaperSettings";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("gradient", &W::gradient, OptionalNull),
      field("backgroundImage", &W::background_image, OptionalNull),
      field("backgroundBlur", &W::background_blur),
      field("noise", &W::noise),
      field("padding", &W::padding),
      field("inset", &W::inset),
      field("corners", &W::corners),
      field("shadow", &W::shadow),
      field("spacing", &W::spacing),
      field("windowFrame", &W::window_frame),
      field("balance", &W::balance),
      field("aspectRatio", &W::aspect_ratio),
  };
};

template <>
struct Table<ImageLayer> {
  static constexpr std::string_view expecting = "struct ImageLayer";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &ImageLayer::id, Required),
      field("imageUrl", &ImageLayer::image_url, Required),
      field("naturalWidth", &ImageLayer::natural_width, Required),
      field("naturalHeight", &ImageLayer::natural_height, Required),
      field("edge", &ImageLayer::edge, Required),
  };
};

template <>
struct Table<ImageCrop> {
  static constexpr std::string_view expecting = "struct ImageCrop";
  static constexpr auto fields = std::tuple{
      field("x", &ImageCrop::x, Required),
      field("y", &ImageCrop::y, Required),
      field("width", &ImageCrop::width, Required),
      field("height", &ImageCrop::height, Required),
  };
};

// `crop` is left out on purpose of these positional fields, so `write_value` does not emit it and
// the functions below must handle it.
template <>
struct Table<PersistedEditorState> {
  using S = PersistedEditorState;
  static constexpr std::string_view expecting = "struct PersistedEditorState";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("annotations", &S::annotations),
      field("wallpaper", &S::wallpaper),
      field("layers", &S::layers),
  };
};

}  // namespace json_record

std::expected<PersistedEditorState, std::string> read_editor_state(const Json& value) {
  auto r = json_record::read_value<PersistedEditorState>(value);
  if (!r) return std::unexpected(std::move(r.error().message));
  // The crop rides beside the three positional values: documents written before it have none.
  if (value.is_object()) {
    // An absent crop and a null one both mean no crop. A malformed one fails the whole read, even
    // though the other values were already accepted.
    if (auto crop = value.find("crop"); crop != value.end() && !crop->is_null()) {
      auto c = json_record::read_value<ImageCrop>(*crop);
      if (!c) return std::unexpected(fmt::format("crop: {}", c.error().message));
      r->crop = *c;
    }
  }
  return std::move(*r);
}

std::optional<ImageCrop> fit_crop(const ImageCrop& crop, std::uint32_t width, std::uint32_t height) {
  // Rejecting an origin on or past the far edge first keeps the subtractions below from going
  // under zero. For a 100 x 80 image, a crop at (90, 10) of 50 x 20 becomes 10 x 20, while one at
  // x = 100 gives no crop.
  if (crop.x >= width || crop.y >= height) return std::nullopt;
  const ImageCrop fitted{crop.x, crop.y, std::min(crop.width, width - crop.x),
                         std::min(crop.height, height - crop.y)};
  if (fitted.width == 0 || fitted.height == 0) return std::nullopt;
  return fitted;
}

// Judges by the name alone, never by the content. Taking the file name first keeps a dot in a
// directory name from counting: "/shots.v2/image" has no extension and falls to "image/png", as
// does any unknown one. "photo.JPG" is lowered to "jpg" and gives "image/jpeg".
std::string_view image_mime_type_for(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  return "image/png";
}

std::optional<std::string> embed_image_file(const std::filesystem::path& path) {
  auto bytes = platform::read_regular_file(path, kMaxEmbeddedImageBytes);
  if (!bytes) return std::nullopt;
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  return fmt::format("data:{};base64,{}", image_mime_type_for(path), platform::base64_encode(data));
}

Json write_editor_state(const PersistedEditorState& state) {
  Json out = json_record::write_value(state);
  if (state.crop) out["crop"] = json_record::write_value(*state.crop);
  const auto& image = state.wallpaper.background_image;
  // A value that is already a data URL is kept as it is. Otherwise the file is read on every
  // write, and if that fails the path stays in the output. Only the JSON changes, not `state`.
  if (image && !image->starts_with("data:")) {
    if (auto embedded = embed_image_file(*image)) out["wallpaper"]["backgroundImage"] = std::move(*embedded);
  }
  return out;
}

std::optional<std::string> find_non_finite(const PersistedEditorState& state) {
  for (const Annotation& a : state.annotations) {
    if (contains_non_finite(a))
      return fmt::format("annotation `{}` holds a number that is not finite", a.id());
  }
  const WallpaperSettings& w = state.wallpaper;
  // Unlike the annotation check, this list is kept by hand, so a new wallpaper number must be
  // added here. Without a gradient, 0.0 stands in and passes.
  for (double d : {w.background_blur, w.noise, w.padding, w.inset, w.corners, w.shadow, w.spacing,
                   w.gradient ? w.gradient->angle : 0.0}) {
    if (!std::isfinite(d)) return std::string("the wallpaper holds a number that is not finite");
  }
  for (const ImageLayer& l : state.layers) {
    if (!std::isfinite(l.natural_width) || !std::isfinite(l.natural_height)) {
      return fmt::format("layer `{}` holds a number that is not finite", l.id);
    }
  }
  return std::nullopt;
}

}  // namespace kestrova
