/*
 * Turns parsed JSON results into typed values. A record reader first has its fields laid out in a
 * fixed order, from an object or an array alike, and then converts them by index; the first
 * failure ends the whole read. JSON paths travel along with the values, because repeated keys are
 * listed on the document by path and can only be matched to their object that way.
 */
#include "app/daemon/daemon_results.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "common/expected.h"

namespace kestrova {
namespace {

using json_read::Reader;
using json_read::Result;

// A value inside a parsed result, with the JSON pointer under which its repeated keys were reported.
struct Node {
  // Both references borrow from the caller's document, so a node must not outlive it.
  const ParsedJson& doc;
  const Json& value;
  std::string path;
};

// A JSON null is present here: `value` then points at the null, and each field helper decides what
// that means.
struct Field {
  const Json* value = nullptr;  // nullptr: absent
  std::string path;
};

// The fields of a record, named by `keys` in their array order.
Result<std::vector<Field>> record_fields(const Node& node, std::string_view record,
                                         std::initializer_list<std::string_view> keys) {
  // Every slot starts absent, so a key that is not found or an array that ends early needs no
  // further handling here.
  std::vector<Field> fields(keys.size());
  if (node.value.is_object()) {
    for (const JsonDuplicate& d : node.doc.duplicates) {
      // Only repeats in this very object count: for the node "/windows/0", a repeated "title" in
      // "/windows/1" is left to that entry's own read. Repeated keys the record does not name are
      // let through.
      if (d.object_path == node.path && std::find(keys.begin(), keys.end(), d.key) != keys.end()) {
        return std::unexpected(json_read::fmt_duplicate(d.key));
      }
    }
    std::size_t i = 0;
    for (std::string_view key : keys) {
      if (auto it = node.value.find(key); it != node.value.end()) {
        // The key is appended without JSON pointer escaping, which holds as long as no record key
        // contains "/" or "~".
        fields[i] = Field{&*it, node.path + "/" + std::string(key)};
      }
      ++i;
    }
    return fields;
  }
  if (node.value.is_array()) {
    // Only a longer array is refused. For WindowInfo, [7, "a"] gives windowId 7 and title "a" and
    // leaves the other three fields absent.
    if (node.value.size() > keys.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                         node.value.size(), record, keys.size()));
    }
    for (std::size_t i = 0; i < node.value.size(); ++i) {
      fields[i] = Field{&node.value[i], fmt::format("{}/{}", node.path, i)};
    }
    return fields;
  }
  return std::unexpected(json_read::invalid_type(node.value, fmt::format("struct {}", record)));
}

// The fallback stands in for an absent field only; a present null still goes to the reader of `T`.
template <class T>
Result<T> field_or(const Field& f, T fallback) {
  if (!f.value) return fallback;
  return Reader<T>::read(*f.value);
}

template <class T>
Result<T> field_required(const Field& f, std::string_view key) {
  if (!f.value) return std::unexpected(json_read::fmt_missing(key));
  return Reader<T>::read(*f.value);
}

// Absent and null both give an empty optional; any other value must read as `T`.
template <class T>
Result<std::optional<T>> field_optional(const Field& f) {
  if (!f.value || f.value->is_null()) return std::optional<T>{};
  ASSIGN_OR_RETURN(T value, Reader<T>::read(*f.value));
  return std::optional<T>(std::move(value));
}

