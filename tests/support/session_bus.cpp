/*
 * Writes a bus configuration into the temporary directory, starts dbus-daemon on it and keeps the
 * address it prints; with no line within 10 seconds the address stays empty and running() is
 * false.
 */
#include "support/session_bus.h"

#include <fstream>

#include "support/xvfb_server.h"

namespace kestrova::test {

SessionBus::SessionBus() {
  const auto config = dir_.path() / "session.conf";
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.path().string()
                        << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  daemon_ = std::make_unique<Subprocess>(dies_with_test(
      {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}));
  address_ = daemon_->read_line(std::chrono::seconds(10)).value_or("");
}

}  // namespace kestrova::test
