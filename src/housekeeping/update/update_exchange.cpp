/*
 * Asks the configured endpoints for an offer, compares its version with the running one and, in a
 * separate call, downloads, verifies and unpacks it. The UpdateOffer from check_for_update is what
 * download_and_install takes, and the latter checks version, key, signature and URL itself before
 * fetching. Downloaded chunks go into a temporary file, which must pass verify_file before it gets
 * its final name and before tar sees it. The order of those steps is what keeps unverified data
 * from being unpacked.
 */
#include "housekeeping/update/update_exchange.h"

#include "core/ascii_text.h"
#include "core/log.h"
#include "housekeeping/update/minisign.h"
#include "platform/files/paths.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/sys_error.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <tuple>

namespace quarnel::housekeeping::update {

namespace {

constexpr std::string_view log_target = "quarnel_lib::updater";
constexpr std::string_view placeholder = "{{current_version}}";
constexpr std::chrono::seconds unpack_limit { 300 };

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre; // empty for a release
};

bool is_identifier_char(char c)
{
    return core::is_ascii_alnum(c) || c == '-';
}

// Splits "v1.2.3-beta.1+7" into 1, 2, 3 and the pre-release identifiers "beta" and "1". The build
// part after '+' is neither checked nor kept, so it has no effect on ordering.
Result<SemVer> parse_semver(std::string_view text)
{
    auto invalid = [&] { return fail(fmt::format("the version {} is not a semantic version", text)); };
    std::string_view rest = text;
    if (rest.starts_with('v') || rest.starts_with('V')) rest.remove_prefix(1);
    // The build part is cut first because it may hold a dash: in "1.0.0+a-b" the search below
    // would otherwise find a pre-release "b".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) rest = rest.substr(0, plus);
    std::string_view pre;
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre.empty()) return invalid();
    }
    SemVer version;
    std::uint64_t* parts[] = { &version.major, &version.minor, &version.patch };
    for (int i = 0; i < 3; ++i) {
        auto end = i < 2 ? rest.find('.') : rest.size();
        if (end == std::string_view::npos || end == 0) return invalid();
        auto digits = rest.substr(0, end);
        auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
        // The error code catches text without leading digits and values beyond 64 bits; the stop
        // position catches leftovers, as in "3x".
        if (ec != std::errc() || stop != digits.data() + digits.size()) return invalid();
        rest.remove_prefix(i < 2 ? end + 1 : end);
    }
    while (!pre.empty()) {
        auto end = pre.find('.');
        auto identifier = pre.substr(0, end);
        if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            return invalid();
        version.pre.emplace_back(identifier);
        if (end == std::string_view::npos) break;
        pre.remove_prefix(end + 1);
        // After a trailing dot, as in "beta.", the loop would simply end and accept the version as
        // "beta".
        if (pre.empty()) return invalid();
    }
    return version;
}

bool is_numeric(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -1, 0, 1 as semantic versioning orders them.
int compare(const SemVer& a, const SemVer& b)
{
    auto three = [](const SemVer& v) { return std::tuple(v.major, v.minor, v.patch); };
    if (three(a) != three(b)) return three(a) < three(b) ? -1 : 1;
    // With equal numbers a release ranks above its pre-releases, so 1.2.9 beats 1.2.9-beta, and
    // two releases are equal.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        if (x == y) continue;
        bool nx = is_numeric(x), ny = is_numeric(y);
        // Numbers are compared as digit strings, so long ones cannot overflow: "9" is below "10"
        // by length, "19" below "21" by text.
        if (nx && ny) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
        // A numeric identifier ranks below one with letters: "1" comes before "beta".
        if (nx != ny) return nx ? -1 : 1;
        return x < y ? -1 : 1;
    }
    // When all shared identifiers match, the longer list is newer: "beta" is below "beta.1".
    return a.pre.size() == b.pre.size() ? 0 : a.pre.size() < b.pre.size() ? -1 : 1;
}

std::string endpoint_url(std::string_view endpoint, std::string_view version)
{
    std::string out(endpoint);
    // The search resumes after the inserted version, so inserted text is never scanned again and
    // the loop ends.
    for (auto at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + version.size()))
        out.replace(at, placeholder.size(), version);
    return out;
}

