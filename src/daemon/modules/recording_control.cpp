/*
 * Answers two methods with fixed results that mean nothing is there, keeps no state, and refuses
 * other methods as unknown.
 */
#include "daemon/modules/recording_control.h"

namespace kestrova {

HandlerOutcome RecordingControlModule::handle(const Request& request) {
  if (request.method == "listIOSDevices") return HandlerOutcome::result(Json{{"devices", Json::array()}});
  if (request.method == "setTooltip") return HandlerOutcome::result(Json{{"visible", false}});
  return unknown_method_error(request.method);
}

}  // namespace kestrova
