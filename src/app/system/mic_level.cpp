#include "app/system/mic_level.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/daemon/daemon_client.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

std::atomic<float> g_level{0.0f};

// The one level listener of the process and the client it is registered on. Main thread only.
struct LevelListener {
  std::weak_ptr<DaemonClient> client;
  DaemonEventSubscription subscription;
};
LevelListener& level_listener() {
  static LevelListener listener;
  return listener;
}

}  // namespace

void set_mic_test_running(bool running) {
  MICROPHONE_TEST_ACTIVE.store(running);
}

bool mic_test_running() {
  return MICROPHONE_TEST_ACTIVE.load();
}

float mic_level() {
  return g_level.load();
}

void reset_mic_level() {
  g_level.store(0.0f);
}

void on_mic_level_event(std::string_view event, const Json& data) {
  if (event != "media-devices:mic-level" || !mic_test_running()) return;
  double level = 0;
  if (data.is_object()) {
    if (auto it = data.find("level"); it != data.end() && it->is_number()) level = it->get<double>();
  }
  if (std::isnan(level)) level = 0;
  g_level.store(static_cast<float>(std::clamp(level, 0.0, 1.0)));
}

void listen_for_mic_levels(const std::shared_ptr<DaemonClient>& client) {
  KESTROVA_CHECK_UI_THREAD();
  if (!client) return;
  LevelListener& listener = level_listener();
  // Registered once for each client: a listener goes with its client (a test makes a client of its own).
  if (listener.client.lock() == client) return;
  listener.subscription = client->subscribe(on_mic_level_event);
  listener.client = client;
}

}  // namespace kestrova
