// The role switch: "--daemon" as the first argument makes this process the capture daemon; anything
// else makes it the GUI application.

#include <cstring>

#include "app/gui_main.h"
#include "daemon_role.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--daemon") == 0) return kestrova::run_daemon_role(argc, argv);
  return kestrova::run_gui(argc, argv);
}
