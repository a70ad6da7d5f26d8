/*
 * Answers "get" from two sources in turn: the file named by the .fehbg script in the home
 * directory, then the root window's background encoded as a JPEG data URL. The script is split
 * into words line by line, and the first feh command that names a file decides. A missing home,
 * script or file, or a path that is not UTF-8, leads on to the second source; the error is
 * answered only when that yields nothing either.
 */
#include "daemon/modules/desktop_wallpaper.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "common/text/utf8.h"
#include "platform/crypto/primitives.h"
#include "platform/user/home_dir.h"
#include "platform/x11/ewmh.h"

namespace kestrova {
namespace {

constexpr std::string_view kUnavailableCode = "WALLPAPER_UNAVAILABLE";
constexpr std::string_view kUnavailableMessage = "Could not get desktop wallpaper";
constexpr int kJpegQuality = 90;

// The words of one shell command line as sh would split them: single quotes, double quotes and
// backslashes; no expansion of any kind.
std::vector<std::string> shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word` being empty, so that a quoted empty string still counts as a word.
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (ch == ' ' || ch == '\t') {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (ch == '\'') {
      std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return {};  // unterminated: not a line feh wrote
      // Quoted parts join their neighbours: 'it'\''s.png' gives "it", then an escaped quote, then
      // "s.png", which is the one word it's.png.
      word.append(line.substr(i + 1, end - i - 1));
      // Now on the closing quote; the loop's own increment steps past it.
      i = end;
    } else if (ch == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
      // An unterminated double quote also voids the line, and the caller skips a line without
      // words.
      if (i >= line.size()) return {};
    } else if (ch == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += ch;
    }
  }
  // The last word has no blank after it to end it.
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::optional<std::string> configured_wallpaper_path() {
  auto home = platform::user_home_dir();
  if (!home) return std::nullopt;
  std::ifstream file(*home / ".fehbg");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return wallpaper_path_from_fehbg(text.str());
}

// The root background as JPEG bytes, or nothing.
std::optional<QByteArray> root_background_jpeg() {
  auto background = platform::read_root_background();
  if (!background) return std::nullopt;
  // The image only borrows the pixels, so `background` must live until the writer is done. Rows
  // are four bytes a pixel without padding: a width of 1920 gives 7680 bytes.
  QImage image(background->bgra.data(), static_cast<int>(background->width),
               static_cast<int>(background->height), static_cast<qsizetype>(background->width) * 4,
               QImage::Format_RGB32);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kJpegQuality);
  if (!writer.write(image) || jpeg.isEmpty()) return std::nullopt;
  return jpeg;
}

HandlerOutcome wallpaper_result(std::string_view type, std::string value) {
  Json result{{"type", type}, {"value", std::move(value)}};
  return HandlerOutcome::result(std::move(result));
}

}  // namespace

std::optional<std::string> wallpaper_path_from_fehbg(std::string_view script) {
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    auto words = shell_words(script.substr(start, end - start));
    // Advanced before the `continue` below, which would otherwise read the same line forever. On a
    // last line without a newline it passes the size and ends the loop.
    start = end + 1;
    // feh writes the command as it was started, by name or by full path.
    if (words.empty() || std::filesystem::path(words[0]).filename() != "feh") continue;
    // The first word that is not an option is the file: in feh --bg-fill '/a/b.png' the option is
    // passed over and /a/b.png returned.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "--image-bg" || words[i] == "--geometry") {
        // Without this skip, the +10+0 in --geometry +10+0 would be taken for the file.
        ++i;  // options that feh writes with a value
      } else if (!words[i].starts_with("--")) {
        return words[i];
      }
    }
  }
  return std::nullopt;
}

HandlerOutcome DesktopWallpaperModule::handle(const Request& request) {
  if (request.method != "get") return unknown_method_error(request.method);
  // A path that is not UTF-8 cannot travel in the answer; the picture itself still can.
  if (auto path = configured_wallpaper_path(); path && !path->empty() && is_valid_utf8(*path)) {
    // With an error code the check does not throw; a path that cannot be examined counts as no
    // file.
    std::error_code error;
    if (std::filesystem::is_regular_file(*path, error)) return wallpaper_result("path", std::move(*path));
  }
  auto jpeg = root_background_jpeg();
  if (!jpeg) return HandlerOutcome::error(std::string(kUnavailableCode), std::string(kUnavailableMessage));
  // A view of the JPEG bytes, not a copy; `jpeg` must outlive the encoding.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(jpeg->constData()),
                         static_cast<std::size_t>(jpeg->size()));
  return wallpaper_result("data", "data:image/jpeg;base64," + platform::base64_encode(bytes));
}

}  // namespace kestrova
