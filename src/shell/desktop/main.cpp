// The application's entry point: the process's life is run(), around the
// desktop shell's window.
#include "app/startup.h"
#include "shell/desktop/desktop_shell.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    quarnel::shell::desktop::DesktopShell shell(std::vector<std::string>(argv, argv + argc));
    quarnel::app::run(shell);
}
