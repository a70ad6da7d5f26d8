#pragma once
// The common start of the handlers that work on an image file named by `imagePath`: read the record,
// then refuse a path with nothing at it. Request-loop thread; touches only the file system's metadata.

#include <expected>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/contract/requests.h"

namespace kestrova {

template <class R>
[[nodiscard]] std::expected<R, HandlerError> read_image_file_request(const Request& request) {
  auto params = read_request_params<R>(request);
  if (!params) return std::unexpected(std::move(params).error());
  std::error_code ec;  // an entry we cannot even look at counts as missing
  if (!std::filesystem::exists(params->image_path, ec)) {
    return std::unexpected(
        HandlerError{"FILE_NOT_FOUND", fmt::format("Image file not found: {}", params->image_path)});
  }
  return params;
}

}  // namespace kestrova
