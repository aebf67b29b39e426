/*
 * Turns the words of a caller into a capture kind, puts a native question to the user and keeps
 * the answer as a grant that runs out. grant_capture_consent parses the kind, builds the question
 * and leaves a callback with the dialog; the callback writes to the CaptureConsentStore when the
 * answer comes. A later check passes or fails on what the store holds at that moment. The store's
 * methods reach the grants through with_grants, and so under its lock.
 */
#include "device/services/consent/capture_consent.h"

#include "core/interface_language.h"

#include <fmt/format.h>

namespace quarnel::device::services::consent {

namespace {

// The messages below promise 5 minutes in both languages, which matches the 300 seconds of
// ConsentGrant::valid_for; the texts and that value have to change together.
struct QuestionText {
    std::string_view title;
    std::string_view message;
};

// [kind][Turkish?]
constexpr QuestionText question_texts[2][2] = {
    {
        { "Live system log",
            "Your iPhone's live system log will be streamed into this app. Logs can contain personal "
            "information. The permission lasts 5 minutes. Continue?" },
        { "Canlı sistem günlüğü",
            "iPhone'unuzun canlı sistem günlüğü bu uygulamaya akıtılacak. Günlükler kişisel bilgi "
            "içerebilir. İzin 5 dakika geçerlidir. Devam edilsin mi?" },
    },
    {
        { "Network traffic capture",
            "Your iPhone's network traffic, including which app talks to which server, will be "
            "captured on this computer. It is kept in memory only and is not written to disk unless you "
            "export it. The permission lasts 5 minutes. Continue?" },
        { "Ağ trafiği yakalama",
            "iPhone'unuzun ağ trafiği, hangi uygulamanın hangi sunucuyla konuştuğu dahil, bu bilgisayara "
            "alınacak. Veri yalnızca bellekte tutulur; siz dışa aktarmadıkça diske yazılmaz. İzin 5 "
            "dakika geçerlidir. Devam edilsin mi?" },
    },
};

} // namespace

Result<ConsentKind> parse_consent_kind(std::string_view text)
{
    std::string lower = core::ascii_lower(text);
    if (lower == "syslog") return ConsentKind::Syslog;
    if (lower == "pcap") return ConsentKind::Pcap;
    return fail(fmt::format("Unknown consent kind: {}", lower));
}

std::string_view consent_kind_label(ConsentKind kind)
{
    switch (kind) {
    case ConsentKind::Syslog:
        return "Live System Log (syslog)";
    case ConsentKind::Pcap:
        return "Network Packet Capture (pcapd)";
    }
    // Reached only by a value outside the enumerators, which gets an empty label.
    return {};
}

void CaptureConsentStore::grant(ConsentKind kind, ConsentClock::time_point now)
{
    with_grants([&](ConsentGrants& grants) {
        // The map comes into being with the first grant; until then check answers with its
        // "Missing required" text.
        if (!grants) grants.emplace();
        (*grants)[kind] = ConsentGrant { .granted_at = now };
    });
}

void CaptureConsentStore::clear(ConsentKind kind)
{
    with_grants([&](ConsentGrants& grants) {
        // The map itself stays, even if it is now empty, so a check after a withdrawal reports "No
        // active authorization" rather than "Missing required".
        if (grants) grants->erase(kind);
    });
}

Result<void> CaptureConsentStore::check(ConsentKind kind, ConsentClock::time_point now)
{
    std::string_view label = consent_kind_label(kind);
    return with_grants([&](ConsentGrants& grants) -> Result<void> {
        if (!grants)
            return fail(fmt::format("Missing required backend consent for {}. User authorization must be "
                                    "granted first via grant_capture_consent.",
                label));
        auto found = grants->find(kind);
        if (found == grants->end())
            return fail(fmt::format("No active authorization found for {}. Authorizations are "
                                    "service-specific; consent for other services does not authorize "
                                    "this operation.",
                label));
        // A `now` read before waiting for the lock can lie before a grant that another thread made
        // meanwhile; that counts as no time elapsed.
        auto elapsed = now < found->second.granted_at ? ConsentClock::duration::zero()
                                                      : now - found->second.granted_at;
        // The limit itself is already too late: 299 seconds after the grant passes, 300 seconds
        // fails. As the entry is erased, the next check of this kind reports "No active
        // authorization".
        if (elapsed >= found->second.valid_for) {
            grants->erase(found);
            return fail(fmt::format(
                "Consent for {} has expired. Explicit user re-authorization is required.", label));
        }
        return {};
    });
}

void CaptureConsentStore::reset()
{
    // A thread can find its own id here only if it is inside with_grants, so the test needs no
    // lock. Locking again would make it wait for itself; instead OwnerMark's destructor sees the
    // flag and drops the grants before the lock is released.
    if (m_owner.load() == std::this_thread::get_id()) {
        m_reset_pending = true;
        return;
    }
    with_grants([](ConsentGrants& grants) { grants.reset(); });
}

platform::QuestionOptions consent_question(ConsentKind kind, const std::optional<std::string>& language)
{
    bool turkish = core::interface_language(language) == core::InterfaceLanguage::Turkish;
    // The enum's numeric value picks the row, so the table must keep the order Syslog, Pcap.
    const QuestionText& text = question_texts[static_cast<std::size_t>(kind)][turkish ? 1 : 0];
    return { .title = std::string(text.title),
        .message = std::string(text.message),
        .yes_label = turkish ? "Evet" : "Yes",
        .no_label = turkish ? "Hayır" : "No",
        .kind = platform::MessageKind::Warning,
        .yes_is_default = true };
}

Result<void> grant_capture_consent(CaptureConsentStore& store, platform::Dialogs& dialogs,
    std::string_view kind, const std::optional<std::string>& language, std::function<void(bool yes)> answered)
{
    ConsentKind parsed = QZ_TRY(parse_consent_kind(kind));
    // The callback can outlive this call, so it owns the parsed kind and `answered` and refers
    // only to the store. The answer is recorded before `answered` runs, so a check made from there
    // already sees it.
    dialogs.ask_then(
        consent_question(parsed, language), [&store, parsed, answered = std::move(answered)](bool yes) {
            // The answer's time is when the validity starts.
            if (yes)
                store.grant(parsed, ConsentClock::now());
            else
                store.clear(parsed);
            answered(yes);
        });
    return {};
}

Result<bool> revoke_capture_consent(CaptureConsentStore& store, std::string_view kind)
{
    // An unknown kind returns its failure before the store is touched.
    store.clear(QZ_TRY(parse_consent_kind(kind)));
    return true;
}

} // namespace quarnel::device::services::consent
