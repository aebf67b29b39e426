/*
 * Fetches one https URL with libcurl and turns the outcome into either a reply or an error in this
 * client's own wording. The URL is parsed first, then a single blocking transfer runs and calls
 * back for header lines and body chunks. Both callbacks share one Transfer: the header side
 * decides through ReplyHead whether a body is wanted, and the body side obeys that decision. A
 * callback stops the transfer by returning 0, after noting why, and that note is consulted before
 * libcurl's own result code.
 */
#include "housekeeping/update/https_get.h"

#include "core/ascii_text.h"
#include "core/handles.h"

#include <charconv>
#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace quarnel::housekeeping::update {

namespace {

// A sixth redirect makes libcurl give up with CURLE_TOO_MANY_REDIRECTS, which failure_text words
// as "too many redirects".
constexpr long max_redirects = 5;
constexpr std::string_view too_slow = "the update server took too long to answer";
constexpr std::string_view too_large = "the reply of the update server is too large";
constexpr std::string_view not_http = "the reply of the update server is not valid HTTP";

using CurlHandle = std::unique_ptr<CURL, core::CFree<curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, core::CFree<curl_slist_free_all>>;

std::string_view trimmed(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A Location with a scheme of its own (relative ones stay on https).
bool has_scheme(std::string_view location)
{
    auto colon = location.find(':');
    if (colon == std::string_view::npos || colon == 0 || !core::is_ascii_alpha(location[0])) return false;
    for (char c : location.substr(0, colon))
        if (!core::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// What the callbacks learn of the reply being read, and why one of them
// stopped the transfer.
struct Transfer {
    CURL* curl = nullptr;
    // These references borrow the arguments of https_get, so a Transfer must not outlive that
    // call.
    const HttpsOptions& options;
    const BodyStart& start;
    const BodySink& sink;
    HttpsReply reply;
    ReplyHead head;
    // The final reply's body was not wanted and its reading was cut short.
    bool dropped = false;
    std::uint64_t received = 0;
    std::optional<CommandError> failure;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    auto read = t.head.read_line(line);
    if (!read) {
        t.failure = read.error();
        // Any count other than the number of bytes offered makes libcurl abort. The recorded
        // failure tells https_get the real cause, which the resulting write error would hide.
        return 0;
    }
    // Until the blank line arrives the head is incomplete and can't be judged.
    if (!t.head.ended()) return line.size();
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    auto judged = t.head.judge(status, t.options);
    if (!judged) {
        t.failure = judged.error();
        return 0;
    }
    if (*judged == ReplyHead::Verdict::ReadBody) {
        t.reply.status = static_cast<int>(status);
        t.reply.content_length = t.head.content_length();
        if (t.start) t.start(t.head.content_length());
    } else if (status >= 200) {
        // A redirect that is about to be followed passes here too; the head of the next final
        // reply overwrites these values.
        t.reply.status = static_cast<int>(status);
        t.reply.content_length = t.head.content_length();
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::string_view chunk(data, size * count);
    if (!t.head.wants_body()) {
        // Aborting saves downloading an unwanted body. libcurl then reports a write error, which
        // https_get accepts as success because of this flag.
        t.dropped = true;
        return 0;
    }
    // Counted here too: a chunked or unannounced body has no length up front.
    t.received += chunk.size();
    // A body of exactly the limit passes: with 1,048,576 allowed, byte 1,048,577 fails. The check
    // comes before delivery, so the chunk that crosses the limit reaches neither the sink nor the
    // reply.
    if (t.received > t.options.max_body_bytes) {
        t.failure = CommandError(std::string(too_large));
        return 0;
    }
    if (t.sink) {
        if (auto taken = t.sink(chunk); !taken) {
            t.failure = taken.error();
            return 0;
        }
    } else {
        t.reply.body.append(chunk);
    }
    return chunk.size();
}

// The failure of a transfer libcurl ended, in this client's words; `reason`
// is libcurl's own account of it.
CommandError failure_text(CURLcode code, const std::string& host, std::string_view reason)
{
    // Known causes get fixed wording; only connection, TLS and unlisted failures carry libcurl's
    // own account.
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return CommandError(std::string(too_slow));
    case CURLE_FILESIZE_EXCEEDED:
        return CommandError(std::string(too_large));
    case CURLE_TOO_MANY_REDIRECTS:
        return CommandError("too many redirects");
    case CURLE_PARTIAL_FILE:
        return CommandError("the update server closed the connection early");
    case CURLE_GOT_NOTHING:
    case CURLE_UNSUPPORTED_PROTOCOL: // an answer without a status line (HTTP/0.9)
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return CommandError(std::string(not_http));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
        return CommandError(fmt::format("could not connect to {}: {}", host, reason));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ENGINE_INITFAILED:
        return CommandError(fmt::format("TLS handshake with {} failed: {}", host, reason));
    default:
        return CommandError(std::string(reason));
    }
}

} // namespace

Result<void> ReplyHead::read_line(std::string_view line)
{
    // A status line starts over with a fresh object, so the size count, Location and length of a
    // redirect don't carry into the reply that follows it.
    if (line.starts_with("HTTP/")) *this = ReplyHead();
    m_bytes += line.size();
    if (m_bytes > max_header_bytes) return fail(std::string(too_large));
    if (trimmed(line).empty()) {
        m_ended = true;
        return {};
    }
    m_ended = false;
    auto colon = line.find(':');
    // The status line normally ends up here, as do other lines without a colon; they count towards
    // the size but are otherwise ignored.
    if (colon == std::string_view::npos) return {};
    auto name = core::ascii_lower(line.substr(0, colon));
    auto value = trimmed(line.substr(colon + 1));
    if (name == "content-length") {
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The number must fill the whole value, so "12, 12", "-1", an empty value and one too big
        // for 64 bits are all bad. The fault is only noted here, and judge reports it once the
        // head is complete.
        if (ec != std::errc() || end != value.data() + value.size() || value.empty())
            m_bad_length = true;
        else
            m_content_length = length;
    } else if (name == "location") {
        m_location = std::string(value.substr(0, max_header_bytes));
    }
    return {};
}

Result<ReplyHead::Verdict> ReplyHead::judge(long status, const HttpsOptions& options)
{
    // Comes before the length check, so a malformed length in an interim reply is not held against
    // the transfer.
    if (status < 200) return Verdict::Next; // an interim reply; the real head follows
    if (m_bad_length) return fail(std::string(not_http));
    // A 3xx without a Location, such as a 304, is not followed and falls through to the final
    // replies whose body is dropped.
    if (status >= 300 && status < 400 && !m_location.empty()) {
        // libcurl follows it (https only); a target elsewhere is refused in our words.
        if (has_scheme(m_location)) QZ_TRY(parse_https_url(m_location));
        return Verdict::Next;
    }
    // Only a success has a body worth reading; a 204 has none.
    if (status >= 300 || status == 204) return Verdict::DropBody;
    // Refuses an oversized body before any of it is read. Without an announced length, the running
    // count in on_body has to catch it.
    if (m_content_length && *m_content_length > options.max_body_bytes) return fail(std::string(too_large));
    m_wanted = true;
    return Verdict::ReadBody;
}

Result<HttpsUrl> parse_https_url(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || core::ascii_lower(url.substr(0, scheme.size())) != scheme)
        return fail(fmt::format("the URL {} is not an https URL", url));
    auto invalid = [&] { return fail(fmt::format("the URL {} is not valid", url)); };
    auto rest = url.substr(scheme.size());
    // Refuses spaces, control characters and DEL. The cast is needed where char is signed: bytes
    // from 0x80 up would be negative there and wrongly count as control characters.
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return invalid();
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    auto target = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // The fragment is cut off, since it is not part of what is requested from a server.
    if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    // An "@" would mean user information in front of the host, which this client doesn't accept.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return invalid();
    HttpsUrl out;
    std::string_view port;
    // An IPv6 address has colons of its own, so its brackets are matched before a port is looked
    // for. "[::1]:8443" gives host "::1" and port 8443.
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return invalid();
        out.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return invalid();
            port = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (out.host.empty()) return invalid();
    // The second test catches "host:", whose empty port would otherwise silently become 443.
    if (!port.empty() || authority.back() == ':') {
        unsigned value = 0;
        // Parsed into a wider type than the port field, so that 65536 is seen as out of range
        // instead of wrapping to 0.
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0
            || value > 65535)
            return invalid();
        out.port = static_cast<std::uint16_t>(value);
    }
    out.target = target.empty() ? std::string("/")
        : target.front() == '?' ? "/" + std::string(target)
                                : std::string(target);
    return out;
}

Result<HttpsReply> https_get(
    std::string_view url, const HttpsOptions& options, const BodyStart& start, const BodySink& sink)
{
    // Rejects a bad URL before libcurl is involved, and supplies the host name for later error
    // messages.
    auto first = QZ_TRY(parse_https_url(url));
    static std::once_flag initialised;
    // Global setup must happen once per process, and several threads may arrive here together.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle handle(curl_easy_init());
    if (!handle) return fail(fmt::format("could not connect to {}: libcurl could not start", first.host));
    CURL* curl = handle.get();

    // A string_view need not end in a null byte, which libcurl expects of the URL.
    std::string address(url);
    std::string agent = options.user_agent;
    // libcurl keeps only a pointer to this list, so it must live until the transfer is over.
    HeaderList headers;
    if (!options.accept.empty())
        headers.reset(curl_slist_append(nullptr, fmt::format("Accept: {}", options.accept).c_str()));
    char reason[CURL_ERROR_SIZE] = {};
    Transfer transfer { curl, options, start, sink, {}, {}, false, 0, {} };
    auto timeout = static_cast<long>(options.timeout.count());
    // A refused option would leave the transfer less guarded than it reads.
    CURLcode refused = CURLE_OK;
    // Keeps the first refusal and ignores later results, so the message names the option error
    // that came first.
    auto set = [&](CURLcode code) {
        if (refused == CURLE_OK) refused = code;
    };

    set(curl_easy_setopt(curl, CURLOPT_URL, address.c_str()));
    // https only, for the first request and every redirect.
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects));
    // One deadline for the whole exchange: name resolution (libcurl's
    // threaded resolver), connection, TLS, redirects and the body.
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (options.ca_file) set(curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str()));
    set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes)));
    set(curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str()));
    if (headers) set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason));
    // A proxy's answer to CONNECT is not the server's reply.
    set(curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    // Proxies come from https_proxy, all_proxy and no_proxy, as libcurl reads them.
    if (refused != CURLE_OK)
        return fail(fmt::format("could not connect to {}: {}", first.host, curl_easy_strerror(refused)));

    CURLcode code = curl_easy_perform(curl);
    // Checked before the result code, because a callback that stopped the transfer leaves only a
    // generic write error there.
    if (transfer.failure) return fail(std::move(*transfer.failure));
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.dropped)) return std::move(transfer.reply);

    // The host of the request that failed, which a redirect may have changed.
    std::string host = first.host;
    char* effective = nullptr;
    // The returned pointer belongs to the handle, so the host is copied out while the handle is
    // alive. If the address is missing or doesn't parse, the original host stays.
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        if (auto last = parse_https_url(effective)) host = last->host;
    // libcurl doesn't fill the buffer for every error, so an empty one falls back to the generic
    // text for the code.
    std::string_view said = reason[0] != '\0' ? std::string_view(reason) : curl_easy_strerror(code);
    return fail(failure_text(code, host, trimmed(said)));
}

} // namespace quarnel::housekeeping::update
