// The web view's two application-local schemes: "quarnel:" serves the embedded
// asset table (under the content security policy), "asset:" serves files of
// the asset scope.
#include "shell/desktop/url_schemes.h"

#include "app/asset_scope.h"
#include "app/asset_service.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/random_bytes.h"
#include "shell/desktop/main_thread.h"
#include "shell/desktop/shell_internal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>
#include <variant>

namespace quarnel::shell::desktop {

namespace {

// A range request is answered with at most this much; players ask again.
constexpr std::uint64_t max_range_bytes = 8u << 20;

// One scheme's settings, given to WebKit as the handler's user data and deleted by the destroy
// callback passed at registration. Each scheme fills only its own half, table and policy or scope
// and runtime, and its handler must not touch the other half.
struct SchemeConfig {
    app::AssetTable table;
    std::string policy;
    app::AssetScope scope;
    std::shared_ptr<runtime::TaskRuntime> runtime;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers that are not failures end here, for both schemes. The caller keeps its own reference to
// the stream and drops it after the call; length is the byte count announced to WebKit.
void finish_with_stream(WebKitURISchemeRequest* request, int status, const std::string& content_type,
    GInputStream* stream, std::int64_t length, const Headers& headers)
{
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // The response takes ownership of soup_headers, so they are not freed here. The response
    // itself still belongs to this function and is released below.
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_body(WebKitURISchemeRequest* request, int status, const std::string& content_type,
    std::string body, const Headers& headers)
{
    // The body moves to the heap before its data pointer is taken: a short string keeps its
    // characters inside the object, so a pointer into the parameter would dangle once this
    // returns. The free function deletes the holder when the last reference to the bytes goes.
    auto* holder = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        holder->data(), holder->size(),
        [](gpointer data) noexcept { delete static_cast<std::string*>(data); }, holder);
    auto length = static_cast<std::int64_t>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, so the body lives on until WebKit is done
    // with the stream.
    g_bytes_unref(bytes);
    finish_with_stream(request, status, content_type, stream, length, headers);
    g_object_unref(stream);
}

void finish_with_failure(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text)
{
    GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Only the host "localhost" belongs to the application's origins.
bool is_local_host(WebKitURISchemeRequest* request, std::string_view scheme)
{
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = fmt::format("{}://localhost", scheme);
    if (!uri.starts_with(prefix)) return false;
    uri.remove_prefix(prefix.size());
    // The prefix alone is not enough: "localhostile" also starts with "localhost". What is left
    // must be empty or start a path, query or fragment, so a longer host name or a port is
    // refused.
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

bool is_read_method(WebKitURISchemeRequest* request)
{
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request without a method counts as a read.
    return !method || std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
}

constexpr std::string_view reply_path = "/__quarnel/reply/";
// Applied in keep_long_reply, when the next reply is added.
constexpr auto reply_lifetime = std::chrono::minutes(1);
constexpr std::size_t kept_replies_limit = 16;

struct KeptReply {
    std::string id;
    std::shared_ptr<const std::string> text;
    std::chrono::steady_clock::time_point kept_at;
};

// Main thread only, as every scheme request and every reply is.
std::deque<KeptReply>& kept_replies()
{
    // Allocated once and never freed, so no destructor runs on it during static destruction at
    // exit.
    static auto* replies = new std::deque<KeptReply>;
    return *replies;
}

// Removes the reply as it hands it over, so a second request for the same id gets null. Ids are
// unique, so the first match is the only one.
std::shared_ptr<const std::string> take_reply(std::string_view id)
{
    auto& replies = kept_replies();
    for (auto it = replies.begin(); it != replies.end(); ++it) {
        if (it->id != id) continue;
        // The text is moved out first because erase destroys the entry and invalidates the
        // iterator.
        auto text = std::move(it->text);
        replies.erase(it);
        return text;
    }
    return nullptr;
}

void serve_kept_reply(WebKitURISchemeRequest* request, std::string_view id)
{
    auto text = take_reply(id);
    if (!text) {
        finish_with_failure(request, G_IO_ERROR_NOT_FOUND, "no such reply");
        return;
    }
    // The stream reads the kept text itself; it goes with the stream.
    auto* holder = new std::shared_ptr<const std::string>(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func((*holder)->data(), (*holder)->size(),
        [](gpointer data) noexcept { delete static_cast<std::shared_ptr<const std::string>*>(data); },
        holder);
    auto length = static_cast<std::int64_t>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish_with_stream(request, 200, "application/json; charset=utf-8", stream, length, {});
    g_object_unref(stream);
}

// Called from C code, hence noexcept: an exception ends the process here and does not unwind
// through WebKit's frames.
void serve_app_request(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    const auto& config = *static_cast<const SchemeConfig*>(data);
    if (!is_local_host(request, app::app_scheme) || !is_read_method(request)) {
        finish_with_failure(
            request, G_IO_ERROR_PERMISSION_DENIED, "not a request of the application's origin");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Checked before the asset table, so an asset whose path began with the reply prefix would
    // never be reached. The id is what follows the prefix, as keep_long_reply built it.
    if (path && std::string_view(path).starts_with(reply_path)) {
        serve_kept_reply(request, std::string_view(path).substr(reply_path.size()));
        return;
    }
    auto answer = app::serve_asset(config.table, path ? path : "/", config.policy);
    if (!answer) {
        log::warn(log_target, "{}", answer.error().text());
        finish_with_failure(request, G_IO_ERROR_NOT_FOUND, answer.error().text());
        return;
    }
    Headers headers;
    // The table's answer decides whether the policy applies; without one the header is left out
    // altogether.
    if (answer->content_security_policy)
        headers.emplace_back("Content-Security-Policy", *answer->content_security_policy);
    finish_with_body(request, 200, answer->content_type, std::move(answer->body), headers);
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

// "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX" of a file of `size`
// bytes; none when unsatisfiable. Only single ranges are served.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size)
{
    // An empty file has no byte to name, and size - 1 below would wrap around, so size 0 ends
    // here.
    if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
    header.remove_prefix(6);
    auto dash = header.find('-');
    if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        // Nineteen digits give at most 10^19 - 1, which fits in 64 bits (about 1.8 * 10^19), so
        // the sum below cannot overflow.
        if (digits.empty() || digits.size() > 19) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    };
    auto first = number(header.substr(0, dash));
    auto last = number(header.substr(dash + 1));
    ByteRange range;
    if (!first) {
        // The suffix form counts from the end: "bytes=-200" of 1000 bytes gives 800 to 999, and
        // "bytes=-5000" is cut to the whole file, 0 to 999. A suffix of zero bytes names nothing.
        if (!last || *last == 0) return std::nullopt;
        range.first = size - std::min(*last, size);
        range.last = size - 1;
    } else {
        if (*first >= size) return std::nullopt;
        range.first = *first;
        // An end past the file is pulled back to its last byte: "bytes=900-5000" of 1000 bytes
        // gives 900 to 999, as does "bytes=900-".
        range.last = last ? std::min(*last, size - 1) : size - 1;
        if (range.last < range.first) return std::nullopt;
    }
    // Both ends are inclusive, hence the - 1: "bytes=0-" of a 20 MiB file ends at 8388607, exactly
    // 8 MiB. The Content-Range header tells the player where the part stopped.
    range.last = std::min(range.last, range.first + max_range_bytes - 1);
    return range;
}

// What the worker prepared for the main thread to answer with.
struct FileAnswer {
    int status = 200;
    std::string content_type;
    Headers headers;
    // The whole file to stream, or the bytes of a range already read.
    std::variant<core::UniqueFd, std::string> content;
    // Used when content is a descriptor; a body held as a string is measured by finish_with_body.
    std::uint64_t length = 0;
};

// Runs on a worker and must not touch the WebKit request. The file is opened once, through the
// scope check, and the type probe, the range read and the stream all use that descriptor, so they
// see the same file even if the path is replaced meanwhile.
Result<FileAnswer> prepare_file_answer(
    const app::AssetScope& scope, const std::filesystem::path& path, const std::optional<std::string>& range)
{
    auto file = QZ_TRY(app::open_scoped_file(scope, path));
    char head[16] = {};
    // A failed read leaves an empty head, and the type is then chosen without content. The read
    // must leave the descriptor's position alone, since a whole-file stream starts from there.
    std::size_t got = platform::read_at(file.fd.get(), std::span(head), 0).value_or(0);
    FileAnswer answer;
    answer.content_type = app::content_type_for(
        core::path_to_utf8_lossy(file.canonical_path.filename()), std::string_view(head, got));
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    if (!range) {
        answer.length = file.size;
        answer.content = std::move(file.fd);
        return answer;
    }
    auto bytes = parse_range(*range, file.size);
    if (!bytes) {
        // An unsatisfiable range is still an answer, not a failure: status 416, an empty body and
        // the real size, from which the client can form a valid range.
        answer.status = 416;
        answer.headers.emplace_back("Content-Range", fmt::format("bytes */{}", file.size));
        answer.content = std::string();
        return answer;
    }
    // The parser's cap bounds this buffer at 8 MiB.
    std::string data(static_cast<std::size_t>(bytes->last - bytes->first + 1), '\0');
    std::size_t filled = 0;
    // One read may return fewer bytes than asked, so reading goes on from where the last one
    // ended. An error or the end of a file that has shrunk stops the loop.
    while (filled < data.size()) {
        auto n = platform::read_at(
            file.fd.get(), std::span(data.data() + filled, data.size() - filled), bytes->first + filled);
        if (!n || *n == 0) break;
        filled += *n;
    }
    // A partial buffer would contradict the Content-Range header, so the request fails as a whole.
    if (filled != data.size())
        return fail(fmt::format("asset file {} could not be read", core::path_to_utf8_lossy(path)));
    answer.status = 206;
    answer.headers.emplace_back(
        "Content-Range", fmt::format("bytes {}-{}/{}", bytes->first, bytes->last, file.size));
    answer.length = filled;
    answer.content = std::move(data);
    return answer;
}

void serve_scoped_file(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    const auto& config = *static_cast<const SchemeConfig*>(data);
    if (!is_local_host(request, app::asset_scheme) || !is_read_method(request)) {
        finish_with_failure(
            request, G_IO_ERROR_PERMISSION_DENIED, "not a request of the asset scheme's origin");
        return;
    }
    auto path = app::asset_url_to_path(webkit_uri_scheme_request_get_path(request));
    if (!path) {
        finish_with_failure(request, G_IO_ERROR_INVALID_ARGUMENT, "not a file path");
        return;
    }
    std::optional<std::string> range;
    // The value is copied into a string because the worker reads it after this handler has
    // returned.
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;

    // The scope check resolves links and opens the file: file-system work that
    // does not belong on the window's thread.
    g_object_ref(request);
    // The reference just taken keeps the request alive after this handler returns; the main-thread
    // task below drops it once the answer is given. The worker gets its own copies of scope, path
    // and range.
    config.runtime->spawn([request, scope = config.scope, path = std::move(*path), range = std::move(range)] {
        // Held through a shared pointer because a lambda's captures are const: the task can still
        // release the descriptor or move the body out of the answer it points to.
        auto prepared = std::make_shared<Result<FileAnswer>>(prepare_file_answer(scope, path, range));
        post_to_main_thread([request, prepared] {
            if (!*prepared) {
                log::info(log_target, "refused an asset request: {}", prepared->error().text());
                finish_with_failure(request, G_IO_ERROR_PERMISSION_DENIED, prepared->error().text());
            } else if (auto* fd = std::get_if<core::UniqueFd>(&(*prepared)->content)) {
                // The descriptor changes owner: release() stops UniqueFd from closing it, and TRUE
                // makes the stream close it. Without the release it would be closed twice.
                GInputStream* stream = g_unix_input_stream_new(fd->release(), TRUE);
                finish_with_stream(request, (*prepared)->status, (*prepared)->content_type, stream,
                    static_cast<std::int64_t>((*prepared)->length), (*prepared)->headers);
                g_object_unref(stream);
            } else {
                finish_with_body(request, (*prepared)->status, (*prepared)->content_type,
                    std::move(std::get<std::string>((*prepared)->content)), (*prepared)->headers);
            }
            g_object_unref(request);
        });
    });
}

} // namespace

void register_url_schemes(WebKitWebContext* web_context, const app::AppContext& context,
    std::shared_ptr<runtime::TaskRuntime> runtime)
{
    // Scope and runtime stay empty, as serve_app_request answers on the spot and uses neither.
    auto* app = new SchemeConfig { context.assets, context.config.security.content_security_policy, {}, {} };
    webkit_web_context_register_uri_scheme(web_context, std::string(app::app_scheme).c_str(),
        &serve_app_request, app, [](gpointer data) noexcept { delete static_cast<SchemeConfig*>(data); });
    auto* assets = new SchemeConfig { {}, {}, context.config.security.asset_scope, std::move(runtime) };
    webkit_web_context_register_uri_scheme(web_context, std::string(app::asset_scheme).c_str(),
        &serve_scoped_file, assets, [](gpointer data) noexcept { delete static_cast<SchemeConfig*>(data); });

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (auto scheme : { app::app_scheme, app::asset_scheme }) {
        std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        // WebKitGTK refuses module scripts and other CORS-mode loads of a
        // custom scheme's top-level page unless the scheme is CORS-enabled.
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
}

std::string keep_long_reply(std::shared_ptr<const std::string> text)
{
    unsigned char random[16] = {};
    // Without the system's random bytes the id is not secret; the page is
    // still the only reader of its origin.
    (void)platform::fill_random(random);
    static std::uint64_t counter = 0;
    // The counter keeps ids distinct whatever the random bytes are. The first id is "1-" followed
    // by 32 hexadecimal digits, two for each byte.
    std::string id = fmt::format("{}-", ++counter);
    for (unsigned char b : random)
        id += fmt::format("{:02x}", b);
    auto& replies = kept_replies();
    auto now = std::chrono::steady_clock::now();
    // Entries are added at the back with a steady clock, so the front is the oldest and the loop
    // may stop at the first one young enough. With 16 fresh replies held, one is dropped, and the
    // new one brings the count back to 16.
    while (!replies.empty()
        && (replies.size() >= kept_replies_limit || now - replies.front().kept_at > reply_lifetime))
        replies.pop_front();
    // The id is copied, not moved, since the URL below still needs it.
    replies.push_back({ id, std::move(text), now });
    return fmt::format("{}://localhost{}{}", app::app_scheme, reply_path, id);
}

} // namespace quarnel::shell::desktop
