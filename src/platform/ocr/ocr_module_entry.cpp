// The entry point of the OCR module (see tesseract_engine.h).

#include "platform/ocr/tesseract_engine.h"

extern "C" __attribute__((visibility("default"))) const kestrova::platform::OcrFunctions*
kestrova_ocr_functions() {
  using namespace kestrova::platform;
  static constexpr OcrFunctions functions{&create_tesseract_backend, &tesseract_languages};
  return &functions;
}
