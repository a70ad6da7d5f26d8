/*
 * Brings a screenshot from a reserved temporary file to its final name. temp_capture_path creates
 * the empty file, request_area_capture passes its path to the daemon, and finalize_capture_file
 * checks what arrived and has publish_capture_file give it a free name; callers need to keep that
 * order. Failures come back as an Error that names the step, while a temporary file that cannot be
 * removed after publishing is only logged. The token counter is the one piece of shared state, and
 * it is atomic.
 */
#include "app/capture/capture_files.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"
#include "app/naming/naming_pattern.h"
#include "platform/fs/exclusive_file.h"
#include "platform/process/executable_path.h"

namespace kestrova {
namespace {

// Tells apart tokens that one process makes at the same clock reading.
std::atomic<std::uint64_t> token_counter{0};

void log_line(std::string_view text) {
  std::fputs(fmt::format("{}\n", text).c_str(), stderr);
}

}  // namespace

std::string capture_token() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t counter = token_counter.fetch_add(1);
  // A clock set before 1970 gives 0 here instead of wrapping to a huge number; the counter and
  // process id still keep tokens apart.
  return fmt::format("{}-{}-{}", nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos), counter,
                     platform::current_process_id());
}

ScreenshotName screenshot_record_name(const SettingsStore& settings) {
  const SettingsConfig config = settings_snapshot(settings);
  // The view points into `config`, so that local copy has to live until the pattern is expanded.
  const std::string_view pattern = config.storage.naming_pattern.empty()
                                       ? kDefaultNamingPattern
                                       : std::string_view(config.storage.naming_pattern);
  return {config.storage.screenshots_path,
          expand_naming_pattern(pattern, kScreenshotKindWord, "png", platform::local_time_now())};
}

std::filesystem::path numbered_candidate(const std::filesystem::path& target, std::uint32_t n) {
  if (n == 0) return target;
  std::string name = fmt::format("{} ({})", target.stem().string(), n);
  if (target.has_extension()) name += target.extension().string();
  return target.parent_path() / name;
}

std::expected<std::filesystem::path, Error> temp_capture_path(const std::filesystem::path& target) {
  // The temporary file shares the target's folder because a hard link cannot cross volumes. A bare
  // file name has no parent and uses the working directory.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  auto prepare_error = [&](const platform::IoError& io) {
    return std::unexpected(Error::with_kind(
        fmt::format("Could not prepare a screenshot in {}. {}", folder.string(), io.message), io.kind));
  };
  if (auto made = platform::create_folders(folder); !made) return prepare_error(made.error());
  for (;;) {
    std::filesystem::path temp = folder / fmt::format(".kestrova-{}.tmp.png", capture_token());
    auto created = platform::create_new_empty_file(temp);
    if (created) return temp;
    // Only a taken name is worth another token; an error such as a read-only folder would come
    // back on each try and keep the loop going.
    if (created.error().kind != platform::IoErrorKind::AlreadyExists) return prepare_error(created.error());
  }
}

std::expected<void, Error> request_area_capture(DaemonClient& daemon, const AreaCaptureTarget& area,
                                                const std::filesystem::path& temp,
                                                std::optional<FrozenFramesReservation> reservation) {
  const bool cached = reservation && reservation->frozen_for_generation();
  std::expected<void, DaemonError> answer;
  {
    CaptureAreaRequest request{area.region, temp.string(), cached, area.window_id, area.excluded_window_ids};
    answer = daemon.capture_area(request);
  }
  reservation.reset();  // the daemon has read the frozen frame, or never will
  if (!answer) return std::unexpected(Error::from_daemon(answer.error()));
  return {};
}

// The link or copy attempt is itself the test for a free name, as a separate check could be
// outdated by the time the file is made. With "Shot.png" and "Shot (1).png" taken, n goes 0, 1, 2
// and "Shot (2).png" is returned.
std::expected<std::filesystem::path, Error> publish_capture_file(const std::filesystem::path& temp,
                                                                 const std::filesystem::path& target,
                                                                 const LinkStep& link) {
  bool copy_mode = false;
  std::uint32_t n = 0;
  std::filesystem::path published;
  for (;;) {
    std::filesystem::path candidate = numbered_candidate(target, n);
    if (!copy_mode) {
      auto linked = link ? link(temp, candidate) : platform::hard_link(temp, candidate);
      if (linked) {
        published = std::move(candidate);
        break;
      }
      if (linked.error().kind == platform::IoErrorKind::AlreadyExists) {
        ++n;
        continue;
      }
      // Any link error but a taken name leads here, and later candidates go straight to the copy.
      // If the real cause also stops the copy, such as a missing `temp`, the copy's error is the
      // one returned.
      copy_mode = true;  // a volume without hard links: same candidate, by copy
    }
    auto copied = platform::copy_to_new_file(temp, candidate);
    if (copied) {
      published = std::move(candidate);
      break;
    }
    if (copied.error().kind != platform::IoErrorKind::AlreadyExists) {
      return std::unexpected(Error::from_io(copied.error()));
    }
    ++n;
  }
  // The image already has its final name, so a failure here does not turn the result into an
  // error.
  if (auto removed = platform::remove_file(temp); !removed) {
    log_line(fmt::format("[capture] failed to remove {}: {}", temp.string(), removed.error().message));
  }
  return published;
}

std::expected<std::filesystem::path, Error> finalize_capture_file(const std::filesystem::path& temp,
                                                                  const std::filesystem::path& target,
                                                                  std::string_view no_image_message,
                                                                  const LinkStep& link) {
  const Error no_image{std::string(no_image_message)};
  std::error_code ec;
  const auto status = std::filesystem::status(temp, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    // status() can set `ec` for a missing file as well, so the type decides: missing means no
    // image, while other errors, such as a denied folder, are reported as such.
    if (status.type() == std::filesystem::file_type::not_found) return std::unexpected(no_image);
    return std::unexpected(Error::over(fmt::format("Could not inspect the capture at {}", temp.string()),
                                       Error::from_io(platform::io_error_from_errno(ec.value(), "stat"))));
  }
  // status() follows symbolic links, so a link to a regular file passes; a folder counts as no
  // image and is left in place.
  if (status.type() != std::filesystem::file_type::regular) return std::unexpected(no_image);
  const auto size = std::filesystem::file_size(temp, ec);
  if (ec) {
    return std::unexpected(Error::over(fmt::format("Could not inspect the capture at {}", temp.string()),
                                       Error::from_io(platform::io_error_from_errno(ec.value(), "stat"))));
  }
  // The file was created empty, so size 0 means no image data arrived. If the removal fails too,
  // the no-image text still leads the message and the I/O error follows as its cause.
  if (size == 0) {
    if (auto removed = platform::remove_file(temp); !removed) {
      return std::unexpected(
          Error::over(fmt::format("{}. Could not remove {}", no_image_message, temp.string()),
                      Error::from_io(removed.error())));
    }
    return std::unexpected(no_image);
  }
  auto published = publish_capture_file(temp, target, link);
  if (!published) {
    // The cause stays in the chain, so io_kind() on the returned error still finds the kind of the
    // failed copy.
    return std::unexpected(Error::over(fmt::format("Capture data is available at {}", temp.string()),
                                       std::move(published).error()));
  }
  return published;
}

}  // namespace kestrova
