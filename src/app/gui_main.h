#pragma once

namespace kestrova {

// The GUI role: single-instance check, then the application with its daemon child. Returns the process
// exit code.
int run_gui(int& argc, char** argv);

}  // namespace kestrova
