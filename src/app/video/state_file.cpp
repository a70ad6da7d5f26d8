/*
 * Reads and writes the editor's "state.json" beside a recording, and fits a loaded state to its
 * video. Loading separates a missing file, an unreadable one and one that does not parse, because
 * the caller may save over the default state in some of these cases but not in others. Saving
 * prints the state's JSON tree straight into an atomic write, with the camera segments left out on
 * request. load_camera_data settles the length first, then the clips, then the camera segments, as
 * each step is computed from the one before. The last functions answer where the camera shows and
 * what the project is called.
 */
#include "app/video/state_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "app/video/project/project_folder.h"
#include "app/video/project/project_json.h"
#include "app/video/timeline_map.h"
#include "app/video/timeline_ranges.h"
#include "common/json/json_record.h"
#include "common/text/utf8.h"
#include "platform/clock/local_time.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_regular_file.h"

namespace kestrova {
namespace {

constexpr std::string_view kProjectExtension = ".kestrova";

// A file that does not load is replaced by the editor's next save: keep its bytes first.
void keep_unloadable_copy(const std::filesystem::path& file, std::string_view bytes) {
  // The copy lies beside the original: "state.json" at 1700000000000 ms becomes
  // "state.corrupt-1700000000000.json". The time in the name keeps copies from different moments
  // apart. A failed copy is only reported, and loading goes on.
  std::string stem = file.filename().string();
  if (stem.ends_with(".json")) stem.resize(stem.size() - 5);
  const std::filesystem::path copy =
      file.parent_path() / fmt::format("{}.corrupt-{}.json", stem, platform::unix_millis_now());
  if (auto written = platform::write_file_atomically(copy, bytes); !written) {
    fmt::print(stderr, "[video-editor] failed to keep a copy of {}: {}\n", file.string(),
               written.error().message);
  }
}

bool finite(double v) {
  return std::isfinite(v);
}

}  // namespace

LoadedEditorState load_editor_state(const std::filesystem::path& recording_path) {
  const std::filesystem::path file = project_sidecar_path(recording_path, "state.json");
  auto bytes = platform::read_regular_file(file, kMaxProjectRecordBytes);
  if (!bytes) {
    // A missing file is a new project and gives the default state. Other read errors set
    // `refused`, since the file may still hold the user's work and a save must not replace it.
    if (bytes.error().kind == platform::IoErrorKind::NotFound) return {};
    return LoadedEditorState{.state = {}, .camera_segments_stored = false, .refused = bytes.error().message};
  }
  auto parsed = json_record::parse_strict(*bytes);
  if (!parsed) {
    keep_unloadable_copy(file, *bytes);
    fmt::print(stderr, "[video-editor] failed to parse {}: {}\n", file.string(), parsed.error());
    return {};
  }
  // Presence is taken from the tree because the state cannot show it: an empty list may mean that
  // the user removed the segments or that none were ever written. An empty "cameraSegments" counts
  // as stored.
  const bool stored = parsed->value.is_object() && parsed->value.contains("cameraSegments");
  // The text goes before the state is read from the tree, so that a large image is not held three times
  // at once; a state that does not read has its file read again for the copy and the error's place.
  std::string().swap(*bytes);
  auto state = deserialize_editor_state(parsed->value);
  if (!state) {
    // If this second read fails the text is empty: no copy is made, but the error is still
    // printed.
    const std::string text =
        platform::read_regular_file(file, kMaxProjectRecordBytes).value_or(std::string());
    if (!text.empty()) keep_unloadable_copy(file, text);
    fmt::print(stderr, "[video-editor] failed to parse {}: {}\n", file.string(),
               json_record::with_position(std::move(state.error().message), text, state.error().pointer));
    return {};
  }
  return LoadedEditorState{.state = std::move(*state), .camera_segments_stored = stored, .refused = {}};
}

namespace {

// The state as the file holds it.
Json editor_state_file_value(const VideoEditorState& state, KeepCameraSegments keep) {
  Json value = serialize_editor_state(state);
  if (keep == KeepCameraSegments::No && value.contains("cameraSegments")) {
    // The last member ("ui") takes the place of "cameraSegments".
    auto& members = value.get_ref<Json::object_t&>();
    Json reordered = Json::object();
    auto& out = reordered.get_ref<Json::object_t&>();
    // `contains` has just found a member, so the size is at least 1 and the subtraction cannot
    // wrap.
    out.reserve(members.size() - 1);
    // The loop stops before the last member, which moves into the gap: members a, cameraSegments,
    // b, ui come out as a, ui, b.
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
      auto& from = *(members.begin() + static_cast<std::ptrdiff_t>(i));
      auto& taken = from.first == "cameraSegments" ? members.back() : from;
      out.emplace_back(taken.first, std::move(taken.second));
    }
    if (members.back().first != "cameraSegments")
      value = std::move(reordered);
    else
      members.pop_back();
  }
  return value;
}

}  // namespace

