// The thread of the window: the one thread that may touch GTK and WebKit.
// Other threads hand work to it here.
#pragma once

#include <chrono>
#include <functional>

namespace quarnel::shell::desktop {

// Runs `task` on the main thread, always later (never inside this call), in
// the order of posting. Any thread. Tasks posted after the event loop has
// ended never run; what they hold is released at exit.
void post_to_main_thread(std::function<void()> task);

// True on the thread that initialised the toolkit.
bool is_main_thread();

// Main thread, outside a running event loop (tests and start-up): runs the
// loop's iterations until `done` holds or `limit` passes; true when done.
bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace quarnel::shell::desktop
