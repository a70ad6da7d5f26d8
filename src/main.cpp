// The role switch: "--daemon" as the first argument makes this process the capture daemon,
// "--recover-recordings" the application's start-up helper that makes left recordings whole; anything
// else makes it the GUI application.

#include <cstring>

#include "app/gui_main.h"
#include "daemon_role.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--daemon") == 0)
    return kestrova::run_daemon_role(argc, argv, "kestrova_daemon_main");
  if (argc > 1 && std::strcmp(argv[1], "--recover-recordings") == 0)
    return kestrova::run_daemon_role(argc, argv, "kestrova_recover_recordings_main");
  return kestrova::run_gui(argc, argv);
}
