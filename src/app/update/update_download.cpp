/*
 * Streams a package to disk, verifies it and, as a separate step, starts it. The two sink
 * callbacks of `download_update` share one State: the head callback checks the answer and opens
 * the part file, the body callback writes, hashes and counts. After the transfer the file is
 * synced and its digest compared before it is moved to its final name, so a returned path has
 * passed the checksum. `start_update_package` takes such a path.
 */
#include "app/update/update_download.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/text/ascii.h"
#include "platform/crypto/primitives.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/stream_file.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/net/http_client.h"
#include "platform/process/executable_path.h"
#include "platform/process/run_program.h"
#include "platform/user/home_dir.h"

namespace kestrova {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// An unsigned decimal with one optional leading '+'.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a further 5 still
    // fits and gives UINT64_MAX, while a 6 is refused.
    if (value > (UINT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool plain_file_name(std::string_view name) {
  // The name comes from the release data and is appended to `dir`, so it must be a single
  // component: "a/b" or ".." would lead elsewhere.
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  const std::filesystem::path path(name);
  return !name.empty() && name != "." && name != ".." && path.filename() == path;
}

}  // namespace

std::optional<std::filesystem::path> updates_dir() {
  auto base = platform::xdg_base_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / "kestrova" / "updates";
}

std::expected<std::filesystem::path, std::string> download_update(const ReleaseSource& source,
                                                                  const AvailableUpdate& update,
                                                                  const std::filesystem::path& dir,
                                                                  const DownloadProgress& progress) {
  struct State {
    std::uint64_t expected = 0;
    std::uint64_t count = 0;
    std::optional<platform::StreamFile> file;
    std::filesystem::path part_path;
    platform::Sha512 digest;
  } state;
  // The part file goes whatever way the download ends, unless it was renamed into place.
  struct RemovePart {
    State& s;
    ~RemovePart() {
      // Runs while `state` is still alive, since it was declared after it. The file is closed
      // before it is removed, and a removal error is dropped because a destructor cannot return
      // it. After a successful rename both members are cleared and nothing is deleted.
      if (s.file || !s.part_path.empty()) {
        s.file.reset();
        std::error_code ignored;
        std::filesystem::remove(s.part_path, ignored);
      }
    }
  } remove_part{state};

  platform::HttpRequest request;
  request.url = update.download_url;
  request.headers = {{"User-Agent", "Kestrova"}};
  request.ca_file = source.ca_file;
  platform::HttpResponseSink sink;
  sink.head = [&](const platform::HttpResponseHead& head) -> std::expected<void, std::string> {
    // An error status ends here, before a folder or file is made.
    if (head.status < 200 || head.status > 299) return std::unexpected(http_status_error(head.status));
    std::optional<std::uint64_t> length;
    if (head.content_length) length = parse_length(*head.content_length);
    // The server's length wins over the asset's size. One that does not parse, such as "12a",
    // falls back to that size, and 0 turns progress reports off.
    state.expected = length.value_or(update.size);
    if (!plain_file_name(update.file_name))
      return std::unexpected("the release asset has an invalid file name");
    if (auto made = platform::ensure_private_tree(dir); !made) return std::unexpected(made.error());
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return std::unexpected("the system clock is set before 1970");
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Process id and time keep two downloads from sharing a part file. It lies in the same folder
    // as the target, so the final move is a rename within one folder.
    state.part_path = dir / fmt::format("part-{}-{}", platform::current_process_id(), nanos);
    auto file = platform::StreamFile::create(state.part_path);
    if (!file) {
      state.part_path.clear();  // not ours: creation failed
      return std::unexpected(file.error());
    }
    state.file.emplace(std::move(*file));
    return {};
  };
  sink.body = [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
    // A failed write returns before digest and count change.
    if (auto written = state.file->write(chunk); !written) return written;
    state.digest.update(chunk);
    state.count += chunk.size();
    if (state.expected > 0 && progress) {
      // Capped because the expected size may be too small: 120 bytes received of 100 expected
      // report 1.0.
      progress(std::min(1.0f, static_cast<float>(state.count) / static_cast<float>(state.expected)));
    }
    return {};
  };
  auto status = platform::http_send(request, sink);
  if (!status) return std::unexpected(status.error());
  // Guards the uses of `state.file` below, which need an open file.
  if (!state.file) return std::unexpected("the download ended before the package was received");

  // Synced before the rename, so that the final name does not appear ahead of the data on disk.
  // The received count is not compared with the expected length; a short body shows up as a digest
  // mismatch.
  if (auto synced = state.file->sync_and_close(); !synced) return std::unexpected(synced.error());
  const auto digest = state.digest.finish();
  const std::string actual = platform::base64_encode(digest);
  if (trim_ascii_white(actual) != trim_ascii_white(update.checksum)) {
    return std::unexpected("the downloaded installer does not match the published checksum");
  }
  const std::filesystem::path target = dir / update.file_name;
  std::error_code error;
  // A missing target is no error here; a leftover that cannot be removed is.
  std::filesystem::remove(target, error);
  if (error) return std::unexpected(error.message());
  if (auto moved = platform::replace_file(state.part_path, target); !moved) {
    return std::unexpected(moved.error().message);
  }
  // The part name no longer exists after the move; clearing both members leaves RemovePart nothing
  // to do.
  state.file.reset();
  state.part_path.clear();
  return target;
}

std::expected<void, std::string> start_update_package(const std::filesystem::path& package) {
  std::error_code error;
  // A downloaded file is not executable yet; it sits in our own 0700 folder.
  std::filesystem::permissions(package, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) return std::unexpected(error.message());
  return platform::start_detached_program(package.string(), {std::string(kPackageSilentArgument)});
}

}  // namespace kestrova
