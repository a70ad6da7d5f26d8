#pragma once
// A fresh temporary folder for a benchmark program's fixtures, made on first use.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace kestrova::bench {

inline const std::filesystem::path& fixture_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace kestrova::bench
