#pragma once

#include "platform/media/decoded_video_frame.h"

namespace kestrova {

// The video decoder's frame (platform/media/video_decoder.h).
using DecodedVideoFrame = platform::DecodedVideoFrame;

}  // namespace kestrova
