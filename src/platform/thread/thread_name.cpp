#include "platform/thread/thread_name.h"

#include <string>

#include <pthread.h>

namespace kestrova::platform {

void set_current_thread_name(std::string_view name) {
  std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());  // a name is a diagnostic aid: failure is ignored
}

}  // namespace kestrova::platform
