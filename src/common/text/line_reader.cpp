/*
 * Hands out lines already buffered before it calls the source again, and keeps an unfinished line
 * in the buffer across refills.
 */
#include "common/text/line_reader.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

LineReader::Status LineReader::next(std::string& line) {
  std::size_t scanned = start_;
  for (;;) {
    const char* base = buffer_.data();
    if (const void* lf = std::memchr(base + scanned, '\n', filled_ - scanned)) {
      std::size_t end = static_cast<const char*>(lf) - base + 1;
      line.assign(base + start_, end - start_);
      start_ = end;
      return Status::Line;
    }
    // No newline lies before this point, so the next pass searches only the bytes the refill adds.
    scanned = filled_;
    if (ended_) {
      if (start_ == filled_) return Status::End;
      line.assign(base + start_, filled_ - start_);
      start_ = filled_;
      return Status::Line;
    }
    // Move the unfinished line to the front, then make room: at least one chunk, doubling for long lines.
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
      filled_ -= start_;
      scanned -= start_;
      start_ = 0;
    }
    if (buffer_.size() - filled_ < chunk_) buffer_.resize(std::max(buffer_.size() * 2, filled_ + chunk_));
    auto got = source_(std::span<char>(buffer_.data() + filled_, buffer_.size() - filled_));
    // Unread bytes stay buffered, so a later call can carry on from here.
    if (!got) return Status::Error;
    filled_ += *got;
    // The next pass hands out an unterminated rest as a line, and the call after it returns End.
    if (*got == 0) ended_ = true;
  }
}

}  // namespace kestrova
