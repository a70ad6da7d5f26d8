#pragma once
// The pictures of the capture preview's cards: a capture's or a video frame's centred 10 : 7 part at
// 200 × 140, and a blurred copy of that small picture for behind the card's buttons.
//
// Pure work on pixels and one file read; any thread (the decode blocks: background threads only).

#include <filesystem>

#include <QImage>

#include "platform/media/decoded_video_frame.h"

namespace kestrova {

struct PreviewThumbnail {
  QImage image;    // 200 × 140 ARGB32 premultiplied; null when nothing decodes
  QImage blurred;  // its blurred copy, when asked for and the image exists
};

enum class ThumbnailBlur : bool { Skip, Make };

// A screenshot's thumbnail and its blurred copy. Only the centred part is clipped out and scaled, by the
// image reader where the format allows; a file the reader refuses goes through the image codecs instead.
// Both images are null when neither decodes it.
[[nodiscard]] PreviewThumbnail decode_screenshot_thumbnail(const std::filesystem::path& path);

// A recording frame's thumbnail (the decoder's BGRA), with the blurred copy only when `blur` asks for it.
[[nodiscard]] PreviewThumbnail thumbnail_of_frame(const platform::DecodedVideoFrame& frame,
                                                  ThumbnailBlur blur);

}  // namespace kestrova
