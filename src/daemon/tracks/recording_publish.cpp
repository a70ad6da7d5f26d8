#include "daemon/tracks/recording_publish.h"

#include <optional>

#include <fmt/format.h>

#include "platform/io/output_file.h"

namespace kestrova {
namespace fs = std::filesystem;

// How many other staging names a tracker asset tries when its own is taken by something else.
constexpr int kStagingVariants = 16;

std::expected<RecordingAsset, ModuleError> write_tracker_asset(const std::string& folder,
                                                               const std::string& name, const Json& record) {
  const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
  const fs::path final_path = dir / name;
  // An unnamed file linked into place: no fixed temporary name that a link or a FIFO could hold. Should
  // something that is not a file hold the staging name itself, the next free variant is taken: the
  // recording keeps its input events and the stranger is left alone.
  fs::path staged = dir / ("." + name + ".kestrova-staged");
  const auto held_by_other = [](const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);  // as the output file judges it: links followed
    return fs::exists(status) && !fs::is_regular_file(status);
  };
  for (int n = 1; n <= kStagingVariants && held_by_other(staged); ++n)
    staged = dir / fmt::format(".{}.kestrova-staged.{}", name, n);
  auto out = platform::OutputFile::create(staged.string());
  if (!out) {
    return std::unexpected(ModuleError::capture_error(
        fmt::format("Failed to create tracker asset: {}: {}", staged.string(), out.error())));
  }
  const std::string text = to_pretty_json(record, 2);
  auto written = out->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!written) {
    return std::unexpected(ModuleError::capture_error(
        fmt::format("Failed to flush tracker asset: {}: {}", staged.string(), written.error())));
  }
  if (auto placed = out->commit(); !placed) {
    return std::unexpected(
        ModuleError::capture_error(fmt::format("Failed to publish tracker asset: {}", placed.error())));
  }
  return RecordingAsset{staged.string(), final_path.string()};
}

void remove_staged_assets(const std::vector<RecordingAsset>& assets) {
  std::error_code ignored;
  for (const auto& a : assets) fs::remove(a.staged, ignored);
}

namespace {

// "; left as a, b": where the files not published lie, for an error text.
std::string left_as(const std::vector<RecordingAsset>& assets, std::size_t from) {
  std::string out;
  std::error_code ec;
  for (std::size_t i = from; i < assets.size(); ++i) {
    if (!fs::exists(fs::symlink_status(assets[i].staged, ec))) continue;
    out += out.empty() ? "; left as " : ", ";
    out += assets[i].staged;
  }
  return out;
}

}  // namespace

std::expected<void, ModuleError> publish_assets(const std::vector<RecordingAsset>& assets,
                                                const PublishFiles& files) {
  std::vector<std::optional<fs::path>> backups;
  std::error_code ec;
  for (const auto& a : assets) {
    if (!fs::exists(a.staged, ec)) {
      return std::unexpected(ModuleError::stop_failed(
          fmt::format("Staged recording asset is missing: {}{}", a.staged, left_as(assets, 0))));
    }
    std::optional<fs::path> backup;
    if (fs::exists(a.final_path, ec)) {
      fs::path final_path(a.final_path);
      backup = final_path.parent_path() / ("." + final_path.filename().string() + ".kestrova-backup");
      if (fs::exists(*backup, ec)) {
        return std::unexpected(ModuleError::stop_failed(fmt::format(
            "Recording asset backup already exists: {}{}", backup->string(), left_as(assets, 0))));
      }
    }
    backups.push_back(std::move(backup));
  }
  // The recording is never deleted for a failed move: what moved stays published, the rest stays
  // where it lies, and the error names it.
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const RecordingAsset& a = assets[i];
    if (backups[i]) {
      files.rename(a.final_path, *backups[i], ec);
      if (ec) {
        return std::unexpected(ModuleError::stop_failed(
            fmt::format("Failed to stage existing recording asset: {}{}", ec.message(), left_as(assets, i))));
      }
    }
    files.rename(a.staged, a.final_path, ec);
    if (ec) {
      std::string message = ec.message();
      std::error_code ignored;
      if (backups[i]) files.rename(*backups[i], a.final_path, ignored);
      return std::unexpected(ModuleError::stop_failed(fmt::format(
          "Failed to publish recording project: {}: {}{}", a.final_path, message, left_as(assets, i))));
    }
    if (backups[i]) fs::remove(*backups[i], ec);
  }
  return {};
}

}  // namespace kestrova
