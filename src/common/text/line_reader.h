#pragma once
// Splits a byte stream into lines without a length limit. The source is any read function, so the
// daemon's standard input and the client's pipe from the daemon share it.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kestrova {

// Reads up to `buffer.size()` bytes; 0 at end of input; an error number on failure. Must retry
// interrupted reads itself.
using ByteSource = std::function<std::expected<std::size_t, int>(std::span<char> buffer)>;

class LineReader {
 public:
  explicit LineReader(ByteSource source, std::size_t chunk = 8192) : source_(std::move(source)), chunk_(chunk) {}

  enum class Status { Line, End, Error };
  // Fills `line` with the bytes up to and including the next "\n", or up to the end of input when the
  // last line has none. `End` only when no byte was left.
  Status next(std::string& line);

 private:
  ByteSource source_;
  std::size_t chunk_;
  std::string buffer_;      // storage; bytes [start_, filled_) are read but not yet handed out
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

}  // namespace kestrova
