/*
 * Makes an asynchronous command synchronous: the responder's callback fills a promise, and the
 * caller blocks on its future until that happens.
 */
#include "commands/invoke.h"

#include "commands/dispatcher.h"

#include <future>

namespace quarnel::commands {

CommandAnswer invoke_and_wait(
    const CommandApplicationHandle& app, std::string_view name, CommandPayload payload)
{
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<CommandResponder>(
        std::string(name), [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
    CommandRequest request { std::string(name), std::move(payload), app, responder };
    // An unknown name must return here: nothing would fill the promise, and get() would wait
    // forever.
    if (!dispatch_command(std::move(request))) return { false, command_not_found_text(name) };
    return future.get();
}

} // namespace quarnel::commands