// A missing field, a null and a value of another type all give none; the caller decides which
// fields are required.
std::optional<std::string> text_field(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Result<void> refuse_insecure(std::string_view url)
{
    if (!parse_https_url(url))
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
    return {};
}

} // namespace

std::string UpdaterOptions::default_platform()
{
    // The result is looked up as a key of the reply's "platforms" object, for example
    // "linux-x86_64", which is also the fallback when the machine name is empty.
    std::string machine = platform::machine_name();
    return "linux-" + (machine.empty() ? std::string("x86_64") : machine);
}

Json to_json(const UpdateOffer& offer)
{
    Json out = Json::object();
    out["version"] = offer.version;
    out["currentVersion"] = offer.current_version;
    out["body"] = offer.notes ? Json(*offer.notes) : Json(nullptr);
    out["date"] = offer.pub_date ? Json(*offer.pub_date) : Json(nullptr);
    return out;
}

Result<bool> is_newer_version(std::string_view candidate, std::string_view current)
{
    auto a = QZ_TRY(parse_semver(candidate));
    auto b = QZ_TRY(parse_semver(current));
    return compare(a, b) > 0;
}

Result<UpdateOffer> parse_update_reply(std::string_view body, const UpdaterOptions& options)
{
    // The false argument turns parse exceptions off; malformed text comes back as a discarded
    // value instead.
    auto reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return fail("the updater response is not a JSON object");
    UpdateOffer offer;
    offer.current_version = options.current_version;
    auto version = text_field(reply, "version");
    if (!version) return fail("the `version` field was not set on the updater response");
    offer.version = *version;
    offer.notes = text_field(reply, "notes");
    offer.pub_date = text_field(reply, "pub_date");
    const Json* entry = &reply;
    // With a "platforms" object, url and signature come from this build's entry and there is no
    // falling back to the top level. Without one, the reply itself is the entry. Version, notes
    // and date are read from the top level either way.
    if (auto platforms = reply.find("platforms"); platforms != reply.end() && platforms->is_object()) {
        auto mine = platforms->find(options.platform);
        if (mine == platforms->end() || !mine->is_object())
            return fail(
                fmt::format("the platform `{}` was not found on the updater response", options.platform));
        entry = &*mine;
    }
    auto url = text_field(*entry, "url");
    if (!url) return fail("the `url` field was not set on the updater response");
    auto signature = text_field(*entry, "signature");
    if (!signature) return fail("the `signature` field was not set on the updater response");
    offer.url = *url;
    offer.signature = *signature;
    return offer;
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterOptions& options)
{
    if (options.endpoints.empty()) return fail("no update endpoint is configured");
    // All endpoints are checked before the first request, so one insecure entry fails the check
    // even if an earlier endpoint would have answered.
    for (const auto& endpoint : options.endpoints)
        QZ_TRY_VOID(refuse_insecure(endpoint));
    // The parsed key is dropped; only its validity matters here.
    QZ_TRY(parse_public_key(options.pubkey));
    HttpsOptions https { options.ca_file, options.check_timeout, options.max_check_bytes,
        "application/json" };
    https.user_agent = fmt::format("Quarnel/{}", options.current_version);
    std::optional<CommandError> last_error;
    // Only a failed transfer moves on to the next endpoint. Once a server answers, its reply
    // settles the check, even when it is an error status or cannot be parsed.
    for (const auto& endpoint : options.endpoints) {
        auto reply = https_get(endpoint_url(endpoint, options.current_version), https);
        if (!reply) {
            log::warn(log_target, "update endpoint failed: {}", reply.error().text());
            last_error = reply.error();
            continue;
        }
        if (reply->status == 204) return std::optional<UpdateOffer>();
        if (reply->status < 200 || reply->status >= 300)
            return fail("update endpoint did not respond with a successful status code");
        auto offer = QZ_TRY(parse_update_reply(reply->body, options));
        bool newer = QZ_TRY(is_newer_version(offer.version, options.current_version));
        // With allow_downgrades set, an equal or older version is offered as well.
        if (!newer && !options.allow_downgrades) return std::optional<UpdateOffer>();
        return std::optional<UpdateOffer>(std::move(offer));
    }
    // Reached only when every endpoint failed. The list is not empty and each failure stores its
    // error, so last_error holds a value.
    return fail(std::move(*last_error));
}

