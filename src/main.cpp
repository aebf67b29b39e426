// The application's entry point: the window, the page and the command bridge.
#include "app_config/app_context.h"
#include "lib/dispatcher.h"
#include "platform/shell/shell.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace quarnel;

int main(int argc, char** argv) {
    if (!platform::shell::initialize_toolkit()) {
        std::fputs("quarnel: cannot open a display for the window\n", stderr);
        return 1;
    }
    // FIXME: start-up (the panic hook, the scratch sweep, the logging set-up,
    // the context built on its own 8 MiB thread, the device watcher as the
    // setup hook and the exit clean-up) takes over here once it is built; the
    // shell's options below are where it hooks in.
    auto context = app_config::build_app_context(app_config::embedded_asset_table());
    platform::shell::ShellOptions options;
    options.invoke_handler = &invoke_handler;
    options.argv.assign(argv, argv + argc);
    return platform::shell::run_shell(context, std::move(options));
}
