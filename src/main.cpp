// The application's entry point: the process's life is run().
//
// FIXME: the desktop shell (the window with the page) takes the place of the
// headless shell here; until then start-up and clean-up run around an event
// loop that only says so.
#include "lib/headless_application.h"
#include "lib/headless_shell.h"
#include "lib/startup.h"

#include <cstdio>

int main() {
    using namespace quarnel;
    HeadlessShell shell(std::make_shared<HeadlessApplication>(), ConsoleTarget::StandardOutput, [](HeadlessShell&) {
        std::puts("Quarnel: the application window is not built yet; use quarnel-invoke to run commands.");
        return 0;
    });
    run(shell);
}
