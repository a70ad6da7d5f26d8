#pragma once
// Readable test failures: a command prints as its JSON form.

#include <ostream>

#include "app/system/instance_command.h"

namespace kestrova {

inline void PrintTo(const InstanceCommand& command, std::ostream* out) {
  auto json = instance_command_to_json(command);
  *out << (json ? *json : "(not UTF-8)");
}

}  // namespace kestrova