Result<std::filesystem::path> download_and_install(const UpdateOffer& offer, const UpdaterOptions& options,
    const std::filesystem::path& update_root, const DownloadEvents& events)
{
    // Everything the offer names is checked before a byte is fetched.
    QZ_TRY(parse_semver(offer.version));
    auto key = QZ_TRY(parse_public_key(options.pubkey));
    auto signature = QZ_TRY(parse_signature(offer.signature));
    auto url = parse_https_url(offer.url);
    if (!url) return fail(fmt::format("the update download failed: {}", url.error().text()));
    if (auto made = platform::make_folders(update_root); !made)
        return platform::fail_plain(made.error(), "the update download failed: ");

    // The version text comes from the endpoint; only [A-Za-z0-9.+-] reaches a file name.
    std::string name;
    // The semantic version check ignores what follows '+', so other characters can still arrive
    // there: "1.2.3+a/b" becomes "1.2.3+a_b" and cannot add a path separator.
    for (char c : offer.version)
        name += core::is_ascii_alnum(c) || c == '.' || c == '-' || c == '+' ? c : '_';
    // One stamp, in whole seconds, is shared by the archive's name and the folder it is unpacked
    // into.
    auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                     .count();
    auto archive_path = update_root / fmt::format("Quarnel-{}-{}.tar", name, stamp);
    auto archive = platform::AtomicFile::create(archive_path, 0600);
    if (!archive) return fail(fmt::format("the update download failed: {}", archive.error().text()));

    HttpsOptions https { options.ca_file, options.download_timeout, options.max_download_bytes, "" };
    https.user_agent = fmt::format("Quarnel/{}", options.current_version);
    auto reply = https_get(
        offer.url, https,
        [&](std::optional<std::uint64_t> length) {
            // The callbacks are optional, and calling an empty std::function would throw.
            if (events.started) events.started(length);
        },
        [&](std::string_view chunk) -> Result<void> {
            if (auto wrote = archive->write(chunk); !wrote) return fail(wrote.error().text());
            // Progress is reported after the chunk is written, so the lengths add up to bytes
            // handed to the file.
            if (events.progress) events.progress(chunk.size());
            return {};
        });
    if (!reply) return fail(fmt::format("the update download failed: {}", reply.error().text()));
    // 204 lies in the success range but carries no body, so there would be nothing to verify.
    if (reply->status < 200 || reply->status >= 300 || reply->status == 204)
        return fail(fmt::format("the update download failed: the server answered {}", reply->status));
    // Marks the end of the transfer only; verification and unpacking follow and can still fail.
    if (events.finished) events.finished();

    // Nothing is unpacked before both signatures hold; a failed check leaves
    // the temporary file to the AtomicFile, which removes it.
    QZ_TRY_VOID(verify_file(key, signature, archive->temporary_path()));
    // tar is given the final path, so the archive has to be committed before it runs.
    if (auto committed = archive->commit(); !committed)
        return fail(fmt::format("the update could not be unpacked: {}", committed.error().text()));

    auto target = update_root / fmt::format("{}-{}", name, stamp);
    if (auto made = platform::make_folder(target, 0700); !made)
        return platform::fail_plain(made.error(), "the update could not be unpacked: ");
    // Extracted files belong to the running user and follow its umask instead of what the archive
    // records. Keeping the metadata of existing folders stops an entry for "." from changing the
    // 0700 of `target`.
    platform::ChildCommand tar { "/bin/tar",
        { "--extract", "--file", archive_path.string(), "--directory", target.string(), "--no-same-owner",
            "--no-same-permissions", "--no-overwrite-dir" },
        {}, std::nullopt };
    auto unpacked = platform::run_process(tar, unpack_limit, 64 << 10);
    if (!unpacked) return fail(fmt::format("the update could not be unpacked: {}", unpacked.error().text()));
    // A tar that ran but failed is a separate case from one that could not be run, handled above.
    if (unpacked->exit_status != 0) {
        // tar's own message is preferred; the exit status stands in when it printed nothing.
        auto detail = unpacked->stderr_text.empty() ? fmt::format("tar exited with {}", unpacked->exit_status)
                                                    : unpacked->stderr_text;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
            detail.pop_back();
        return fail(fmt::format("the update could not be unpacked: {}", detail));
    }
    log::info(log_target, "update {} verified and unpacked into {}", offer.version, target.string());
    return target;
}

} // namespace quarnel::housekeeping::update
