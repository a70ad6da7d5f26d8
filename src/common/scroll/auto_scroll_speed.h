#pragma once
// The auto-scroll speed of a scroll capture. Kept apart from the request records so that the stitching
// code, which only needs the standard library, can be built on its own (the fuzzer does).

namespace kestrova {

// "slow" and "fast" (exactly, lower case); any other text is medium.
enum class AutoScrollSpeed { Slow = 0, Fast = 1, Medium = 2 };

}  // namespace kestrova
