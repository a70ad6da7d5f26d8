// The entry point of the QR module (see qr_detect.h).

#include "common/qrcode/qr_detect.h"

extern "C" __attribute__((visibility("default"))) const kestrova::QrFunctions* kestrova_qr_functions() {
  static constexpr kestrova::QrFunctions functions{&kestrova::detect_qr_payload};
  return &functions;
}
