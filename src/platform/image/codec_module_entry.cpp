// The entry point of the image codec module (see codec_module.h).

#include "platform/image/codec_module.h"

extern "C" __attribute__((visibility("default"))) const kestrova::platform::CodecFunctions*
kestrova_codec_functions() {
  static constexpr kestrova::platform::CodecFunctions functions{&kestrova::platform::decode_image_with_codecs,
                                                                &kestrova::platform::encode_jpeg_with_codecs};
  return &functions;
}
