#pragma once

#include "common/router/router.h"
#include "common/text/line_reader.h"

namespace kestrova {

// Reads request lines and dispatches them until "quit", the end of input, a read error or a line that is
// not valid UTF-8 (nothing is answered for that line). Blank lines get no answer; unreadable ones get
// PARSE_ERROR. Never waits for deferred work.
void serve_requests(LineReader& input, Router& router);

}  // namespace kestrova
