#pragma once
// How far recognised text is from the text shown: white space runs read as one space, then the edit
// distance (insertions, deletions and substitutions of bytes), so text in the wrong order counts too.

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace kestrova::test {

// White space runs as one space, none at either end.
inline std::string squeezed(const std::string& text) {
  std::string out;
  std::istringstream words(text);
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

inline std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace kestrova::test
