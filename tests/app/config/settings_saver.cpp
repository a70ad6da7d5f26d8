// Saves the settings in KESTROVA_CONFIG_DIR over and over, each time with a record of another size, until
// it is killed. Prints "saving" once the first save is done.

#include <cstdio>
#include <string>

#include "app/config/settings_store.h"

int main() {
  auto store = kestrova::load_settings();
  if (!store) return 1;
  for (unsigned long i = 0;; ++i) {
    kestrova::update_settings(*store, [i](kestrova::SettingsConfig& c) {
      c.storage.naming_pattern = std::string(1 + i % 4000, static_cast<char>('a' + i % 26));
      c.cloud.s3.secret_access_key = "secret-" + std::to_string(i);
    });
    kestrova::flush_settings(*store);
    if (i == 0) {
      std::puts("saving");
      std::fflush(stdout);
    }
  }
}
