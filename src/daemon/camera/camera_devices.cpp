/*
 * Filters the enumerated cameras and picks one by narrowing steps: id, equal name, then partial
 * name. A step that finds several cameras by name ends in an error instead of guessing, and later
 * steps run only when the earlier ones found nothing. Results are copies, independent of the list
 * passed in.
 */
#include "daemon/camera/camera_devices.h"

#include "common/text/ascii.h"
#include "common/text/utf8.h"

namespace kestrova {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  }
  return true;
}

// Invalid bytes are replaced before trimming, because `trim_unicode_whitespace` needs valid UTF-8.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string valid = replace_invalid_utf8(*text);
  std::string trimmed(trim_unicode_whitespace(valid));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// `found` must not be empty, since `front` is read without a check; both callers test that first.
std::expected<CameraDeviceEntry, CameraSelectionError> only(
    const std::vector<const CameraDeviceEntry*>& found, CameraSelectionError ambiguous) {
  if (found.size() > 1) return std::unexpected(ambiguous);
  return *found.front();
}

}  // namespace

std::string_view camera_selection_message(CameraSelectionError error) {
  switch (error) {
    case CameraSelectionError::NoDevice:
      return "No camera device found";
    case CameraSelectionError::AmbiguousName:
      return "Multiple cameras have the selected name; select a device ID";
    case CameraSelectionError::AmbiguousMatch:
      return "The selected camera name matches multiple devices";
    case CameraSelectionError::NotAvailable:
      return "The selected camera is no longer available";
  }
  // Reached only by a value outside the enumerators.
  return "The selected camera is no longer available";
}

std::vector<CameraDeviceEntry> listable_camera_entries(std::vector<CameraDeviceEntry> entries) {
  std::vector<CameraDeviceEntry> out;
  for (CameraDeviceEntry& e : entries) {
    // The repaired name is also the one returned in the list.
    e.name = replace_invalid_utf8(e.name);
    if (e.id.empty() || trim_unicode_whitespace(e.name).empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<CameraDeviceEntry, CameraSelectionError> select_camera_device(
    std::vector<CameraDeviceEntry> entries, const std::optional<std::string>& requested_id,
    const std::optional<std::string>& requested_name) {
  if (entries.empty()) return std::unexpected(CameraSelectionError::NoDevice);
  const auto id = present(requested_id);
  const auto name = present(requested_name);
  if (id) {
    for (const CameraDeviceEntry& e : entries) {
      if (equal_ignoring_ascii_case(e.id, *id)) return e;
    }
    // Without this return, a stale id alone would fall through and open the first camera.
    if (!name) return std::unexpected(CameraSelectionError::NotAvailable);
  }
  // Only a request with neither id nor name gets here: the first listed camera is the default.
  if (!name) return entries.front();

  std::vector<const CameraDeviceEntry*> equal;
  for (const CameraDeviceEntry& e : entries) {
    if (equal_ignoring_ascii_case(e.name, *name)) equal.push_back(&e);
  }
  if (!equal.empty()) return only(equal, CameraSelectionError::AmbiguousName);

  // The requested name is trimmed but listed names are not, so a listed "Cam " fails the equality
  // test for "Cam" and is found here.
  const std::string wanted = to_lower_ascii(*name);
  std::vector<const CameraDeviceEntry*> containing;
  for (const CameraDeviceEntry& e : entries) {
    const std::string listed = to_lower_ascii(e.name);
    // Either text may be the longer one: "HD Cam" finds "HD Cam 2", and "HD Cam 2" finds "HD Cam".
    // An empty listed name would match every request; `listable_camera_entries` drops such
    // entries.
    if (listed.find(wanted) != std::string::npos || wanted.find(listed) != std::string::npos) {
      containing.push_back(&e);
    }
  }
  if (containing.empty()) return std::unexpected(CameraSelectionError::NotAvailable);
  return only(containing, CameraSelectionError::AmbiguousMatch);
}

}  // namespace kestrova
