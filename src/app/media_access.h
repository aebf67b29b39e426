// The shells' media server: started once per run, serving the scratch area
// (decrypted backup files) and, as the page opens them, backup folders; its
// origin is the one http origin the content security policy admits for media.
#pragma once

#include "app/app_context.h"
#include "core/result.h"
#include "platform/media_server.h"

#include <memory>
#include <string>
#include <string_view>

namespace quarnel::app {

// The policy with `origin` added to its media-src directive (a directive
// "media-src ORIGIN;" appended when it has none); nothing else changes.
std::string policy_with_media_origin(std::string_view policy, std::string_view origin);

// Starts the media server, serves the scratch root through it and puts its
// origin into the context's policy; the shell hands the server to the
// application's services. Fails with
// the server's or the scratch root's text; the shell then runs without video.
Result<std::shared_ptr<platform::MediaServer>> start_media_access(AppContext& context);

} // namespace quarnel::app