std::expected<std::string, std::string> editor_state_file_text(const VideoEditorState& state,
                                                               KeepCameraSegments keep) {
  return project_json::print_project_json(editor_state_file_value(state, keep));
}

bool save_editor_state(const std::filesystem::path& recording_path, const VideoEditorState& state,
                       KeepCameraSegments keep) {
  const std::filesystem::path file = project_sidecar_path(recording_path, "state.json");
  std::error_code error;
  std::filesystem::path folder = file.parent_path();
  // A bare file name has an empty parent, which is_directory would not accept; "." stands for the
  // current folder.
  if (folder.empty()) folder = ".";
  // A project folder that has been moved or deleted is not created again by a late save.
  if (!std::filesystem::is_directory(folder, error)) return false;
  const Json value = editor_state_file_value(state, keep);
  // Printed straight into the file: a state with a large image must not be held twice more as text.
  std::optional<std::string> refused;
  auto written = platform::write_file_atomically_from(file, [&](const platform::ByteWriter& write) {
    // Printing can stop for two reasons. If a write failed, `refused` stays empty and the error
    // comes from `written`; if the state itself could not be printed, `refused` holds the reason.
    // Returning false reports the failure to the atomic write.
    bool write_failed = false;
    auto printed = project_json::print_project_json(value, [&](std::string_view piece) {
      write_failed = !write(piece);
      return !write_failed;
    });
    if (!printed && !write_failed) refused = std::move(printed).error();
    return printed.has_value();
  });
  // Tested before `written`, so that the message names the value that could not be printed and not
  // the write it broke off.
  if (refused) {
    fmt::print(stderr, "[video-editor] failed to serialize state: {}\n", *refused);
    return false;
  }
  if (!written) {
    fmt::print(stderr, "[video-editor] failed to save {}: {}\n", file.string(), written.error().message);
    return false;
  }
  return true;
}

