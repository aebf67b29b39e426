// Registers the application's URL schemes on a web context. Main thread.
#pragma once

#include "app/app_context.h"
#include "runtime/task_runtime.h"
#include "shell/desktop/shell_internal.h"

#include <memory>
#include <string>

namespace quarnel::shell::desktop {

// "quarnel://localhost/…" answers from the context's asset table, pages with
// the content security policy header; "asset://localhost/ENCODED-PATH" answers
// with files of the asset scope (single byte ranges honoured). Both schemes are
// registered as secure and CORS-enabled. The handlers copy what they need of
// `context`, except the asset table's data, which must outlive `web_context`.
// File requests are answered from `runtime`'s workers.
void register_url_schemes(WebKitWebContext* web_context, const app::AppContext& context,
    std::shared_ptr<runtime::TaskRuntime> runtime);

// A long reply to a page call, kept for the page to read once at the URL
// this returns ("quarnel://localhost/__quarnel/reply/" and a random id): a
// text handed to the page's script as a string is widened to UTF-16 and
// copied on its way (a reply of 300 MB cost this process 800 MB more), one
// read this way is streamed from its one copy. Replies not read within a
// minute, and all but the newest few, are dropped. Main thread.
std::string keep_long_reply(std::shared_ptr<const std::string> text);

} // namespace quarnel::shell::desktop
