#pragma once
// The one channel through which commands of later copies reach the UI thread. Senders: the
// "single-instance-ipc" thread and the platform's open-files callback; the only receiver is the UI
// thread, which is woken and then pulls.

#include "app/system/instance_command.h"
#include "common/sync/wake_channel.h"

namespace kestrova {

using InstanceChannel = WakeChannel<InstanceCommand>;

}  // namespace kestrova
