#include "daemon/request_loop.h"

#include "common/text/utf8.h"

namespace kestrova {

void serve_requests(LineReader& input, Router& router) {
  std::string line;
  for (;;) {
    if (input.next(line) != LineReader::Status::Line) return;
    if (!is_valid_utf8(line)) return;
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
