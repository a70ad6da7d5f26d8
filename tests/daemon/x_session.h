#pragma once
// What the capture tests share: a private Xvfb, the pattern window on it, the real daemon on it, a
// unique temporary folder, and reading image files back with ImageMagick.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

class XSession {
 public:
  // `env` is added to the daemon's environment.
  XSession(int width, int height, const std::vector<MonitorSpec>& monitors = {},
           const std::map<std::string, std::optional<std::string>>& env = {});
  ~XSession();

  [[nodiscard]] bool ok() const { return ok_; }
  XvfbServer& x() { return x_; }
  Subprocess& daemon() { return *daemon_; }
  Subprocess& pattern() { return *pattern_; }
  [[nodiscard]] std::uint32_t pattern_window() const { return pattern_window_; }
  [[nodiscard]] std::string path(const std::string& name) const { return dir_ + "/" + name; }
  [[nodiscard]] const std::string& dir() const { return dir_; }

  // Sends one request and returns its response (events in between are skipped).
  Json call(const std::string& module, const std::string& method, const Json& params,
            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends without waiting; `read_response` collects answers by id.
  void send(const std::string& id, const std::string& module, const std::string& method, const Json& params);
  Json read_response(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // What the daemon wrote to its stderr so far.
  std::string daemon_stderr();
  // Shows pattern 1 instead of 0.
  bool switch_pattern();
  // Names of top-level windows (from xwininfo) that contain `text`.
  int count_windows_named(const std::string& text);

 private:
  XvfbServer x_;
  std::unique_ptr<Subprocess> pattern_;
  std::unique_ptr<Subprocess> daemon_;
  std::uint32_t pattern_window_ = 0;
  std::string dir_;
  bool ok_ = false;
  int next_id_ = 0;
  std::vector<Json> pending_;  // answers read while waiting for another id
};

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  [[nodiscard]] const std::uint8_t* at(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};
// Decodes any image file with ImageMagick (an independent decoder).
std::optional<DecodedImage> decode_image(const std::string& path);

// First mismatch of a decoded capture against the pattern, as text ("" when every pixel matches):
// image pixel (x, y) must be pattern pixel (origin_x + x, origin_y + y), opaque.
std::string compare_with_pattern(const DecodedImage& image, int variant, int origin_x, int origin_y,
                                 int x0 = 0, int x1 = -1);

// Decodes the file and compares it as above; "cannot decode {path}" when ImageMagick cannot read it.
std::string file_pattern_mismatch(const std::string& path, int variant, int origin_x, int origin_y);

// screenshot "capture-area" params.
Json area_params(int x, int y, int w, int h, const std::string& path, bool cached = false);

std::string read_file_bytes(const std::string& path);

}  // namespace kestrova::test
