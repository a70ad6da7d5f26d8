/*
 * Turns the first copy's arguments, and the intents and paths that later copies hand over, into
 * calls on the context's services. handle_command_line chooses between an intent, a preview and a
 * path by the first argument alone, while run_intent_argument and open_path_argument can also be
 * called directly for commands from elsewhere. unknown_option takes no context, so it can run
 * before the application has one. No state is kept between calls.
 */
#include "app/intents/command_line.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <QGuiApplication>
#include <QScreen>

#include "app/context/app_context.h"
#include "app/system/notifications.h"
#include "app/system/single_instance.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

std::optional<std::string> argument_at(std::span<const std::string> arguments, std::size_t index) {
  if (index < arguments.size()) return arguments[index];
  return std::nullopt;
}

std::string debug_optional(const std::optional<std::string>& text) {
  // Shaped like the message has always read: None, or Some("text") with the text escaped.
  if (!text) return "None";
  std::string quoted = "Some(\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\")";
}

// The path with its empty and "." components dropped, so that "Demo.kestrova/", "dir//Demo.kestrova//"
// and "./Demo.kestrova/." all end in the folder's own name (shell completion adds the trailing slash).
// ".." stays: dropping it with the name before it would be wrong across a symbolic link.
std::filesystem::path tidy_path(const std::filesystem::path& path) {
  std::filesystem::path tidy;
  for (const std::filesystem::path& part : path) {
    if (part.empty() || part == ".") continue;
    tidy /= part;
  }
  // A path such as "." loses every component; it is returned as given, since an empty path would
  // no longer name the folder.
  return tidy.empty() ? path : tidy;
}

// Decides by name alone, without touching the disk. The dot is cut off and only A to Z are
// lowered, whatever the locale: "clip.MP4" gives "mp4" and matches. No extension, or a bare
// trailing dot as in "clip.", is below two characters and gives false.
bool is_video_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2) return false;
  extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return extension == "kestrova" || extension == "mp4" || extension == "mov" || extension == "webm";
}

bool preview_window(AppContext& context, std::span<const std::string> arguments) {
  const std::optional<std::string> target = argument_at(arguments, 1);
  const std::optional<std::string> image = argument_at(arguments, 2);
  // An empty optional equals no literal, so a missing target falls through to the last branch,
  // which prints None and still returns true. Only a missing image path returns false.
  if (target == "capture-preview" || target == "pin") {
    if (!image) {
      fmt::print(stderr, "[cli] --preview-window {} needs an image path\n", *target);
      return false;
    }
    if (target == "pin") {
      context.services.open_pin(context, *image);
    } else {
      context.services.show_capture_preview(context, *image);
    }
  } else if (target == "toast") {
    show_notification(*context.notifier, "Capture failed", "No display available");
  } else if (target == "tray-menu") {
    context.services.open_tray_menu(context, std::nullopt);
  } else if (target == "recording-control") {
    // The primary display, as a display recording would be.
    RecordingTarget target;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect g = screen->geometry();
      const double scale = screen->devicePixelRatio();
      target.x = g.x();
      target.y = g.y();
      // QScreen reports its geometry in device-independent pixels; the ratio turns the size into
      // physical ones, so 1280 x 800 at 1.5 becomes 1920 x 1200. Fractions are cut off. Without a
      // primary screen the target keeps its defaults.
      target.width = static_cast<std::int32_t>(g.width() * scale);
      target.height = static_cast<std::int32_t>(g.height() * scale);
    }
    context.services.open_recording_control(context, target);
  } else {
    fmt::print(stderr, "[cli] unknown --preview-window target: {}\n", debug_optional(target));
  }
  return true;
}

bool preview_overlay(AppContext& context, std::span<const std::string> arguments) {
  if (!QGuiApplication::primaryScreen() && QGuiApplication::screens().isEmpty()) {
    fmt::print(stderr, "[cli] no display to preview the overlay on\n");
    return false;
  }
  const bool all_in_one = argument_at(arguments, 1) == "all-in-one";
  context.services.open_preview_overlay(context,
                                        all_in_one ? PreviewOverlay::AllInOne : PreviewOverlay::Area);
  return true;
}

}  // namespace

std::optional<std::string> unknown_option(std::span<const std::string> arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string& first = arguments.front();
  // A known option takes the rest as its operands; an extra after "--intent" may be a path or a slug.
  if (first == "--intent" || first == "--preview-window" || first == "--preview-overlay") return std::nullopt;
  for (const std::string& argument : arguments) {
    if (argument.starts_with('-')) return argument;
  }
  return std::nullopt;
}

bool intent_activates_application(TrayIntent intent) {
  const auto code = static_cast<unsigned>(intent);
  // The range test comes first because shifting by the width of the type or more is undefined. For
  // code 8 the shifted mask is 0x38, whose lowest bit is 0, so it activates; for code 11 it is 7,
  // lowest bit 1, so it does not.
  return code > 13 || ((kNoActivationMask >> code) & 1u) == 0;
}

void run_intent_argument(AppContext& context, std::optional<std::string> id,
                         std::optional<std::string> extra) {
  KESTROVA_CHECK_UI_THREAD();
  const std::optional<TrayIntent> intent = id ? tray_intent_from_id(*id) : std::nullopt;
  if (!intent) {
    fmt::print(stderr, "{}\n", kIntentIdUsage);
    return;
  }
  context.trace.line("intent", *id);
  switch (*intent) {
    case TrayIntent::OpenInVideoEditor:
      // Without a recording the capture flow's picker asks for one.
      if (extra) {
        context.services.open_video_editor(context, std::move(extra));
      } else {
        context.services.dispatch_capture_action(context, *intent, IntentEvent{});
      }
      break;
    case TrayIntent::OpenSettings: {
      std::optional<std::size_t> page =
          extra ? context.services.settings_page_for_slug(*extra) : std::nullopt;
      context.services.open_settings(context, page.value_or(0));
      break;
    }
    default:
      context.services.dispatch_capture_action(context, *intent, IntentEvent{});
      // Returning here skips the activation below. The two cases above do not consult the mask and
      // always activate.
      if (!intent_activates_application(*intent)) return;
  }
  activate_application(context);
}

void open_path_argument(AppContext& context, std::string_view text) {
  KESTROVA_CHECK_UI_THREAD();
  // Text that gives no path as a file URL is taken as a plain path. Tidying comes before the
  // extension test, because "Demo.kestrova/" ends in an empty component and would show no
  // extension.
  std::string path = tidy_path(normalize_file_url(text).value_or(std::string(text))).string();
  if (is_video_extension(path)) {
    context.services.open_video_editor(context, path);
    activate_application(context);
    return;
  }
  context.services.open_image_editor(context, std::move(path), true);
}

bool handle_command_line(AppContext& context, std::span<const std::string> arguments) {
  KESTROVA_CHECK_UI_THREAD();
  if (arguments.empty()) return true;
  const std::string& first = arguments.front();
  if (first == "--intent") {
    run_intent_argument(context, argument_at(arguments, 1), argument_at(arguments, 2));
    return true;
  }
  if (first == "--preview-window") return preview_window(context, arguments);
  if (first == "--preview-overlay") return preview_overlay(context, arguments);
  // Whatever is left counts as a path, even with a leading "-"; unknown_option has to have run
  // before to catch those.
  open_path_argument(context, first);
  return true;
}

}  // namespace kestrova
