// The desktop shell's entry points: initialise the toolkit, then run the
// window's event loop until the window closes or the page asks for an exit or
// a restart.
#pragma once

#include "app_config/app_context.h"
#include "platform/shell/shell_window.h"

namespace quarnel::platform::shell {

// Initialises GTK on the calling thread, which becomes the main thread. False
// when there is no display to open. Call once, before any other shell function.
bool initialize_toolkit();

// Main thread: creates the window "main" from the context, runs the setup
// hook, runs the event loop, then the exit clean-up (`on_exit`). For a restart
// it then executes the program again with `argv` and does not return (unless
// that fails). Returns the exit status: 0, the page's exit code, or 1 when the
// window could not be created.
int run_shell(const app_config::AppContext& context, ShellOptions options);

} // namespace quarnel::platform::shell
