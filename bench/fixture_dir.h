#pragma once
// A fresh temporary folder for a benchmark program's fixtures, made on first use and removed, with what it
// holds, when the program exits (an export benchmark leaves hundreds of megabytes there).

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace kestrova::bench {

inline const std::filesystem::path& fixture_dir() {
  // Never destroyed, so the exit handler still finds it.
  static const std::filesystem::path* const dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::filesystem::path(pattern);
  }();
  static const bool removed_at_exit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*dir, ignored);
    });
    return true;
  }();
  (void)removed_at_exit;
  return *dir;
}

}  // namespace kestrova::bench
