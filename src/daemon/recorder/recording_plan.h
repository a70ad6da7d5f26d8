#pragma once
// The pure rules of a recording's set-up: what the start options ask for, the display list with its
// numbers and refresh rates, the target and its crop, the frame rate, bitrate and H.264 level. No I/O:
// the set-up feeds them what the X server says. Plain values, any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/wire/wire.h"
#include "daemon/ui/ui_thread.h"
#include "platform/x11/monitors.h"

namespace kestrova {

struct RecordingArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The checked start options the module hands to the worker.
struct RecordingOptions {
  std::optional<std::uint64_t> window_id;
  std::string output_path;
  std::optional<std::string> mic_device_id;
  std::optional<std::string> mic_device_name;
  std::optional<std::string> camera_device_id;
  std::optional<std::string> camera_device_name;
  std::optional<std::int32_t> display_id;  // only when neither an area nor a window is given
  std::optional<RecordingArea> area;
  std::uint32_t frame_rate = 60;
  bool include_audio = false;
  bool mic_enabled = false;
  bool camera_enabled = false;
  bool keyboard_enabled = false;
  // Not from the request: queues the camera bubble's repaint on the daemon UI thread (none: no repaint).
  std::function<void(UiTask)> post_ui;
};

// One display as the recorder knows it. `number` is the display's 1-based position in the list: RandR
// monitor names ("DP-1", "HDMI-1") collide under a digits-of-the-name rule, a position does not.
struct RecordingDisplay {
  std::string name;
  MonitorHandle monitor = 0;
  ScreenRect bounds;
  std::int32_t number = 0;
  std::uint32_t refresh_rate = 60;
  bool primary = false;
};

// Refresh rate of a mode: dot clock / (htotal x vtotal), rounded; 60 when that gives 0 or 1 or cannot
// be worked out.
[[nodiscard]] std::uint32_t refresh_rate_of_mode(std::uint64_t dot_clock, std::uint32_t htotal,
                                                 std::uint32_t vtotal);

// The display list in the server's order with numbers 1, 2, ... `refresh_rates` gives each monitor's
// rate (absent entries count as 60).
[[nodiscard]] std::vector<RecordingDisplay> make_recording_displays(
    const std::vector<DisplayInfo>& monitors, const std::vector<std::uint32_t>& refresh_rates);

enum class TargetKind { Display, Window };

struct RecordingTarget {
  TargetKind kind = TargetKind::Display;
  RecordingDisplay display;
  std::uint64_t window = 0;
};

// Picks the target (window, area, display id, primary, first). `window_rect` is the window's rectangle
// on the root, none when the window is not open; only read for a window target.
[[nodiscard]] std::expected<RecordingTarget, ModuleError> resolve_recording_target(
    const RecordingOptions& options, const std::vector<RecordingDisplay>& displays,
    std::optional<ScreenRect> window_rect);

// min(max(refresh, 1), requested).
[[nodiscard]] std::uint32_t effective_frame_rate(std::uint32_t refresh_rate, std::uint32_t requested);

// Part of the captured surface that becomes the video: [left, right) x [top, bottom).
struct CropBox {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const CropBox&, const CropBox&) = default;
};

struct VideoGeometry {
  std::uint32_t width = 0;   // even
  std::uint32_t height = 0;  // even
  CropBox crop;
  RecordingArea recorded_region;  // what pointer positions map to
  bool fit = false;               // window recordings scale every frame into the output size
};

// A display target whose captured surface is capture_width x capture_height; `area` in root pixels.
[[nodiscard]] std::expected<VideoGeometry, ModuleError> display_video_geometry(
    const ScreenRect& display_bounds, std::int32_t capture_width, std::int32_t capture_height,
    std::optional<RecordingArea> area);
// A window target of that captured size.
[[nodiscard]] VideoGeometry window_video_geometry(std::int32_t capture_width, std::int32_t capture_height);

// width x height x fps x 12 bit/s, clamped to 50,000,000 ... 200,000,000.
[[nodiscard]] std::uint64_t recording_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps);
// How a recording is encoded under that bitrate: x264's constant rate factor for luma, chroma that many
// quantiser steps coarser, and a narrower luma dead zone for inter blocks. Chosen on the benchmarks'
// detailed moving scene at 1080p60 (bench/moving_scene.h), every frame encoded, against libx264
// veryfast at its default quality: the smallest file at least 2 dB over it on each plane within the
// ultrafast preset's CPU. Chroma takes most of the bits and sets the margin (crf + offset 31; 32 falls
// below it); the dead zone lifts luma 0.6 dB for 0.6 % more. CABAC would write the same picture 36 %
// smaller but costs a quarter more encoding CPU, and end to end on two cores it kept fewer frames;
// motion search, sub-pixel refinement, more references, partitions, deblocking, adaptive quantisation
// and mb-tree save at most 1 % at equal quality or cost size; trellis doubles the CPU.
inline constexpr int kRecordingQualityFloor = 28;
inline constexpr int kRecordingChromaQpOffset = 3;
inline constexpr int kRecordingInterLumaDeadzone = 11;

[[nodiscard]] bool h264_level_allows(std::uint32_t level, std::uint64_t width_mbs, std::uint64_t height_mbs,
                                     std::uint64_t mbs_per_second, std::uint64_t bitrate);

// The level to write: none for 52 (the encoder chooses), else 60, 61 or 62; CONFIGURATION_ERROR with
// the limits text when none fits.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, ModuleError> choose_h264_level(
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t bitrate);

// max(10,000,000 / fps, 1) in 100 ns units.
[[nodiscard]] std::int64_t frame_interval_for(std::uint32_t fps);

// ".{name}.kestrova-partial.mp4" beside the output; error for a path without a file name.
[[nodiscard]] std::expected<std::string, ModuleError> partial_video_path(const std::string& output_path);

// Every name a recording to `output_path` may write in its folder, at any point of the recording: the
// video and its partial, and each side file (cursor, keys, audio, camera) with its partial. A start is
// refused while one of them is taken, so a recording never replaces, hides or deletes another's files
// (an earlier recording's partial included) and two recordings in one folder never share side files.
[[nodiscard]] std::expected<std::vector<std::string>, ModuleError> recording_file_names(
    const std::string& output_path);

}  // namespace kestrova