std::optional<StateReconciliation> load_camera_data(
    const std::optional<std::filesystem::path>& recording_path, VideoEditorState& state, double video_length,
    DeriveCameraSegments derive) {
  // NaN compares false with 0, so the finite test is needed beside the range test. Leaving here
  // happens before `state` is touched.
  if (!finite(video_length) || video_length <= 0) return std::nullopt;
  StateReconciliation result;
  double length = video_length;
  // A usable stored length wins over the video's: with 60 stored and 59.8 measured, 60 is kept and
  // no change is reported.
  if (state.source_duration && finite(*state.source_duration) && *state.source_duration > 0) {
    length = *state.source_duration;
  } else {
    state.source_duration = length;
    result.source_duration_changed = true;
  }

  std::vector<Segment> kept;
  std::ranges::copy_if(state.segments, std::back_inserter(kept),
                       [&](const Segment& s) { return is_valid_clip(s, length); });
  // The clip list must not stay empty, so when no clip is valid for this length one clip over the
  // whole source replaces them.
  if (kept.empty()) kept.push_back(Segment::full(length));
  // Compared before the move, while `state.segments` still holds the loaded clips.
  result.segments_changed = !segments_eq(kept, state.segments);
  state.segments = std::move(kept);

  // Segments are derived only into an empty list, and only after the clips are settled, because
  // their output times depend on clip bounds and speeds. A missing or unreadable "camera.json"
  // leaves the list empty.
  if (derive == DeriveCameraSegments::Yes && state.camera_segments.empty() && recording_path) {
    auto bytes = platform::read_regular_file(project_sidecar_path(*recording_path, "camera.json"),
                                             kMaxProjectRecordBytes);
    std::optional<CameraRecordingMeta> camera = bytes ? read_camera_metadata(*bytes) : std::nullopt;
    if (camera) {
      std::vector<CameraVisibleRange> ranges;
      if (camera->visible_ranges && !camera->visible_ranges->empty()) {
        ranges = *camera->visible_ranges;
        // Sorted by start so that the segments derived within a clip come out in time order.
        std::ranges::stable_sort(ranges, {}, &CameraVisibleRange::start);
      } else {
        double end = 0;
        // Without listed ranges the camera counts as visible from 0 to the latest clip end.
        for (const Segment& s : state.segments) end = std::max(end, s.original_end);
        ranges.push_back({0, end});
      }
      std::vector<CameraSegment> derived;
      // `offset` is the output time at which the current clip begins; ranges and clip bounds are
      // in source time.
      double offset = 0;
      for (std::size_t i = 0; i < state.segments.size(); ++i) {
        const Segment& s = state.segments[i];
        // The floor of 0.01 keeps a zero or negative speed from breaking the divisions below.
        const double rate = s.speed ? std::max(*s.speed, 0.01) : 1.0;
        for (std::size_t j = 0; j < ranges.size(); ++j) {
          const double from = std::max(ranges[j].start, s.original_start);
          const double to = std::min(ranges[j].end, s.original_end);
          // Overlaps under 0.1 source seconds are dropped, and so are ranges outside the clip,
          // where `to - from` is negative. For a clip 10 to 20 at speed 2 with offset 0, a range
          // 12 to 16 becomes output 1 to 3. The clip and range indices make each id unique.
          if (to - from >= 0.1) {
            derived.push_back(CameraSegment{fmt::format("camera-{}-{}", i, j),
                                            (from - s.original_start) / rate + offset,
                                            (to - s.original_start) / rate + offset});
          }
        }
        // Advances by the clip's whole output length even if the camera was hidden in it: the clip
        // above adds 5, so the next one starts at 5.
        offset += (s.original_end - s.original_start) / rate;
      }
      result.camera_segments_changed = !derived.empty();
      state.camera_segments = std::move(derived);
    }
  }

  const double output_length = state.first_frame_duration() + timeline_duration(state.segments, length);
  // Runs for stored segments as well as derived ones, since a change of clips can shorten the
  // output.
  if (clamp_camera_segments(state.camera_segments, output_length)) result.camera_segments_changed = true;
  return result;
}

bool find_camera_segment(const std::vector<CameraSegment>& segments, double u) {
  // The end is exclusive: with segments 1 to 3 and 3 to 5, time 3 belongs to the second alone. The
  // list need not be sorted.
  return std::ranges::any_of(segments,
                             [&](const CameraSegment& s) { return s.start_time <= u && u < s.end_time; });
}

bool camera_segment_at(const VideoEditorState& state, double t, double first_frame_offset) {
  // Segment times start after the offset: with an offset of 2, t = 5 looks up 3, and t = 1 gives
  // -1, where no camera shows.
  const double u = t - first_frame_offset;
  return u >= 0 && state.camera_style.visible && find_camera_segment(state.camera_segments, u);
}

std::string project_display_name(const std::filesystem::path& recording_path) {
  // The folder is asked first, so "Demo.kestrova/screen.mp4" is called "Demo" and not "screen".
  const std::string parent =
      recording_path.has_relative_path() ? recording_path.parent_path().filename().string() : std::string();
  if (parent.ends_with(kProjectExtension)) {
    return replace_invalid_utf8(std::string_view(parent).substr(0, parent.size() - kProjectExtension.size()));
  }
  std::string name = recording_path.filename().string();
  // A file name that is not valid UTF-8 gives an empty text, unlike the folder name above, whose
  // bad bytes are replaced.
  if (!is_valid_utf8(name)) name.clear();
  if (name.ends_with(kProjectExtension)) return name.substr(0, name.size() - kProjectExtension.size());
  const std::size_t dot = name.rfind('.');
  // A leading dot is not an extension: ".clip" stays whole, while "talk.v2.mp4" loses its last
  // part and becomes "talk.v2".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace kestrova
