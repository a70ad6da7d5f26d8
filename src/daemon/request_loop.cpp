#include "daemon/request_loop.h"

#include "common/text/utf8.h"

namespace kestrova {

void serve_requests(LineReader& input, Router& router) {
  std::string line;
  for (;;) {
    if (input.next(line) != LineReader::Status::Line) return;
    // A line that is not UTF-8 is one bad request, not the end of the session: ending here would drop
    // a recording in progress.
    if (!is_valid_utf8(line)) {
      router.send_parse_error();
      continue;
    }
    std::string_view text = trim_unicode_whitespace(strip_line_ending(line));
    if (text.empty()) continue;
    auto request = parse_request(text);
    if (!request) {
      router.send_parse_error();
      continue;
    }
    if (router.dispatch(*request).quit) return;
  }
}

}  // namespace kestrova
