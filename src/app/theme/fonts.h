#pragma once
// The Geist faces built into the program (Geist Regular, Medium, SemiBold, Bold; Geist Mono Regular,
// Medium; SIL Open Font License 1.1), registered with Qt's font database at start-up.

#include <expected>
#include <string>

namespace kestrova {

// Main thread, after the Qt application exists. The error names the faces that could not be added;
// the others stay registered.
[[nodiscard]] std::expected<void, std::string> register_embedded_fonts();

}  // namespace kestrova
