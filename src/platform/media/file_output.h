#pragma once
// The output of our FFmpeg writers: a new file of ours, written through our own descriptor rather than
// FFmpeg's file protocol, which would follow a link planted at the name, truncate whatever is there
// and block on a FIFO. Files are fragmented MP4, so what reached the disk is readable without a trailer:
// after a failed write (a full disk, a folder gone) the file is cut back to its last whole fragment.
// Private to src/platform/media/.

#include <expected>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrova::platform::media {

// Gives `format` an output on a new regular file at `path` (created exclusively, never through a
// link). Errors: "File exists (os error 17)" when the name is taken by anything, else the system's text.
[[nodiscard]] std::expected<void, std::string> open_new_output(AVFormatContext* format,
                                                               const std::string& path);

// Writes the header of a fragmented MP4: the moov first (empty), then a fragment at every video key
// frame and at least every second, each flushed to the file as it is cut. A process killed mid-recording
// so leaves a file that players read up to its last fragment. Gives 0 or an AVERROR code.
[[nodiscard]] int write_fragmented_header(AVFormatContext* format);

// After a packet was written whole (av_write_frame returned 0): everything on the file so far is whole.
void mark_whole(AVFormatContext* format);

struct OutputEnd {
  int error = 0;                // 0, or the first write or close error as an AVERROR code
  bool fragments_kept = false;  // after an error: the file was cut back to whole fragments, at least one
};
// Flushes and closes the output opened above and frees it. Harmless when no output is open.
OutputEnd close_output(AVFormatContext* format);

}  // namespace kestrova::platform::media