// A list of records; `read` takes the entry's node. Absent gives an empty list.
template <class T, class ReadEntry>
Result<std::vector<T>> field_list(const ParsedJson& doc, const Field& f, ReadEntry read) {
  std::vector<T> out;
  if (!f.value) return out;
  if (!f.value->is_array()) return std::unexpected(json_read::invalid_type(*f.value, "a sequence"));
  out.reserve(f.value->size());
  for (std::size_t i = 0; i < f.value->size(); ++i) {
    // The index extends the path, as in "/windows/0", so that repeats inside the entry are found.
    // One bad entry fails the whole list.
    ASSIGN_OR_RETURN(T entry, read(Node{doc, (*f.value)[i], fmt::format("{}/{}", f.path, i)}));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<WindowBounds> read_window_bounds(const Node& node) {
  // The indexes below follow the order of these keys, which is also the order of the array form;
  // change them together.
  ASSIGN_OR_RETURN(auto f, record_fields(node, "WindowBounds", {"x", "y", "width", "height"}));
  WindowBounds b;
  ASSIGN_OR_RETURN(b.x, field_required<double>(f[0], "x"));
  ASSIGN_OR_RETURN(b.y, field_required<double>(f[1], "y"));
  ASSIGN_OR_RETURN(b.width, field_required<double>(f[2], "width"));
  ASSIGN_OR_RETURN(b.height, field_required<double>(f[3], "height"));
  return b;
}

Result<WindowInfo> read_window_info(const Node& node) {
  ASSIGN_OR_RETURN(
      auto f, record_fields(node, "WindowInfo", {"windowId", "title", "ownerName", "ownerPid", "bounds"}));
  WindowInfo w;
  ASSIGN_OR_RETURN(w.window_id, field_required<std::int64_t>(f[0], "windowId"));
  ASSIGN_OR_RETURN(w.title, field_or<std::string>(f[1], ""));
  ASSIGN_OR_RETURN(w.owner_name, field_or<std::string>(f[2], ""));
  ASSIGN_OR_RETURN(w.owner_pid, field_or<std::int64_t>(f[3], 0));
  // Absent bounds stay all zero, but once present, even as null, they must be a complete record.
  if (f[4].value) {
    ASSIGN_OR_RETURN(w.bounds, read_window_bounds(Node{node.doc, *f[4].value, f[4].path}));
  }
  return w;
}

Result<MediaDevice> read_media_device(const Node& node) {
  ASSIGN_OR_RETURN(auto f, record_fields(node, "MediaDevice", {"id", "label"}));
  MediaDevice d;
  ASSIGN_OR_RETURN(d.id, field_or<std::string>(f[0], ""));
  ASSIGN_OR_RETURN(d.label, field_or<std::string>(f[1], ""));
  return d;
}

// The match is exact and case-sensitive, and any other text is an error, not a default.
Result<DesktopWallpaperResult::Type> read_wallpaper_type(const Field& f) {
  const auto text = field_required<std::string>(f, "type");
  if (!text) return std::unexpected(text.error());
  if (*text == "path") return DesktopWallpaperResult::Type::Path;
  if (*text == "data") return DesktopWallpaperResult::Type::Data;
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `path`, `data`", *text));
}

}  // namespace

// The outer value is a map and not a record, so an array is refused here, and a missing "windows"
// is an error where a missing device list would just be empty.
Result<std::vector<WindowInfo>> read_window_list(const ParsedJson& result) {
  const Json& value = result.value;
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "a map"));
  auto it = value.find("windows");
  if (it == value.end()) return std::unexpected(json_read::fmt_missing("windows"));
  return field_list<WindowInfo>(result, Field{&*it, "/windows"}, read_window_info);
}

Result<MediaDeviceLists> read_media_device_lists(const ParsedJson& result) {
  // The empty path is the root's JSON pointer. No field is required, so {} gives two empty lists
  // and no default ids.
  ASSIGN_OR_RETURN(auto f,
                   record_fields(Node{result, result.value, ""}, "MediaDeviceLists",
                                 {"microphones", "cameras", "defaultMicrophoneId", "defaultCameraId"}));
  MediaDeviceLists lists;
  ASSIGN_OR_RETURN(lists.microphones, field_list<MediaDevice>(result, f[0], read_media_device));
  ASSIGN_OR_RETURN(lists.cameras, field_list<MediaDevice>(result, f[1], read_media_device));
  ASSIGN_OR_RETURN(lists.default_microphone_id, field_optional<std::string>(f[2]));
  ASSIGN_OR_RETURN(lists.default_camera_id, field_optional<std::string>(f[3]));
  return lists;
}

Result<DesktopWallpaperResult> read_desktop_wallpaper_result(const ParsedJson& result) {
  ASSIGN_OR_RETURN(
      auto f, record_fields(Node{result, result.value, ""}, "DesktopWallpaperResult", {"type", "value"}));
  DesktopWallpaperResult wallpaper;
  // The type is read first, so its problem is the one reported when both fields are bad.
  ASSIGN_OR_RETURN(wallpaper.type, read_wallpaper_type(f[0]));
  ASSIGN_OR_RETURN(wallpaper.value, field_required<std::string>(f[1], "value"));
  return wallpaper;
}

}  // namespace kestrova
