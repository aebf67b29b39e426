/*
 * Starts the media server and widens the context's content security policy so that the page may
 * load media from it. The policy is edited as plain text, by a helper that touches no shared
 * state.
 */
#include "app/media_access.h"

#include "runtime/scratch_area.h"

#include <fmt/format.h>

namespace quarnel::app {

std::string policy_with_media_origin(std::string_view policy, std::string_view origin)
{
    std::string out(policy);
    constexpr std::string_view directive = "media-src";
    for (std::size_t at = out.find(directive); at != std::string::npos; at = out.find(directive, at + 1)) {
        // The name must stand as a whole word, so a longer token that merely contains it is passed
        // over.
        bool starts = at == 0 || out[at - 1] == ' ' || out[at - 1] == ';';
        bool ends = at + directive.size() < out.size() && out[at + directive.size()] == ' ';
        if (!starts || !ends) continue;
        auto end = out.find(';', at);
        if (end == std::string::npos) end = out.size();
        out.insert(end, fmt::format(" {}", origin));
        return out;
    }
    // With no directive to extend, "default-src 'self'" becomes "default-src 'self'; media-src
    // ORIGIN;", while an empty policy gets no leading separator.
    if (!out.empty() && out.back() != ';') out += ';';
    if (!out.empty()) out += ' ';
    return out + fmt::format("media-src {};", origin);
}

Result<std::shared_ptr<platform::MediaServer>> start_media_access(AppContext& context)
{
    auto scratch = QZ_TRY(runtime::scratch_root());
    std::shared_ptr<platform::MediaServer> server = QZ_TRY(platform::MediaServer::start());
    // The policy changes only after this succeeds, so a failure leaves it as it was.
    QZ_TRY_VOID(server->admit_root(scratch));
    auto& policy = context.config.security.content_security_policy;
    policy = policy_with_media_origin(policy, server->origin());
    return server;
}

} // namespace quarnel::app
