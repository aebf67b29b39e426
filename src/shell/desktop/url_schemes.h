// Registers the application's URL schemes on a web context. Main thread.
#pragma once

#include "app/app_context.h"
#include "runtime/task_runtime.h"
#include "shell/desktop/shell_internal.h"

namespace quarnel::shell::desktop {

// "quarnel://localhost/…" answers from the context's asset table, pages with
// the content security policy header; "asset://localhost/ENCODED-PATH" answers
// with files of the asset scope (single byte ranges honoured). Both schemes are
// registered as secure and CORS-enabled. The handlers copy what they need of
// `context`, except the asset table's data, which must outlive `web_context`.
// File requests are answered from `runtime`'s workers.
void register_url_schemes(WebKitWebContext* web_context, const app::AppContext& context,
    std::shared_ptr<runtime::TaskRuntime> runtime);

} // namespace quarnel::shell::desktop
