/*
 * Looks up the media module's function table once, through a function-local static that keeps a
 * failure too.
 */
#include "platform/media/media_module.h"

#include "platform/process/shared_module.h"

namespace kestrova::platform {

std::expected<const MediaFunctions*, std::string> media_functions() {
  static const auto loaded = module_table<MediaFunctions>("kestrova-media.so", "kestrova_media_functions");
  return loaded;
}

}  // namespace kestrova::platform
