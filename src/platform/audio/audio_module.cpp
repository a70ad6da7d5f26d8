#include "platform/audio/audio_module.h"

#include "platform/process/shared_module.h"

namespace kestrova::platform {

std::expected<const AudioFunctions*, std::string> audio_functions() {
  using Entry = const AudioFunctions* (*)();
  static const std::expected<const AudioFunctions*, std::string> loaded =
      []() -> std::expected<const AudioFunctions*, std::string> {
    // Tests run from elsewhere in the build tree, where the module is not beside them.
    auto module = own_module_path("kestrova-audio.so");
    auto entry = load_module_symbol(
        module ? *module : std::filesystem::path(KESTROVA_BUILD_MODULE_DIR) / "kestrova-audio.so",
        "kestrova_audio_functions");
    if (!entry) return std::unexpected(entry.error());
    return reinterpret_cast<Entry>(*entry)();
  }();
  return loaded;
}

}  // namespace kestrova::platform
