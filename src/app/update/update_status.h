#pragma once
// The self-update status and the tray's view of it. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrova {

// The version this build is.
inline constexpr std::string_view kRunningVersion = "1.0.7";

struct AvailableUpdate {
  std::string version;       // the release tag without a leading "v"
  std::string file_name;     // the package asset's name
  std::string download_url;  // the package asset's URL
  std::uint64_t size = 0;    // the asset's "size", 0 when absent
  std::string checksum;      // SHA-512 in Base64, as "latest.yml" gives it
  std::optional<std::string> notes;
  bool operator==(const AvailableUpdate&) const = default;
};

namespace update_status {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct Available {
  AvailableUpdate update;
  bool operator==(const Available&) const = default;
};
struct Downloading {
  std::string version;
  std::optional<std::string> notes;
  float progress = 0;  // 0.0 to 1.0
  bool operator==(const Downloading&) const = default;
};
struct Ready {
  std::string version;
  std::string package_path;
  std::optional<std::string> notes;
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
struct Unavailable {
  bool operator==(const Unavailable&) const = default;
};
}  // namespace update_status

// The alternatives' order is their number, which the settings window relies on.
using UpdateStatus = std::variant<update_status::Idle, update_status::Checking, update_status::UpToDate,
                                  update_status::Available, update_status::Downloading, update_status::Ready,
                                  update_status::Failed, update_status::Unavailable>;

// The self-update's line in the tray: 0 none, 1 available (version), 2 downloading (percent 0..100),
// 3 ready (version).
struct TrayUpdateStatus {
  enum class Tag : std::uint8_t { None = 0, Available = 1, Downloading = 2, Ready = 3 };
  Tag tag = Tag::None;
  std::string version;
  std::uint8_t percent = 0;
  bool operator==(const TrayUpdateStatus&) const = default;
};

// Available, Downloading (round(progress × 100) clamped to 0..100) and Ready map to their rows; every
// other status to None.
[[nodiscard]] TrayUpdateStatus tray_update_status(const UpdateStatus& status);

// Whether the tray needs the new row: a download shows only from 10 % on, and then once per ten percent.
[[nodiscard]] bool tray_update_row_changed(const TrayUpdateStatus& shown, const TrayUpdateStatus& next);

// A check may start from Idle, UpToDate, Failed and Available; never while one runs, a download runs or
// waits to be installed, nor once this installation turned out unable to update itself.
[[nodiscard]] bool update_check_may_start(const UpdateStatus& status);

}  // namespace kestrova
