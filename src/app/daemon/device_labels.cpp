/*
 * Builds the picker texts for media devices, treating a label of nothing but white space as no
 * label.
 */
#include "app/daemon/device_labels.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kestrova {
namespace {

bool blank(const std::string& text) {
  // An empty text is blank too, as `all_of` holds for an empty range. The unsigned parameter
  // matters: `isspace` is undefined for negative values, which bytes of UTF-8 labels can be as
  // plain `char`.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

std::string device_shown_label(const MediaDevice& device) {
  return blank(device.label) ? device.id : device.label;
}

std::string system_default_label(const std::vector<MediaDevice>& devices,
                                 const std::optional<std::string>& default_id) {
  if (!default_id) return "System Default";
  const auto it =
      std::find_if(devices.begin(), devices.end(), [&](const MediaDevice& d) { return d.id == *default_id; });
  // The id is not used as a substitute here.
  if (it == devices.end() || blank(it->label)) return "System Default";
  return fmt::format("System Default ({})", it->label);
}

}  // namespace kestrova
